/*
 * Serves the session list request. After the login check it looks up the caller's existing session
 * without creating one. It then hands the request, response, server data, session and store to the
 * authentication manager's readSessions, which writes the answer.
 */
#include "server/sessionstorereader.h"

#include "lib/http/httpresponse.h"
#include "lib/restdb/jsonresponse.h"
#include "server/authmanagerbase.h"
#include "server/serverrequesthandler.h"
#include "lib/serverdata/usersessionstore.h"

namespace Axl::Server {

SessionStoreReader::SessionStoreReader(AuthManagerBase *authManager, UserSessionStore *store, ServerData *serverData)
    : AbstractRequestExecuterBase(Json), m_authManager(authManager), m_store(store), m_serverData(serverData)
{
}

void SessionStoreReader::service(Http::HttpRequest &request, Http::HttpResponse &response)
{
    if (!ServerRequestHandler::requireLogin(m_store, request, response, "SessionStoreReader"))
        return;
    // Login is checked before the manager, so a caller without login is turned away by
    // requireLogin even when no manager is set.
    if (!m_authManager) {
        RestDb::setResponseInternalError(response);
        return;
    }
    UserSessionStore::Handle session = m_store->getSession(request, response, false);
    m_authManager->readSessions(request, response, m_serverData, session, m_store);
}

} // namespace Axl::Server
