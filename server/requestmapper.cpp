/*
 * Dispatches each request of the main listener. service() sorts it by requestKind() into
 * preflight, statistics, built-in route, module route or static file, adds CORS headers and runs
 * the matching handler, then logs any non-200 answer and feeds ServerData's request counters.
 * init() must run first: it loads reference data, picks the local or network authentication
 * manager from the "authserver" group, loads the modules into m_modules and builds the built-in
 * handler over them. admitBody() decides on a request's head, before a large body is read, and
 * admits only an authorised module route on a plainly spelled path. Module requests get a
 * per-session duplicate marker keyed on the request fingerprint, and m_inService counts the
 * requests in progress.
 */
#include "server/requestmapper.h"

#include "lib/http/filelogger.h"
#include "lib/http/httplistener.h"
#include "lib/http/httpconnectionhandlerpool.h"
#include "lib/http/httprequest.h"
#include "lib/http/httpresponse.h"
#include "lib/http/logmessage.h"
#include "lib/http/settingsgroup.h"
#include "lib/http/staticfilecontroller.h"
#include "lib/module/httpdbrequestinterface.h"
#include "lib/restdb/databasemanager.h"
#include "lib/restdb/jsonresponse.h"
#include "lib/restdb/restarguments.h"
#include "lib/restdb/routekey.h"
#include "server/authmanagerlocal.h"
#include "server/authmanagernetwork.h"
#include "server/servercomposition.h"
#include "server/serverrequesthandler.h"
#include "lib/serverdata/passwordhash.h"
#include "lib/serverdata/serverdata.h"
#include "lib/serverdata/serverglobals.h"
#include "lib/serverdata/usersessionstore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include <algorithm>
#include <exception>

namespace Axl::Server {

namespace {

// Log texts: kDuplicate is a printf format for QString::asprintf, the others take QString::arg
// placeholders.
const char kAuthorizationFailed[] = "RequestMapper::serviceApplication() не пройдена проверка авторизации.";
const char kDuplicate[] = "Duplicate request, path=%s n";
const char kHandlerThrew[] = "RequestMapper::service(): исключение при обработке запроса, path=%1";
const char kStatusLine[] = "StatusCode=%1, path=%2, Method=%3, SesId=%4";
const char kBodyRefused[] = "RequestMapper: a body of %1 bytes refused on its head, path=%2";

// Used both for the exact "/stat" match and, with a slash appended, as the "/stat/" prefix.
const QByteArray kStatPath = QByteArrayLiteral("/stat");

// RAII count of the requests inside service().
class InServiceGuard
{
public:
    // Counts up on entry and down in the destructor, so the count drops however service() leaves:
    // early return at stop, normal end or rethrown exception.
    explicit InServiceGuard(std::atomic<int> &count) : m_count(count) { ++m_count; }
    ~InServiceGuard() { --m_count; }
    InServiceGuard(const InServiceGuard &) = delete;
    InServiceGuard &operator=(const InServiceGuard &) = delete;

private:
    // Refers to RequestMapper::m_inService, so a guard must not outlive its mapper.
    std::atomic<int> &m_count;
};

// Removes the duplicate marker of a module request however the module
// leaves (also by an exception).
class DuplicateMarker
{
public:
    // Starts inactive; nothing is written to the session until mark() succeeds.
    DuplicateMarker(UserSessionStore::Handle &session, const QByteArray &key) : m_session(session), m_key(key) {}
    ~DuplicateMarker()
    {
        // Only the marker that set the value removes it, so a duplicate whose mark() failed leaves
        // the running request's entry in place.
        if (m_active)
            m_session.removeValue(m_key);
    }
    DuplicateMarker(const DuplicateMarker &) = delete;
    DuplicateMarker &operator=(const DuplicateMarker &) = delete;

