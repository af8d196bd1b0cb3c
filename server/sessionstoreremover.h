#pragma once

#include "lib/restdb/abstractrequestexecuter.h"

namespace Axl::Server {

class AuthManagerBase;
class ServerData;
class UserSessionStore;

// DELETE "/session/delete": session removal by the authentication manager,
// for a logged-in caller.
class SessionStoreRemover : public RestDb::AbstractRequestExecuterBase
{
public:
    SessionStoreRemover(AuthManagerBase *authManager, UserSessionStore *store, ServerData *serverData);
    void service(Http::HttpRequest &request, Http::HttpResponse &response) override;

private:
    AuthManagerBase *m_authManager;
    UserSessionStore *m_store;
    ServerData *m_serverData;
};

} // namespace Axl::Server
