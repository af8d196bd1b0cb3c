#pragma once

#include <QString>

#include "lib/serverdata/securityprofile.h"
#include "lib/serverdata/usersession.h"

class QSettings;

namespace Axl::Http {
class HttpRequest;
class HttpResponse;
} // namespace Axl::Http

namespace Axl::RestDb {
class DataBaseManager;
}

namespace Axl::Server {

class ServerData;
class UserSessionStore;

// The server's authentication: login, logout, the session list, session
// removal and the authorisation check of module requests. Local
// authentication checks users against its own database; the alternative
// forwards the same operations to another server of this system.
class AuthManagerBase
{
public:
    using SessionHandle = UserSession<SecurityProfile>;

    AuthManagerBase(QSettings *settings, RestDb::DataBaseManager *dataBaseManager);
    virtual ~AuthManagerBase();
    AuthManagerBase(const AuthManagerBase &) = delete;
    AuthManagerBase &operator=(const AuthManagerBase &) = delete;

    virtual bool init(QString &error) = 0;
    virtual void login(Http::HttpRequest &request, Http::HttpResponse &response, ServerData *serverData,
                       SessionHandle &session, UserSessionStore *store) = 0;
    virtual bool checkAuthorization(Http::HttpRequest &request, Http::HttpResponse &response,
                                    ServerData *serverData, UserSessionStore *store, bool updateAccess) = 0;
    virtual void logout(Http::HttpRequest &request, Http::HttpResponse &response, ServerData *serverData,
                        SessionHandle &session, UserSessionStore *store) = 0;
    virtual void readSessions(Http::HttpRequest &request, Http::HttpResponse &response, ServerData *serverData,
                              SessionHandle &session, UserSessionStore *store) = 0;
    virtual void removeSession(Http::HttpRequest &request, Http::HttpResponse &response, ServerData *serverData,
                               SessionHandle &session, UserSessionStore *store) = 0;
    virtual bool isLocal() const = 0;

    QSettings *settings() const { return m_settings; }
    RestDb::DataBaseManager *dataBaseManager() const { return m_dataBaseManager; }

protected:
    QSettings *m_settings = nullptr;
    RestDb::DataBaseManager *m_dataBaseManager = nullptr;
};

} // namespace Axl::Server
