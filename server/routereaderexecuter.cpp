/*
 * Lists the server's routes as JSON for a logged-in caller. Built-in routes are reported under
 * "/api" plus their path, and module routes under the module's base path plus their path. The
 * collected records go through ListQuery, which applies the request's arguments and returns one
 * page of them together with the row count. Argument errors come back as a JSON error answer with
 * the elapsed time.
 */
#include "server/routereaderexecuter.h"

#include "lib/http/httpresponse.h"
#include "lib/module/httpdbrequestinterface.h"
#include "lib/restdb/jsonresponse.h"
#include "lib/restdb/listquery.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>

namespace Axl::Server {

namespace {

// A heap copy of `key` whose path is replaced by the full `url`; ownership passes to the ListQuery
// below through setOwnsRows(true).
RestDb::RouteKey *routeRecord(const RestDb::RouteKey &key, const QString &url)
{
    return new RestDb::RouteKey(url, key.description(), key.structName(), key.method(), key.formatText(),
                                key.options(), key.parametersText());
}

QJsonObject routeToJson(const RestDb::RouteKey &route)
{
    QJsonObject object;
    object.insert(QStringLiteral("method"), route.method());
    object.insert(QStringLiteral("url"), route.path());
    object.insert(QStringLiteral("name"), route.description());
    object.insert(QStringLiteral("struct"), route.structName());
    object.insert(QStringLiteral("format"), route.formatText());
    object.insert(QStringLiteral("options"), route.optionsText());
    object.insert(QStringLiteral("parms"), route.parametersText());
    return object;
}

} // namespace

// Stores the module list and the three pointers as given; none of the pointers is deleted here.
RouteReaderExecuter::RouteReaderExecuter(const ModuleList &modules, const ServerRequestHandler *handler,
                                         RestDb::DataBaseManager *dataBaseManager, UserSessionStore *store)
    : AbstractRequestExecuterBase(Json), m_modules(modules), m_handler(handler),
      m_dataBaseManager(dataBaseManager), m_store(store)
{
}

void RouteReaderExecuter::service(Http::HttpRequest &request, Http::HttpResponse &response)
{
    if (!ServerRequestHandler::requireLogin(m_store, request, response, "RouteReaderExecuter"))
        return;
    QElapsedTimer timer;
    timer.start();
    const RestDb::RestArguments arguments = ServerRequestHandler::parseArguments(request);

    // Example: a built-in path "/routes" becomes "/api/routes", and the module base "/api/ldm"
    // with path "/items" becomes "/api/ldm/items".
    QList<RestDb::RouteKey *> records;
    if (m_handler) {
        const QList<RestDb::RouteKey> builtIn = m_handler->routes();
        for (const RestDb::RouteKey &key : builtIn)
            records.append(routeRecord(key, QStringLiteral("/api%1").arg(key.path())));
    }
    // The caller is logged in (checked above), so every module route is listed.
    for (const Module::HttpDbRequestInterface *module : m_modules) {
        if (!module)
            continue;
        const QList<RestDb::RouteKey> keys = module->routes();
        for (const RestDb::RouteKey &key : keys)
            records.append(routeRecord(key, QStringLiteral("%1%2").arg(module->basePath(), key.path())));
    }

    RestDb::ListQuery<RestDb::RouteKey> query(routeFieldNames(), routeFieldValue);
    // Set before the rows are handed over, so the query owns them on the error return as well as
    // on success.
    query.setOwnsRows(true);
    query.buildColumns();
    query.setRows(records);
    QString error;
    // A bad filter or sort argument returns the error text with the error flag set and the time
    // spent in milliseconds.
    if (!query.applyArguments(arguments, QMap<QString, QString>(), routeDescription(), error)) {
        RestDb::writeJsonResponse(response, QJsonObject(), error, true, int(timer.elapsed()));
        return;
    }
    QJsonArray data;
    const QList<RestDb::RouteKey *> page = query.pageRows();
    for (const RestDb::RouteKey *route : page)
        data.append(routeToJson(*route));
    QJsonObject result;
    result.insert(QStringLiteral("data"), data);
    // total_rows is the query's rowCount(), while data holds only pageRows().
    result.insert(QStringLiteral("total_rows"), query.rowCount());
    RestDb::writeJsonResponse(response, result, QString(), false, int(timer.elapsed()));
}

} // namespace Axl::Server
