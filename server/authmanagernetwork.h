#pragma once

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <memory>

#include "server/authmanagerbase.h"

namespace Axl::Http {
class BlockingHttpClient;
struct BlockingHttpReply;
} // namespace Axl::Http

namespace Axl::Server {

// Authentication through another server of this system (the
// authentication server, INI group "authserver"): login, logout, the
// session list and session removal are forwarded to it over HTTP and its
// answers passed back. A login it accepts is made known to this server as a
// session of the same id holding the user's profile, built from the login
// reply; module requests are then authorised by that session as with local
// authentication.
//
// Forwarded calls block the calling connection thread without running an
// event loop on it, at most for the call time-out (30 s), which is answered
// like a failed call.
class AuthManagerNetwork : public AuthManagerBase
{
public:
    static constexpr int kDefaultTimeoutMs = 30000;

    AuthManagerNetwork(QSettings *settings, RestDb::DataBaseManager *dataBaseManager);
    ~AuthManagerNetwork() override;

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
    bool isLocal() const override { return false; }

    QString host() const { return m_host; }
    int port() const { return m_port; }

    // How long one forwarded call may take (milliseconds).
    int callTimeout() const { return m_timeoutMs; }
    void setCallTimeout(int ms) { m_timeoutMs = ms; }

    // The client's Auth-Token header onto the outgoing request.
    static void copyAuthToken(Http::HttpRequest &request, QNetworkRequest &outgoing);
    // The client's cookies (name and value each) as the outgoing Cookie header.
    static void copyCookies(Http::HttpRequest &request, QNetworkRequest &outgoing);
    // The client's end-to-end headers, one value per name, and a "forwarded"
    // header naming this client (appended to the client's own one).
    static void copyHeaders(Http::HttpRequest &request, QNetworkRequest &outgoing);
    // The reply's cookies and content type onto the client's response.
    static void copyReplyHeaders(const Http::BlockingHttpReply &reply, Http::HttpResponse &response);

    // Forwarded calls; each returns the reply's network error code (0 when
    // the call succeeded) and fills `body` and `token` from the reply.
    int get(Http::HttpRequest &request, QNetworkRequest &outgoing, Http::HttpResponse &response, QByteArray &body,
            QByteArray &token);
    int put(Http::HttpRequest &request, QNetworkRequest &outgoing, Http::HttpResponse &response, QByteArray &body,
            QByteArray &token);

    // Makes the session the authentication server vouched for known here:
    // a session of that id holding the profile built from `loginReply` (the
    // server's login answer). On failure the session is dropped again, the
    // failure envelope written when `writeFailure`, and the server told to
    // log the session out; false.
    bool restoreSession(const QByteArray &id, Http::HttpRequest &request, Http::HttpResponse &response,
                        ServerData *serverData, UserSessionStore *store, bool writeFailure,
                        const QByteArray &loginReply = QByteArray(), const QByteArray &token = QByteArray());

private:
    int send(const QByteArray &method, Http::HttpRequest &request, QNetworkRequest &outgoing,
             Http::HttpResponse &response, const QByteArray &requestBody, QByteArray &body, QByteArray &token);
    void answerFailure(int error, Http::HttpResponse &response, ServerData *serverData) const;
    // The common end of the relayed session list and session removal.
    void relaySessionAnswer(int error, const QByteArray &body, const QByteArray &token,
                            Http::HttpRequest &request, Http::HttpResponse &response,
                            ServerData *serverData, UserSessionStore *store);
    QUrl url(const QString &path, const QByteArray &query = QByteArray()) const;
    void forwardLogout(const QByteArray &id, const QByteArray &token, UserSessionStore *store);

    QString m_host;
    int m_port = -1;
    int m_timeoutMs = kDefaultTimeoutMs;
    std::unique_ptr<Http::BlockingHttpClient> m_client;
};

} // namespace Axl::Server
