/*
 * Declares the logout handler. It keeps pointers to the authentication manager, session store and
 * server data for service to use, and deletes none of them.
 */
#pragma once

#include "lib/restdb/abstractrequestexecuter.h"

namespace Axl::Server {

// Forward declarations suffice because only pointers are held.
class AuthManagerBase;
class ServerData;
class UserSessionStore;

// PUT "/logout": the authentication manager ends the caller's session.
class UserLogoutExecuter : public RestDb::AbstractRequestExecuterBase
{
public:
    UserLogoutExecuter(AuthManagerBase *authManager, UserSessionStore *store, ServerData *serverData);
    void service(Http::HttpRequest &request, Http::HttpResponse &response) override;

private:
    AuthManagerBase *m_authManager;
    UserSessionStore *m_store;
    ServerData *m_serverData;
};

} // namespace Axl::Server
