/*
 * Routes REST database requests to registered handlers. addHandler records each handler's route
 * keys (pattern plus method) in a table. service parses the request against the base path, answers
 * the /route listing itself, and otherwise finds the handler for the pattern and method. It then
 * passes that handler to the method's service function, together with the server data and database
 * manager last stored by setServerObjects. The interface owns the handlers it accepts and deletes
 * them when destroyed.
 */
#include "lib/module/httpdbrequestinterface.h"

#include "lib/http/httprequest.h"
#include "lib/http/httpresponse.h"
#include "lib/module/moduledispatch.h"
#include "lib/restdb/abstracthandler.h"
#include "lib/restdb/jsonresponse.h"
#include "lib/restdb/restarguments.h"
#include "lib/serverdata/serverglobals.h"

namespace Axl::Module {

namespace {

const QString kRoutePath = QStringLiteral("/route");

// The host header's name part ("host:8080" gives "host").
QString hostName(const Http::HttpRequest &request)
{
    const QByteArray host = request.getHeader("host");
    const int colon = host.indexOf(':');
    return QString::fromUtf8(colon < 0 ? host : host.left(colon));
}

} // namespace

HttpDbRequestInterface::HttpDbRequestInterface(const QString &basePath) : m_basePath(basePath) {}

HttpDbRequestInterface::~HttpDbRequestInterface()
{
    // Handlers are owned here; the route table holds pointers to the same objects, so it is
    // cleared only after they are deleted.
    qDeleteAll(m_handlers);
    m_handlers.clear();
    m_routeTable.clear();
}

QString HttpDbRequestInterface::version() const
{
    return Server::appVersion();
}

QList<RestDb::RouteKey> HttpDbRequestInterface::routes() const
{
    return m_routeTable.keys();
}

void HttpDbRequestInterface::aboutToQuit() {}

void HttpDbRequestInterface::setServerObjects(Server::ServerData *serverData,
                                              RestDb::DataBaseManager *dbManager)
{
    m_serverData = serverData;
    m_dbManager = dbManager;
}

void HttpDbRequestInterface::addHandler(RestDb::AbstractHandler *handler)
{
    // A null handler or one already added, compared by pointer, is ignored, so adding a handler
    // twice does not re-register its routes.
    if (!handler || m_handlers.contains(handler))
        return;
    m_handlers.append(handler);
    const QList<RestDb::RouteKey> keys = handler->routes();
    for (const RestDb::RouteKey &key : keys) {
        // A key already present keeps its texts; only its handler changes.
        auto found = m_routeTable.find(key);
        // When two handlers share a key, such as ("/items", "GET"), the handler added last answers
        // that route.
        if (found != m_routeTable.end())
            found.value() = handler;
        else
            m_routeTable.insert(key, handler);
    }
}

RestDb::AbstractHandler *HttpDbRequestInterface::findHandler(const RestDb::RouteKey &key) const
{
    return m_routeTable.value(key, nullptr);
}

void HttpDbRequestInterface::service(Http::HttpRequest &request, Http::HttpResponse &response,
                                     Session &session)
{
    RestDb::RestArguments arguments(m_basePath, hostName(request));
    arguments.parse(request);
    const QString pattern = arguments.routePattern(false);
    const QByteArray method = request.getMethod();

    // Checked before any handler lookup, so /route is answered for every method.
    if (pattern == kRoutePath) {
        serviceRoutes(m_routeTable, response, m_basePath);
        return;
    }

    RestDb::AbstractHandler *handler =
        findHandler(RestDb::RouteKey(pattern, QString::fromLatin1(method)));
    // An unknown pattern and method pair gets Bad Request. Method Not Allowed is only reached by a
    // handler registered for a method other than GET, POST, PUT or DELETE, for example "PATCH".
    if (!handler) {
        RestDb::setResponseBadRequest(response);
        return;
    }

    if (method == "GET")
        serviceGet(*handler, m_serverData, arguments, request, response, session, m_dbManager);
    else if (method == "POST")
        servicePost(*handler, m_serverData, arguments, request, response, session, m_dbManager);
    else if (method == "PUT")
        servicePut(*handler, m_serverData, arguments, request, response, session, m_dbManager);
    else if (method == "DELETE")
        serviceDelete(*handler, m_serverData, arguments, request, response, session, m_dbManager);
    else
        setResponseMethodNotAllowed(response);
}

} // namespace Axl::Module
