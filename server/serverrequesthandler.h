#pragma once

#include <QCoreApplication>
#include <QList>
#include <QString>
#include <QVariant>

#include "lib/restdb/abstracthandler.h"
#include "lib/restdb/listquery.h"
#include "lib/restdb/restarguments.h"

namespace Axl::Http {
class HttpRequest;
class HttpResponse;
} // namespace Axl::Http

namespace Axl::RestDb {
class DataBaseManager;
}

namespace Axl::Module {
class HttpDbRequestInterface;
}

namespace Axl::Server {

class AuthManagerBase;
class ServerData;
class UserSessionStore;

using ModuleList = QList<Module::HttpDbRequestInterface *>;

// The server's own routes under "/api": login and logout, the version list,
// the route list, the settings and the session operations, with the JSON
// schema of each route's data description. Created once the modules are
// loaded; its tables never change afterwards.
class ServerRequestHandler : public RestDb::AbstractHandler
{
    Q_DECLARE_TR_FUNCTIONS(ServerRequestHandler)

public:
    // Works on the server's one ServerData and session store.
    ServerRequestHandler(RestDb::DataBaseManager *dataBaseManager, AuthManagerBase *authManager,
                         const ModuleList &modules);
    ServerRequestHandler(RestDb::DataBaseManager *dataBaseManager, AuthManagerBase *authManager,
                         const ModuleList &modules, ServerData *serverData, UserSessionStore *store);
    ~ServerRequestHandler() override;

    // True when the path (below "/api") and the request's method name a
    // built-in route or the schema route of one of its descriptions.
    bool hasRoute(const QString &path, const Http::HttpRequest &request) const;
    using RestDb::AbstractHandler::hasRoute;

    // Answers one request of a built-in route completely.
    void service(Http::HttpRequest &request, Http::HttpResponse &response);

    ServerData *serverData() const { return m_serverData; }
    RestDb::DataBaseManager *dataBaseManager() const { return m_dataBaseManager; }
    AuthManagerBase *authManager() const { return m_authManager; }
    const ModuleList &modules() const { return m_modules; }
    UserSessionStore *sessionStore() const { return m_store; }

    // The request's REST arguments below "/api", with the host name of its
    // "host" header (up to the first ":").
    static RestDb::RestArguments parseArguments(const Http::HttpRequest &request);

    // The authorisation test of the built-in routes that need a logged-in
    // caller: false (501 answered, warning logged under `executerName`)
    // when the caller's session holds no profile.
    static bool requireLogin(UserSessionStore *store, Http::HttpRequest &request, Http::HttpResponse &response,
                             const char *executerName);

private:
    ServerData *m_serverData = nullptr;
    RestDb::DataBaseManager *m_dataBaseManager = nullptr;
    AuthManagerBase *m_authManager = nullptr;
    ModuleList m_modules;
    UserSessionStore *m_store = nullptr;
};

RestDb::RestDataStruct routeDescription();
RestDb::RestDataStruct settingsDescription();
RestDb::RestDataStruct versionDescription();

// The columns of a route record (a RouteKey whose path is the full URL)
// for the in-memory list engine.
RestDb::ListColumnTable routeFieldNames();
QVariant routeFieldValue(const RestDb::RouteKey *route, int column);

} // namespace Axl::Server
