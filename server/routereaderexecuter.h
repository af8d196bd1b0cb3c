#pragma once

#include "lib/restdb/abstractrequestexecuter.h"
#include "server/serverrequesthandler.h"

namespace Axl::Server {

// GET "/route": every built-in and module route with its full URL, filtered,
// ordered and paged by the request's arguments, for a logged-in caller.
class RouteReaderExecuter : public RestDb::AbstractRequestExecuterBase
{
public:
    RouteReaderExecuter(const ModuleList &modules, const ServerRequestHandler *handler,
                        RestDb::DataBaseManager *dataBaseManager, UserSessionStore *store);
    void service(Http::HttpRequest &request, Http::HttpResponse &response) override;

private:
    const ModuleList m_modules;
    const ServerRequestHandler *m_handler;
    RestDb::DataBaseManager *m_dataBaseManager;
    UserSessionStore *m_store;
};

} // namespace Axl::Server
