#pragma once

#include "lib/http/httprequesthandler.h"
#include "server/modulehost.h"
#include "lib/serverdata/session.h"

#include <QList>
#include <QString>

#include <atomic>
#include <memory>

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
    // A large upload to a module route is refused on its head, before its
    // body is read, unless its cookie or Auth-Token names a logged-in
    // session: the same 501 as service() gives.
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
