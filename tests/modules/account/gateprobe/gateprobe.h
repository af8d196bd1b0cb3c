#pragma once

#include "lib/module/httpdbrequestinterface.h"

#include <QObject>

// A request module of the tests that sees the password derivation slots as
// every request module does, through the server data it was given.
//
// Routes below "/api/gateprobe" (a logged-in session is needed, as for every
// module route):
//   GET /state    {"slots", "places", "running", "waiting", "refused",
//                 "timed_out", "waiting_by": {"127.0.0.1": n, ... 127.0.0.4}}
//   PUT /hold     takes every slot free now and keeps it; {"held": n}
//   PUT /release  gives back what /hold took; {"released": n}
class GateProbe : public QObject, public Axl::Module::HttpDbRequestInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "ru.kavex.DocVaultServer.Qt.HttpDbRequestInterface" FILE "gateprobe.json")
    Q_INTERFACES(Axl::Module::HttpDbRequestInterface)

public:
    GateProbe();
    ~GateProbe() override;

    QStringList basePaths() const override;
    bool init(Axl::Server::ServerData *serverData, Axl::RestDb::DataBaseManager *dbManager,
              QString &error) override;
};
