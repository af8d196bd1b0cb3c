#pragma once

#include "lib/restdb/abstractrequestexecuter.h"

namespace Axl::Server {

class AuthManagerBase;
class ServerData;
class UserSessionStore;

// GET "/session": the session list of the authentication manager, for a
// logged-in caller.
class SessionStoreReader : public RestDb::AbstractRequestExecuterBase
{
public:
    SessionStoreReader(AuthManagerBase *authManager, UserSessionStore *store, ServerData *serverData);
    void service(Http::HttpRequest &request, Http::HttpResponse &response) override;

private:
    AuthManagerBase *m_authManager;
    UserSessionStore *m_store;
    ServerData *m_serverData;
};

} // namespace Axl::Server
