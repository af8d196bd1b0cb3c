#pragma once

#include "lib/module/httpdbrequestinterface.h"

#include <QObject>

// A request module for the tests. Its base path comes from the environment
// variable AXL_TESTMODULE_BASE ("/api/tst" when unset); a non-empty
// AXL_TESTMODULE_INIT_FAIL makes init() fail with that text.
//
// Routes below the base path:
//   GET  /noop              json, answers {"data": {"noop": true}}
//   GET  /block/<name>      creates <dir>/<name>.entered, then waits until
//                           <dir>/<name>.release exists (dir from
//                           AXL_TESTMODULE_BLOCK_DIR; at most 120 s)
//   GET  /throw             marks a transaction, then throws
//   GET  /dbslots           database slots in use of the server's manager
//   GET  /admin             json, requires program module 4
//   GET/POST/PUT/DELETE /json, /binary, /multipart
//                           one executer of each kind, reporting which of
//                           its operations the dispatch called
//   GET  /fail              json executer that fails with a text and detail
//   POST /txleft            opens a transaction, marks it, returns without
//                           ending it
//   GET  /txmark            the mark of the connection's open transaction
//   POST /commitfail        a commit that fails; the executer answers true
//   GET  /tstitem/struct    schema of the description "tstitem"
//   GET, DELETE, POST /unimplemented
//                           json, binary and multipart executers that
//                           override nothing
class TestModule : public QObject, public Axl::Module::HttpDbRequestInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "ru.kavex.DocVaultServer.Qt.HttpDbRequestInterface" FILE "testmodule.json")
    Q_INTERFACES(Axl::Module::HttpDbRequestInterface)

public:
    TestModule();
    ~TestModule() override;

    QStringList basePaths() const override;
    bool init(Axl::Server::ServerData *serverData, Axl::RestDb::DataBaseManager *dbManager,
              QString &error) override;
    void aboutToQuit() override;
};
