#pragma once

#include "lib/restdb/abstractrequestexecuter.h"

namespace Axl::RestDb {
class DataBaseManager;
}

namespace Axl::Server {

class ServerData;
class UserSessionStore;

// GET "/allsession": the history of all sessions, for a logged-in caller.
// The server keeps no history, so after the checks the list is empty.
class AllSessionStoreReader : public RestDb::AbstractRequestExecuterBase
{
public:
    // `serverData` counts a request that could not get a database connection.
    AllSessionStoreReader(UserSessionStore *store, RestDb::DataBaseManager *dataBaseManager,
                          ServerData *serverData = nullptr);
    void service(Http::HttpRequest &request, Http::HttpResponse &response) override;

private:
    UserSessionStore *m_store;
    RestDb::DataBaseManager *m_dataBaseManager;
    ServerData *m_serverData;
};

} // namespace Axl::Server
