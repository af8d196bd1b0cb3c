#pragma once

#include "lib/http/httprequesthandler.h"
#include "server/modulehost.h"
#include "lib/serverdata/session.h"

#include <QList>
#include <QString>

#include <atomic>
#include <memory>

class QElapsedTimer;
class QSettings;

namespace Axl::Http {
class HttpListener;
class HttpRequest;
class HttpResponse;
} // namespace Axl::Http

namespace Axl::RestDb {
class DataBaseManager;
}

namespace Axl::Server {

class AuthManagerBase;
class ServerData;
class ServerRequestHandler;
class UserSessionStore;

// The request handler of the main listener: adds the CORS headers, sorts
// each request into preflight, statistics, built-in route, module route or
// static file, checks authorisation and repeated requests for module
// routes, and feeds the request statistics. Owns the authentication
// manager, the base-path table of the request modules and the built-in
// route handler, all made by init().
class RequestMapper : public Http::HttpRequestHandler
{
    Q_OBJECT
    Q_DISABLE_COPY(RequestMapper)
public:
    enum Kind { StaticFile = 0, BuiltIn = 1, ModuleRoute = 2, Preflight = 3, Statistics = 4 };

    RequestMapper(RestDb::DataBaseManager *dataBaseManager, QSettings *settings, QObject *parent = nullptr);
    ~RequestMapper() override;

    // Reference data, authentication manager, request modules (from
    // `moduleFolder()` unless set otherwise), built-in routes. Called once,
    // before any listener accepts a connection.
    bool init(QString &error);

    void service(Http::HttpRequest &request, Http::HttpResponse &response) override;
    // A body larger than a plain request (an upload) is taken only by a
    // route of a module, on a path spelled as the routes are, for a
    // logged-in session (cookie or Auth-Token). A module path without such
    // a session gets the same 501 as service() gives; anything else 413,
    // before the body is read.
    bool admitBody(Http::HttpRequest &request, Http::HttpResponse &response) override;

    int requestKind(const QString &path, const Http::HttpRequest &request) const;
    Module::HttpDbRequestInterface *findPlugin(const QString &path) const;
    void serviceServer(Http::HttpRequest &request, Http::HttpResponse &response);
    void serviceApplication(const QString &path, Http::HttpRequest &request, Http::HttpResponse &response);

    static void writeStatistics(const QList<Module::HttpDbRequestInterface *> &modules, UserSessionStore *store,
                                ServerData *serverData, RestDb::DataBaseManager *dataBaseManager,
                                Http::HttpListener *listener, Http::HttpResponse &response);

    // The folder modules are loaded from; the default is ModuleHost::moduleFolder
    // of the program's folder.
    void setModuleFolder(const QString &folder) { m_moduleFolder = folder; }

    // Requests inside service() right now (for a bounded wait at stop).
    int requestsInService() const { return m_inService.load(); }

    AuthManagerBase *authManager() const { return m_authManager.get(); }
    ServerRequestHandler *serverHandler() const { return m_serverHandler.get(); }
    const ModuleTable &modules() const { return m_modules; }

public slots:
    void slotEndSession(const Session &session);

private:
    // The raw path (without its query) has nothing percent-encoded or
    // "+", and no empty, "." or ".." segment.
    static bool hasPlainSpelling(const Http::HttpRequest &request);
    // `module` has a route for `path` and `method`.
    static bool hasModuleRoute(const Module::HttpDbRequestInterface &module, const QString &path,
                               const QByteArray &method);
    // Logs and counts a body refused on its head with the answer set.
    void refuseBody(Http::HttpRequest &request, Http::HttpResponse &response, const QString &path, int kind,
                    const QElapsedTimer &started);
    // The debug line of an answer whose status is not 200.
    void logStatus(Http::HttpRequest &request, const QString &path, int status) const;

    RestDb::DataBaseManager *m_dataBaseManager = nullptr;
    QSettings *m_settings = nullptr;
    std::unique_ptr<AuthManagerBase> m_authManager;
    ModuleTable m_modules;
    std::unique_ptr<ServerRequestHandler> m_serverHandler;
    QString m_moduleFolder;
    std::atomic<int> m_inService{0};
};

} // namespace Axl::Server
