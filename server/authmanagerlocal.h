#pragma once

#include <QJsonObject>

#include "server/authmanagerbase.h"

namespace Axl::Server {

// Authentication against the tables axl.users and axl.user_rights of the
// server's own database.
class AuthManagerLocal : public AuthManagerBase
{
public:
    AuthManagerLocal(QSettings *settings, RestDb::DataBaseManager *dataBaseManager);
    ~AuthManagerLocal() override;

    bool init(QString &error) override;
    void login(Http::HttpRequest &request, Http::HttpResponse &response, ServerData *serverData,
               SessionHandle &session, UserSessionStore *store) override;
    bool checkAuthorization(Http::HttpRequest &request, Http::HttpResponse &response, ServerData *serverData,
                            UserSessionStore *store, bool updateAccess) override;
    void logout(Http::HttpRequest &request, Http::HttpResponse &response, ServerData *serverData,
                SessionHandle &session, UserSessionStore *store) override;
    void readSessions(Http::HttpRequest &request, Http::HttpResponse &response, ServerData *serverData,
                      SessionHandle &session, UserSessionStore *store) override;
    void removeSession(Http::HttpRequest &request, Http::HttpResponse &response, ServerData *serverData,
                       SessionHandle &session, UserSessionStore *store) override;
    bool isLocal() const override { return true; }

    // Sets the "Auth-Token" header and the result's "auth_token" for the
    // session; neither when the token would be invalid.
    static void setAuthToken(Http::HttpResponse &response, SecurityProfile *profile, QJsonObject &result,
                             const QByteArray &sessionId);

    // The program module that lets a user see and manage every session.
    static constexpr int kAccessControlModule = 4;
};

} // namespace Axl::Server
