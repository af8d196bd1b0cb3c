#pragma once

#include "lib/restdb/routekey.h"
#include "lib/serverdata/securityprofile.h"
#include "lib/serverdata/usersession.h"

#include <QHash>
#include <QString>

namespace Axl::Http {
class HttpRequest;
class HttpResponse;
} // namespace Axl::Http

namespace Axl::RestDb {
class AbstractHandler;
class DataBaseManager;
class RestArguments;
} // namespace Axl::RestDb

namespace Axl::Server {
class ServerData;
} // namespace Axl::Server

// The module side of a request: a route's handler found, the dispatch of one
// method calls the route's executer by its kind with a request context and
// writes the reply envelope for json and multipart executers.
namespace Axl::Module {

using ModuleSession = Server::UserSession<Server::SecurityProfile>;

// GET: the executer with an empty body, or the JSON schema of a data
// description ("/<name>/struct").
void serviceGet(RestDb::AbstractHandler &handler, Server::ServerData *serverData,
                RestDb::RestArguments &arguments, Http::HttpRequest &request,
                Http::HttpResponse &response, ModuleSession &session,
                RestDb::DataBaseManager *dbManager);
// POST, PUT and DELETE: the body is read and checked first when the route
// requires one.
void servicePost(RestDb::AbstractHandler &handler, Server::ServerData *serverData,
                 RestDb::RestArguments &arguments, Http::HttpRequest &request,
                 Http::HttpResponse &response, ModuleSession &session,
                 RestDb::DataBaseManager *dbManager);
void servicePut(RestDb::AbstractHandler &handler, Server::ServerData *serverData,
                RestDb::RestArguments &arguments, Http::HttpRequest &request,
                Http::HttpResponse &response, ModuleSession &session,
                RestDb::DataBaseManager *dbManager);
void serviceDelete(RestDb::AbstractHandler &handler, Server::ServerData *serverData,
                   RestDb::RestArguments &arguments, Http::HttpRequest &request,
                   Http::HttpResponse &response, ModuleSession &session,
                   RestDb::DataBaseManager *dbManager);

// The answer of "/route" below the base path: every route of the table,
// sorted by its key text.
void serviceRoutes(const QHash<RestDb::RouteKey, RestDb::AbstractHandler *> &routeTable,
                   Http::HttpResponse &response, const QString &basePath);

// Whether the caller may use a route that requires program module
// `moduleId` (0: any logged-in user).
bool isRouteAllowed(int moduleId, const ModuleSession &session);

void setResponseMethodNotAllowed(Http::HttpResponse &response); // 405 "Method Not Allowed"
void setResponseForbidden(Http::HttpResponse &response);        // 403 "Forbidden"

} // namespace Axl::Module