    // Marks the request as running; false when the same request already is.
    bool mark()
    {
        // The stored value is the mark time in milliseconds since the epoch; m_active records
        // whether this marker owns the entry.
        m_active = m_session.testAndSetValue(m_key, QVariant(QDateTime::currentMSecsSinceEpoch()));
        return m_active;
    }

private:
    // A reference to the caller's handle: in serviceApplication() the handle is declared before
    // the marker, so it is still alive when the marker's destructor runs.
    UserSessionStore::Handle &m_session;
    QByteArray m_key;
    bool m_active = false;
};

// Examples: "/stat" and "/stat/clear" match; "/statistics" and "/static/app.css" do not, because
// the prefix test needs "/stat/" with the slash.
bool isStatisticsPath(const QByteArray &path)
{
    // "/stat", "/stat/clear" and what lies below "/stat/"; "/static/..." is a file.
    return path == kStatPath || path.startsWith(kStatPath + '/');
}

// Wildcard origin and headers, with credentials allowed, on every answer; admitBody() sets them
// too, so refused bodies carry them as well.
void setCorsHeaders(Http::HttpResponse &response)
{
    response.setHeader(QByteArrayLiteral("Access-Control-Allow-Origin"), QByteArrayLiteral("*"));
    response.setHeader(QByteArrayLiteral("Access-Control-Allow-Methods"),
                       QByteArrayLiteral("GET, POST, PUT, DELETE, OPTIONS"));
    response.setHeader(QByteArrayLiteral("Access-Control-Allow-Headers"), QByteArrayLiteral("*"));
    response.setHeader(QByteArrayLiteral("Access-Control-Allow-Credentials"), QByteArrayLiteral("true"));
}

// A module registered under several base paths appears once for each of them; the order is the
// hash's iteration order.
QList<Module::HttpDbRequestInterface *> tableValues(const ModuleTable &table)
{
    QList<Module::HttpDbRequestInterface *> list;
    list.reserve(table.size());
    for (auto it = table.constBegin(); it != table.constEnd(); ++it)
        list << it.value();
    return list;
}

} // namespace

// Only stores the pointers; the default destructor deletes neither of them, and nothing else is
// built until init().
RequestMapper::RequestMapper(RestDb::DataBaseManager *dataBaseManager, QSettings *settings, QObject *parent)
    : Http::HttpRequestHandler(parent)
    , m_dataBaseManager(dataBaseManager)
    , m_settings(settings)
{
}

RequestMapper::~RequestMapper() = default;

// Every failure returns false with `error` filled and leaves later members unset. A null
// m_serverHandler is tolerated by requestKind(), which then sorts every "/api/" path as a module
// route. The built-in handler comes last because it needs both the authentication manager and the
// loaded modules.
bool RequestMapper::init(QString &error)
{
    ServerData *data = serverData();
    if (!data->loadNsiDataStore(m_dataBaseManager->database(), error))
        return false;

    // The default is "false", so missing settings, a missing group or a missing key all select the
    // local manager. Only the exact lowercase text "true" selects the network one; "True" or "1"
    // select local.
    QString enabled = QStringLiteral("false");
    if (m_settings) {
        const QString group = Http::findGroup(*m_settings, QStringLiteral("authserver"));
        if (!group.isEmpty()) {
            m_settings->beginGroup(group);
            enabled = Http::valueIgnoreCase(*m_settings, QStringLiteral("enabled"), enabled).toString();
            m_settings->endGroup();
        }
    }
    if (enabled == QLatin1String("true"))
        m_authManager = std::make_unique<AuthManagerNetwork>(m_settings, m_dataBaseManager);
    else
        m_authManager = std::make_unique<AuthManagerLocal>(m_settings, m_dataBaseManager);
    // Session expiry is switched on only when the local manager is in use.
    if (UserSessionStore *store = sessionStore())
        store->setExpiryEnabled(m_authManager->isLocal());
    if (!m_authManager->init(error))
        return false;

    // A folder given by setModuleFolder() before init() wins over the default beside the program.
    const QString folder = m_moduleFolder.isEmpty()
                               ? ModuleHost::moduleFolder(QCoreApplication::applicationDirPath())
                               : m_moduleFolder;
    // A missing folder succeeds with an empty table; a module whose init fails aborts init().
    if (!ModuleHost::loadModules(folder, data, m_dataBaseManager, m_modules, error))
        return false;

    // The handler receives the module list as it stands at this point.
    m_serverHandler = std::make_unique<ServerRequestHandler>(m_dataBaseManager, m_authManager.get(),
                                                             tableValues(m_modules));
    return true;
}

// The order of the tests decides: OPTIONS wins, so an OPTIONS to "/api/x" is a preflight, and
// "/stat" is checked before "/api/". Under "/api/", a path the built-in handler knows is BuiltIn;
// any other is ModuleRoute, even with no module matching. Example: GET "/api/ldm/items" with no
// built-in route gives ModuleRoute. Everything else is StaticFile.
int RequestMapper::requestKind(const QString &path, const Http::HttpRequest &request) const
{
    if (request.getMethod() == "OPTIONS")
        return Preflight;
    if (isStatisticsPath(path.toUtf8()))
        return Statistics;
    if (path.startsWith(QLatin1String("/api/")))
        return m_serverHandler && m_serverHandler->hasRoute(path, request) ? BuiltIn : ModuleRoute;
    return StaticFile;
}

// Longest matching base path: for instance "/api/ldm" serves "/api/ldm/items" but not "/api/ldmx".
Module::HttpDbRequestInterface *RequestMapper::findPlugin(const QString &path) const
{
    return ModuleHost::findModule(m_modules, path);
}

void RequestMapper::service(Http::HttpRequest &request, Http::HttpResponse &response)
{
    // The guard comes first, so requests answered with 503 during a stop are counted as in service
    // too.
    InServiceGuard inService(m_inService);
    if (isStopRequested()) {
        // Stopping: nothing new is started; the client learns so and closes.
        response.setStatus(503, QByteArrayLiteral("Service Unavailable"));
        response.setHeader(QByteArrayLiteral("Connection"), QByteArrayLiteral("close"));
        // Written as the last part with an empty body, so the client gets a complete answer and
        // sees the close.
        response.write(QByteArray(), true);
        return;
    }
    QElapsedTimer started;
    started.start();
    const QByteArray rawPath = request.getPath();
    const QString path = QString::fromUtf8(rawPath);

    const int kind = requestKind(path, request);
    // Set before dispatch, so the headers are in place even when a handler sends its headers
    // early.
    setCorsHeaders(response);

    ServerData *data = serverData();
    // A handler that throws is answered here, so its 500 carries the same
    // headers as every other answer and is counted like one.
    std::exception_ptr failure;
    try {
        switch (kind) {
        case BuiltIn:
            serviceServer(request, response);
            break;
        case StaticFile:
            if (Http::StaticFileControllerExt *controller = staticFileController()) {
                controller->service(request, response);
                // The controller's error page replaces a non-200 answer only while nothing is
                // sent; once headers are out the answer stays as it is.
                if (response.getStatusCode() != 200 && !response.hasSentHeaders())
                    controller->serviceError(request, response);
            } else {
                RestDb::setResponseNotImplemented(response);
            }
            break;
        case ModuleRoute:
            serviceApplication(path, request, response);
            break;
        case Preflight:
            // Empty 200 body; the CORS headers set above are the actual answer to the preflight.
            response.setStatus(200, QByteArray());
            break;
        case Statistics:
            // Only PUT "/stat/clear" and GET "/stat" are served; GET "/stat/clear", POST "/stat"
            // or "/stat/x" all get bad request.
            if (path == QLatin1String("/stat/clear") && request.getMethod() == "PUT") {
                data->clearErrorCounters();
                RestDb::setResponseSuccess(response);
            } else if (path == QLatin1String("/stat") && request.getMethod() == "GET") {
                writeStatistics(tableValues(m_modules), sessionStore(), data, m_dataBaseManager, mainListener(),
                                response);
            } else {
                RestDb::setResponseBadRequest(response);
            }
            break;
        }
    } catch (...) {
        failure = std::current_exception();
        logCritical(QString::fromLatin1(kHandlerThrew).arg(Http::LogMessage::escapeControl(path)));
        if (!response.hasSentHeaders())
            RestDb::setResponseInternalError(response);
    }

    // Read after the catch, so a 500 set there is logged and counted.
    const int status = response.getStatusCode();
    if (status != 200)
        logStatus(request, path, status);
    if (Http::FileLogger *logger = fileLogger())
        logger->clear(true, true);
    // Every kind other than StaticFile, preflights and statistics included, is passed as
    // non-static.
    data->addRequest(status, path, started, kind == StaticFile);
    // Part of the answer is out already: the connection handler must cut
    // the connection rather than end a truncated answer as complete.
    if (failure && response.hasSentHeaders() && !response.hasSentLastPart())
        std::rethrow_exception(failure);
}

// Sorts the request the same way service() does, but from its head only; returning false refuses
// the body with the answer already set.
bool RequestMapper::admitBody(Http::HttpRequest &request, Http::HttpResponse &response)
{
    if (isStopRequested()) {
        // Stopping: service() would answer so after the body; say it now.
        response.setStatus(503, QByteArrayLiteral("Service Unavailable"));
        return false;
    }
    // Timed so that refused requests are counted with their duration, like serviced ones.
    QElapsedTimer started;
    started.start();
    const QString path = QString::fromUtf8(request.getPath());
    const int kind = requestKind(path, request);
    // The module is looked up only when the raw path is spelled plainly, so the decoded path
    // matched here has the same spelling as the raw one.
    Module::HttpDbRequestInterface *module =
        kind == ModuleRoute && hasPlainSpelling(request) ? findPlugin(path) : nullptr;
    setCorsHeaders(response);
    if (module) {
        UserSessionStore *store = sessionStore();
        // A missing session store counts as unauthorised, just as in serviceApplication().
        if (!store || !m_authManager->checkAuthorization(request, response, serverData(), store, false)) {
            logCritical(QString::fromUtf8(kAuthorizationFailed));
            RestDb::setResponseAuthorizationRequired(response);
            refuseBody(request, response, path, kind, started);
            return false;
        }
        // An authorised module path with no route for this method still falls through to 413.
        if (hasModuleRoute(*module, path, request.getMethod()))
            return true;
    }
    // Only a module's own route takes a body larger than a plain request.
    logWarning(QString::fromLatin1(kBodyRefused)
                   .arg(QString::fromLatin1(request.getHeader(QByteArrayLiteral("content-length")).left(32)),
                        Http::LogMessage::escapeControl(path)));
    response.setStatus(413, QByteArrayLiteral("Entity too large"));
    // Refused requests go into the log and the statistics like answered ones.
    refuseBody(request, response, path, kind, started);
    return false;
}

// Examples: "/api/ldm/items?q=%20" passes because the query is dropped first; "/api/ldm/a%20b",
// "/api//x", "/api/ldm/./x" and "/api/ldm/" fail. "/" fails too, since it leaves a single empty
// segment.
bool RequestMapper::hasPlainSpelling(const Http::HttpRequest &request)
{
    QByteArray raw = request.getRawPath();
    const int question = raw.indexOf('?');
    if (question >= 0)
        raw.truncate(question);
    // Nothing that decoding would change, and no empty, "." or ".." segment.
    if (raw.contains('%') || raw.contains('+') || !raw.startsWith('/'))
        return false;
    const QList<QByteArray> segments = raw.mid(1).split('/');
    return std::none_of(segments.cbegin(), segments.cend(), [](const QByteArray &segment) {
        return segment.isEmpty() || segment == "." || segment == "..";
    });
}

// The path is parsed against the module's base path with an empty parameter list, and the
// resulting route pattern plus the method is looked up; any handler found means true.
bool RequestMapper::hasModuleRoute(const Module::HttpDbRequestInterface &module, const QString &path,
                                   const QByteArray &method)
{
    // The route the module would look up for this request (its parameters
    // play no part in that).
    RestDb::RestArguments arguments(module.basePath());
    arguments.parse(method, path, RestDb::RestArguments::ParameterList());
    return module.findHandler(RestDb::RouteKey(arguments.routePattern(false), QString::fromLatin1(method)));
}

// Does the same logging, logger clearing and counting as the end of service(), for answers given
// on the head.
void RequestMapper::refuseBody(Http::HttpRequest &request, Http::HttpResponse &response, const QString &path,
                               int kind, const QElapsedTimer &started)
{
    logStatus(request, path, response.getStatusCode());
    if (Http::FileLogger *logger = fileLogger())
        logger->clear(true, true);
    serverData()->addRequest(response.getStatusCode(), path, started, kind == StaticFile);
}

// The session id never reaches the log itself, only PasswordHash::logDigest of it; the digest
// stays empty without a store or an id. The single-argument arg() fills %1 with the status, then
// the three-argument arg() fills %2 to %4.
void RequestMapper::logStatus(Http::HttpRequest &request, const QString &path, int status) const
{
    QByteArray sessionDigest;
    if (UserSessionStore *store = sessionStore()) {
        const QByteArray id = store->sessionId(request);
        if (!id.isEmpty())
            sessionDigest = PasswordHash::logDigest(id);
    }
    logDebug(QString::fromLatin1(kStatusLine)
                 .arg(status)
                 .arg(Http::LogMessage::escapeControl(path),
                      Http::LogMessage::escapeControl(QString::fromLocal8Bit(request.getMethod())),
                      QString::fromLatin1(sessionDigest)));
}

// The built-in handler is called whether or not a store or a session was found; any login
// requirement is left to its routes, as RouteReaderExecuter shows.
void RequestMapper::serviceServer(Http::HttpRequest &request, Http::HttpResponse &response)
{
    UserSessionStore *store = sessionStore();
    UserSessionStore::Handle session;
    if (store) {
        session = store->getSession(request, response, false);
        store->updateSession(session, request);
    }
    m_serverHandler->service(request, response);
}

void RequestMapper::serviceApplication(const QString &path, Http::HttpRequest &request,
                                       Http::HttpResponse &response)
{
    // A "/api/" path that is neither built in nor under any module base path ends here as bad
    // request.
    Module::HttpDbRequestInterface *module = findPlugin(path);
    if (!module) {
        RestDb::setResponseBadRequest(response);
        return;
    }
    UserSessionStore *store = sessionStore();
    ServerData *data = serverData();
    // Without a session store the request is unauthorised.
    bool authorized = store && m_authManager->checkAuthorization(request, response, data, store, true);
    UserSessionStore::Handle session;
    if (authorized) {
        // The module works on the session the check found: one that ended
        // between the check and here is refused like a missing one.
        session = store->getSession(request, response, false);
        authorized = !session.isNull() && session.profile() != nullptr;
    }
    if (!authorized) {
        logCritical(QString::fromUtf8(kAuthorizationFailed));
        RestDb::setResponseAuthorizationRequired(response);
        return;
    }

    // Example: a client resends the same request while the first is still in the module; the
    // resend gets 204 and never reaches the module. Once the first returns or throws, the marker's
    // destructor removes the key, so a later resend runs again.
    DuplicateMarker marker(session, request.getFingerprint());
    if (!marker.mark()) {
        RestDb::setResponseNoContent(response);
        logDebug(QString::asprintf(kDuplicate, qPrintable(Http::LogMessage::escapeControl(path))));
        return;
    }
    // The session is refreshed only for authorised, non-duplicate requests, right before the
    // module runs.
    store->updateSession(session, request);
    module->service(request, response, session);
}

// Static, and each source may be null: a missing listener, database manager, store or ServerData
// yields zeros or a default-constructed statistics record.
void RequestMapper::writeStatistics(const QList<Module::HttpDbRequestInterface *> &modules,
                                    UserSessionStore *store, ServerData *serverData,
                                    RestDb::DataBaseManager *dataBaseManager, Http::HttpListener *listener,
                                    Http::HttpResponse &response)
{
    const ServerStatistics s = serverData ? serverData->statistics() : ServerStatistics();
    const QDateTime startTime = serverStartTime();

    QJsonObject pool;
    Http::HttpConnectionHandlerPool *handlers = listener ? listener->getPool() : nullptr;
    pool.insert(QStringLiteral("BusyHandlersCount"), handlers ? handlers->getBusyCount() : 0);
    pool.insert(QStringLiteral("FreeHandlersCount"), handlers ? handlers->getFreeCount() : 0);
    pool.insert(QStringLiteral("MaxHandlersCount"), handlers ? handlers->getMaxThreads() : 0);
    pool.insert(QStringLiteral("AcceptedConnectionsCount"), listener ? double(listener->getAcceptedCount()) : 0.0);

    QJsonObject db;
    db.insert(QStringLiteral("ConnectDbCount"), dataBaseManager ? dataBaseManager->connectDbCount() : 0);
    db.insert(QStringLiteral("PeakConnectDbCount"), dataBaseManager ? dataBaseManager->peakConnectDbCount() : 0);
    db.insert(QStringLiteral("MaxConnectDbCount"), dataBaseManager ? dataBaseManager->maxConnectDbCount() : 0);

    QJsonObject app;
    app.insert(QStringLiteral("ApiMaxServiceTime"), s.apiMaxTime);
    app.insert(QStringLiteral("ApiAvgServiceTime"), s.apiAvgTime);
    app.insert(QStringLiteral("ApiMaxServicePath"), s.apiMaxPath);
    app.insert(QStringLiteral("ApiServiceCount"), double(s.apiCount));
    app.insert(QStringLiteral("StaticMaxServiceTime"), s.staticMaxTime);
    app.insert(QStringLiteral("StaticAvgServiceTime"), s.staticAvgTime);
    app.insert(QStringLiteral("StaticServiceCount"), double(s.staticCount));

    QJsonObject errors;
    errors.insert(QStringLiteral("ErrorServer204Count"), double(s.error204Count));
    errors.insert(QStringLiteral("ErrorServer400Count"), double(s.error400Count));
    errors.insert(QStringLiteral("ErrorServer500Count"), double(s.error500Count));
    errors.insert(QStringLiteral("ErrorServer403Count"), double(s.error403Count));
    errors.insert(QStringLiteral("ErrorServer405Count"), double(s.error405Count));
    errors.insert(QStringLiteral("RejectedRequestsCount"), listener ? double(listener->getRejectedCount()) : 0.0);
    errors.insert(QStringLiteral("ErrorDbConnectCount"), double(s.errorDbConnectCount));
    errors.insert(QStringLiteral("ErrorAuthServerCount"), double(s.errorAuthServerCount));

    QJsonArray plugins;
    for (Module::HttpDbRequestInterface *module : modules) {
        // Each module becomes a one-key object mapping its base path to its version; null entries
        // are skipped.
        if (module)
            plugins.append(QJsonObject{{module->basePath(), module->version()}});
    }
    QJsonObject version;
    version.insert(QStringLiteral("LastVersionServer"), appVersion());
    version.insert(QStringLiteral("plugins"), plugins);

    QJsonObject sessions;
    sessions.insert(QStringLiteral("SessionCount"), store ? store->sessionCount() : 0);
    sessions.insert(QStringLiteral("TotalSessionCount"), store ? double(store->totalSessionCount()) : 0.0);

    QJsonObject root;
    root.insert(QStringLiteral("app_name"), QCoreApplication::applicationName());
    root.insert(QStringLiteral("uptime"),
                startTime.isValid() ? double(startTime.msecsTo(QDateTime::currentDateTime()) / 1000) : 0.0);
    root.insert(QStringLiteral("main_pid"), double(QCoreApplication::applicationPid()));
    root.insert(QStringLiteral("host"), fullHostName());
    root.insert(QStringLiteral("ConnectionPool"), pool);
    root.insert(QStringLiteral("ConnectDb"), db);
    root.insert(QStringLiteral("AppServer"), app);
    root.insert(QStringLiteral("Errors"), errors);
    root.insert(QStringLiteral("VersionServer"), version);
    root.insert(QStringLiteral("SessionStore"), sessions);

    response.setHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json; charset=UTF-8"));
    // Compact JSON written with the last-part flag false.
    response.write(QJsonDocument(root).toJson(QJsonDocument::Compact), false);
}

// Deliberately empty; ended sessions leave no trace here.
void RequestMapper::slotEndSession(const Session &)
{
    // The server keeps no history of ended sessions.
}

} // namespace Axl::Server
