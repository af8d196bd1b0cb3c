#pragma once

#include "lib/module/httpdbrequestinterface.h"

#include <QObject>

// The wheel-set request module: load sessions, carriages, measurements and
// the wear analytics below the base path "/api/ldm".
class WearModule : public QObject, public Axl::Module::HttpDbRequestInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "ru.kavex.TrackwiseServer.Qt.HttpDbRequestInterface" FILE "wearmodule.json")
    Q_INTERFACES(Axl::Module::HttpDbRequestInterface)

public:
    WearModule();
    ~WearModule() override;

    QStringList basePaths() const override;
    // Creates the module's one route handler; never fails.
    bool init(Axl::Server::ServerData *serverData, Axl::RestDb::DataBaseManager *dbManager,
              QString &error) override;
};
