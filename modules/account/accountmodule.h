#pragma once

#include "lib/module/httpdbrequestinterface.h"

#include <QObject>

// The user administration request module below the base path "/api/usr":
// program modules, the current user, users and their rights, map settings.
class AccountModule : public QObject, public Axl::Module::HttpDbRequestInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "ru.kavex.DocVaultServer.Qt.HttpDbRequestInterface" FILE "accountmodule.json")
    Q_INTERFACES(Axl::Module::HttpDbRequestInterface)

public:
    explicit AccountModule(QObject *parent = nullptr);
    ~AccountModule() override;

    QStringList basePaths() const override;
    // Creates the module's one route handler; never fails.
    bool init(Axl::Server::ServerData *serverData, Axl::RestDb::DataBaseManager *dbManager,
              QString &error) override;
};
