/*
 * Turns a request already matched to a handler into a reply. Each public service function passes
 * its HTTP method to one dispatcher, which runs these steps in order: check the route's required
 * program module, read the JSON body when the route needs one, find the executer for the route
 * pattern and method, check the database connection, and call the executer by its kind inside a
 * RequestContext. Json and multipart results are wrapped in the reply envelope with the elapsed
 * milliseconds, while binary calls write the response themselves. The route listing and the
 * 403/405 helpers stand apart from that path.
 */
#include "lib/module/moduledispatch.h"

#include "lib/http/httprequest.h"
#include "lib/http/httpresponse.h"
#include "lib/module/requestcontext.h"
#include "lib/restdb/abstracthandler.h"
#include "lib/restdb/abstractrequestexecuter.h"
#include "lib/restdb/jsonresponse.h"
#include "lib/restdb/restarguments.h"
#include "lib/serverdata/serverdata.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <limits>

namespace Axl::Module {

namespace {

// Translation context for the tr() helper below, so these texts are looked up under this name
// rather than under a class name.
const char kContext[] = "ModuleDispatch";
const char kDbConnectError[] = "Ошибка подключения к базе данных.";
const char kForbidden[] = "Недостаточно прав для выполнения операции.";

QString tr(const char *text)
{
    return QCoreApplication::translate(kContext, text);
}

// Fixed by the public service function; it decides whether a body may be read and which multipart
// calls count as binary.
enum class Method { Get, Post, Put, Delete };

// Clamps to int, so a timer past INT_MAX milliseconds (about 24.8 days) reports INT_MAX instead of
// wrapping to a negative value.
int elapsedMs(const QElapsedTimer &timer)
{
    return int(qMin<qint64>(timer.elapsed(), std::numeric_limits<int>::max()));
}

// The JSON schema of the description registered under the request's one
// segment when the request asks for it ("/<name>/struct"); false otherwise.
bool isStructRequest(const RestDb::RestArguments &arguments)
{
    // Only a path with exactly one segment whose operation is Struct qualifies; a path with two
    // segments never yields the schema.
    const QList<RestDb::RestUrlSegment> segments = arguments.segments();
    return segments.size() == 1 && segments.first().operation() == RestDb::RestOperation::Struct;
}

void dispatch(Method method, RestDb::AbstractHandler &handler, Server::ServerData *serverData,
              RestDb::RestArguments &arguments, Http::HttpRequest &request,
              Http::HttpResponse &response, ModuleSession &session,
              RestDb::DataBaseManager *dbManager)
{
    // The handler's tables are keyed by route pattern and method text, so these two strings drive
    // every lookup below.
    const QString path = arguments.routePattern(false);
    const QString methodText = QString::fromLatin1(arguments.method());

    // Route rights come first: a caller without the route's program module
    // learns nothing more, and no body is read and no connection is taken.
    if (!isRouteAllowed(handler.requiredModule(path, methodText), session)) {
        setResponseForbidden(response);
        RestDb::writeJsonResponse(response, QJsonObject(), tr(kForbidden), true, 0);
        return;
    }

    // GET never reads a body, and other methods read it only when the route carries
    // roBodyRequired, which addRoute sets for each non-GET route. Otherwise body stays a null
    // document.
    QJsonDocument body;
    if (method != Method::Get && (handler.routeOptions(path, methodText) & RestDb::roBodyRequired)) {
        QString error;
        if (!readJsonBody(request, body, error)) {
            // A bad body is answered with the parse error and 0 ms, before any executer or
            // connection is touched.
            RestDb::writeJsonResponse(response, QJsonObject(), error, true, 0);
            return;
        }
    }

    // Timing starts after the rights and body checks, so the reported milliseconds cover only the
    // lookup, the connection and the execution.
    QElapsedTimer timer;
    timer.start();
    QJsonObject result;

    RestDb::AbstractRequestExecuterBase *executer = handler.findExecuter(path, methodText);
    // No executer: the only GET that still answers is the schema request, whose route
    // addStructRoute registered without an executer; every other miss becomes 400.
    if (!executer) {
        if (method == Method::Get && isStructRequest(arguments)) {
            RestDb::AbstractHandler::structToJsonSchema(result, handler.findStruct(path),
                                                        arguments.format());
            RestDb::writeJsonResponse(response, result, QString(), false, elapsedMs(timer));
        } else {
            RestDb::setResponseBadRequest(response);
        }
        return;
    }

    // Any kind that lies numerically between Json and Multipart passes this test, so the test
    // depends on the order of the executer kind enumeration.
    const int kind = executer->kind();
    if (kind < RestDb::AbstractRequestExecuterBase::Json
        || kind > RestDb::AbstractRequestExecuterBase::Multipart) {
        // The server's own executer kinds have no place in a module.
        RestDb::setResponseBadRequest(response);
        return;
    }
    // Example: a multipart route hit by POST or PUT goes through executeMultipart and the JSON
    // envelope, while the same route hit by GET or DELETE is handled like a binary executer.
    const bool isBinaryCall = kind == RestDb::AbstractRequestExecuterBase::Binary
                              || (kind == RestDb::AbstractRequestExecuterBase::Multipart
                                  && (method == Method::Get || method == Method::Delete));

    // The context lives until this function returns. Its destructor therefore rolls back any open
    // transaction, releases the connection and logs the operation after the reply is written.
    RequestContext context(&arguments, serverData, dbManager, session, request.getPeerAddress());

    // Only executers that report needsDb take a connection. A failure adds to the server's
    // connection error count when server data is present.
    if (executer->needsDb() && !context.checkConnection(context.errorDetail())) {
        if (serverData)
            serverData->incDbConnectErrors();
        // A binary call gets the envelope without the connection detail and with 0 ms; other calls
        // include the detail and the elapsed time.
        if (isBinaryCall)
            RestDb::writeJsonResponse(response, QJsonObject(), tr(kDbConnectError), QString(),
                                      true, 0);
        else
            RestDb::writeJsonResponse(response, QJsonObject(), tr(kDbConnectError),
                                      context.errorDetail(), true, elapsedMs(timer));
        return;
    }

    if (isBinaryCall) {
        executer->executeBinary(context, body, response);
        return;
    }

    // Multipart executers read the request themselves and ignore body; json executers get the body
    // read above, which is a null document when the route did not require one.
    bool ok = false;
    if (kind == RestDb::AbstractRequestExecuterBase::Multipart)
        ok = executer->executeMultipart(context, request, result);
    else
        ok = executer->executeJson(context, body, result);
    // A transaction that could not begin or commit fails the request even
    // when the executer overlooked it.
    const bool failed = !ok || context.transactionFailed();
    RestDb::writeJsonResponse(response, result, context.errorText(), context.errorDetail(),
                              failed, elapsedMs(timer));
}

} // namespace

// Each public entry point only fixes the method; all checks live in dispatch.
void serviceGet(RestDb::AbstractHandler &handler, Server::ServerData *serverData,
                RestDb::RestArguments &arguments, Http::HttpRequest &request,
                Http::HttpResponse &response, ModuleSession &session,
                RestDb::DataBaseManager *dbManager)
{
    dispatch(Method::Get, handler, serverData, arguments, request, response, session, dbManager);
}

void servicePost(RestDb::AbstractHandler &handler, Server::ServerData *serverData,
                 RestDb::RestArguments &arguments, Http::HttpRequest &request,
                 Http::HttpResponse &response, ModuleSession &session,
                 RestDb::DataBaseManager *dbManager)
{
    dispatch(Method::Post, handler, serverData, arguments, request, response, session, dbManager);
}

void servicePut(RestDb::AbstractHandler &handler, Server::ServerData *serverData,
                RestDb::RestArguments &arguments, Http::HttpRequest &request,
                Http::HttpResponse &response, ModuleSession &session,
                RestDb::DataBaseManager *dbManager)
{
    dispatch(Method::Put, handler, serverData, arguments, request, response, session, dbManager);
}

void serviceDelete(RestDb::AbstractHandler &handler, Server::ServerData *serverData,
                   RestDb::RestArguments &arguments, Http::HttpRequest &request,
                   Http::HttpResponse &response, ModuleSession &session,
                   RestDb::DataBaseManager *dbManager)
{
    dispatch(Method::Delete, handler, serverData, arguments, request, response, session, dbManager);
}

void serviceRoutes(const QHash<RestDb::RouteKey, RestDb::AbstractHandler *> &routeTable,
                   Http::HttpResponse &response, const QString &basePath)
{
    QElapsedTimer timer;
    timer.start();
    // QHash iteration order is arbitrary, so keys are sorted by keyText to give the same listing
    // on every call.
    QList<RestDb::RouteKey> keys = routeTable.keys();
    std::sort(keys.begin(), keys.end(), [](const RestDb::RouteKey &a, const RestDb::RouteKey &b) {
        return a.keyText() < b.keyText();
    });
    QJsonArray data;
    for (const RestDb::RouteKey &key : qAsConst(keys)) {
        // A key mapped to a null handler is skipped and does not count toward total_rows.
        if (!routeTable.value(key))
            continue;
        QJsonObject route;
        route.insert(QStringLiteral("method"), key.method());
        // The url joins the base path and the route path; for example, base "/api" and path
        // "/items" give "/api/items".
        route.insert(QStringLiteral("url"), basePath + key.path());
        route.insert(QStringLiteral("name"), key.description());
        route.insert(QStringLiteral("struct"), key.structName());
        route.insert(QStringLiteral("format"), key.formatText());
        data.append(route);
    }
    QJsonObject result;
    result.insert(QStringLiteral("data"), data);
    result.insert(QStringLiteral("total_rows"), data.size());
    RestDb::writeJsonResponse(response, result, QString(), false, elapsedMs(timer));
}

bool isRouteAllowed(int moduleId, const ModuleSession &session)
{
    // Module id 0 requires no program module, so any session passes, even one without a profile.
    // Otherwise the session must have a profile holding the module, and a session without a
    // profile is refused.
    if (moduleId == 0)
        return true;
    const Server::SecurityProfile *profile = session.profile();
    return profile && profile->hasModule(moduleId);
}

void setResponseMethodNotAllowed(Http::HttpResponse &response)
{
    response.setStatus(405, "Method Not Allowed");
}

void setResponseForbidden(Http::HttpResponse &response)
{
    response.setStatus(403, "Forbidden");
}

} // namespace Axl::Module
