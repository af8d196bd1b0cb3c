#include "server/userloginexecuter.h"

#include "lib/http/httpresponse.h"
#include "lib/restdb/jsonresponse.h"
#include "server/authmanagerbase.h"
#include "lib/serverdata/usersessionstore.h"

namespace Axl::Server {

UserLoginExecuter::UserLoginExecuter(AuthManagerBase *authManager, UserSessionStore *store, ServerData *serverData)
    : AbstractRequestExecuterBase(Json), m_authManager(authManager), m_store(store), m_serverData(serverData)
{
}

void UserLoginExecuter::service(Http::HttpRequest &request, Http::HttpResponse &response)
{
    if (!m_authManager || !m_store) {
        RestDb::setResponseInternalError(response);
        return;
    }
    // Local authentication gives a first-time caller its session (and its
    // cookies) before the check; the remote one makes the session only
    // once the authentication server accepted the login.
    UserSessionStore::Handle session = m_store->getSession(request, response, m_authManager->isLocal());
    m_authManager->login(request, response, m_serverData, session, m_store);
    // A failed login leaves no session behind. Only this very session is
    // dropped: a login may have put a new one under the same id.
    if (!session.isNull() && !session.profile() && m_store->getSessionById(session.id()) == session)
        m_store->removeSession(session);
}

} // namespace Axl::Server
