/*
 * Serves the session removal request. After the login check it looks up the caller's existing
 * session without creating one. It then hands the request, response, server data, session and
 * store to the authentication manager's removeSession, which writes the answer.
 */
#include "server/sessionstoreremover.h"

#include "lib/http/httpresponse.h"
#include "lib/restdb/jsonresponse.h"
#include "server/authmanagerbase.h"
#include "server/serverrequesthandler.h"
#include "lib/serverdata/usersessionstore.h"

namespace Axl::Server {

SessionStoreRemover::SessionStoreRemover(AuthManagerBase *authManager, UserSessionStore *store, ServerData *serverData)
    : AbstractRequestExecuterBase(Json), m_authManager(authManager), m_store(store), m_serverData(serverData)
{
}

void SessionStoreRemover::service(Http::HttpRequest &request, Http::HttpResponse &response)
{
    if (!ServerRequestHandler::requireLogin(m_store, request, response, "SessionStoreRemover"))
        return;
    // Login is checked before the manager, so a caller without login is turned away by
    // requireLogin even when no manager is set.
    if (!m_authManager) {
        RestDb::setResponseInternalError(response);
        return;
    }
    UserSessionStore::Handle session = m_store->getSession(request, response, false);
    m_authManager->removeSession(request, response, m_serverData, session, m_store);
}

} // namespace Axl::Server
