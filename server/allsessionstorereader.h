#pragma once

#include "lib/restdb/abstractrequestexecuter.h"

namespace Axl::RestDb {
class DataBaseManager;
}

namespace Axl::Server {

class UserSessionStore;

// GET "/allsession": the history of all sessions, for a logged-in caller.
// The server keeps no history, so after the checks the list is empty.
class AllSessionStoreReader : public RestDb::AbstractRequestExecuterBase
{
public:
    AllSessionStoreReader(UserSessionStore *store, RestDb::DataBaseManager *dataBaseManager);
    void service(Http::HttpRequest &request, Http::HttpResponse &response) override;

private:
    UserSessionStore *m_store;
    RestDb::DataBaseManager *m_dataBaseManager;
};

} // namespace Axl::Server
