/*
 * Handles the logout request. It checks that both the authentication manager and the session store
 * exist. It then looks up the caller's existing session without creating one and lets the
 * manager's logout write the answer.
 */
#include "server/userlogoutexecuter.h"

#include "lib/http/httpresponse.h"
#include "lib/restdb/jsonresponse.h"
#include "server/authmanagerbase.h"
#include "lib/serverdata/usersessionstore.h"

namespace Axl::Server {

UserLogoutExecuter::UserLogoutExecuter(AuthManagerBase *authManager, UserSessionStore *store, ServerData *serverData)
    : AbstractRequestExecuterBase(Json), m_authManager(authManager), m_store(store), m_serverData(serverData)
{
}

void UserLogoutExecuter::service(Http::HttpRequest &request, Http::HttpResponse &response)
{
    if (!m_authManager || !m_store) {
        RestDb::setResponseInternalError(response);
        return;
    }
    // No login check comes first, unlike the session reader and remover.
    UserSessionStore::Handle session = m_store->getSession(request, response, false);
    m_authManager->logout(request, response, m_serverData, session, m_store);
}

} // namespace Axl::Server
