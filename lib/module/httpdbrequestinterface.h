#pragma once

#include "lib/restdb/routekey.h"
#include "lib/serverdata/securityprofile.h"
#include "lib/serverdata/usersession.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtPlugin>

namespace Axl::Http {
class HttpRequest;
class HttpResponse;
} // namespace Axl::Http

namespace Axl::RestDb {
class AbstractHandler;
class DataBaseManager;
} // namespace Axl::RestDb

namespace Axl::Server {
class ServerData;
} // namespace Axl::Server

namespace Axl::Module {

// The contract between the server and a request module. The module's plug-in
// class derives from QObject and from this class and lists it with
// Q_INTERFACES; the server finds it by the interface id alone.
//
// The server hands every request whose path starts with one of the module's
// base paths to service(), on the connection thread that read it. The route
// table and the handler list are filled in init() and only read afterwards.
class HttpDbRequestInterface
{
public:
    using Session = Server::UserSession<Server::SecurityProfile>;

    explicit HttpDbRequestInterface(const QString &basePath);
    HttpDbRequestInterface(const HttpDbRequestInterface &) = delete;
    HttpDbRequestInterface &operator=(const HttpDbRequestInterface &) = delete;

    // Deletes the handlers (which delete their executers).
    virtual ~HttpDbRequestInterface();

    virtual QStringList basePaths() const = 0;
    // The system version.
    virtual QString version() const;
    // Every route key of the route table.
    virtual QList<RestDb::RouteKey> routes() const;
    // Stores the server's objects and registers the module's handlers;
    // false (with `error`) stops the server's start-up.
    virtual bool init(Server::ServerData *serverData, RestDb::DataBaseManager *dbManager,
                      QString &error) = 0;
    // Answers one request completely: "/route", the schema routes and the
    // executers of the registered routes.
    virtual void service(Http::HttpRequest &request, Http::HttpResponse &response,
                         Session &session);
    // Called once when the server stops.
    virtual void aboutToQuit();

    // Takes ownership of `handler` and maps each of its routes to it; a
    // route another handler registered before is taken over.
    void addHandler(RestDb::AbstractHandler *handler);
    // The handler that registered the route (path pattern and method), or null.
    RestDb::AbstractHandler *findHandler(const RestDb::RouteKey &key) const;

    QString basePath() const { return m_basePath; }
    Server::ServerData *serverData() const { return m_serverData; }
    RestDb::DataBaseManager *dbManager() const { return m_dbManager; }
    const QHash<RestDb::RouteKey, RestDb::AbstractHandler *> &routeTable() const
    {
        return m_routeTable;
    }

protected:
    // Modules store the server's objects here in init().
    void setServerObjects(Server::ServerData *serverData, RestDb::DataBaseManager *dbManager);

    Server::ServerData *m_serverData = nullptr;
    RestDb::DataBaseManager *m_dbManager = nullptr;
    QHash<RestDb::RouteKey, RestDb::AbstractHandler *> m_routeTable;
    QString m_basePath;
    QList<RestDb::AbstractHandler *> m_handlers;
};

} // namespace Axl::Module

#define AXL_HTTPDBREQUESTINTERFACE_IID "ru.kavex.DocVaultServer.HttpDbRequestInterface/1.0"
Q_DECLARE_INTERFACE(Axl::Module::HttpDbRequestInterface, AXL_HTTPDBREQUESTINTERFACE_IID)
