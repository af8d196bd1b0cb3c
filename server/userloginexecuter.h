#pragma once

#include "lib/restdb/abstractrequestexecuter.h"

namespace Axl::Server {

class AuthManagerBase;
class ServerData;
class UserSessionStore;

// PUT "/login": the authentication manager logs the caller in; a session
// created for a login that failed is dropped again.
class UserLoginExecuter : public RestDb::AbstractRequestExecuterBase
{
public:
    UserLoginExecuter(AuthManagerBase *authManager, UserSessionStore *store, ServerData *serverData);
    void service(Http::HttpRequest &request, Http::HttpResponse &response) override;

private:
    AuthManagerBase *m_authManager;
    UserSessionStore *m_store;
    ServerData *m_serverData;
};

} // namespace Axl::Server
