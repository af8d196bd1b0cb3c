#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <atomic>

#include "lib/serverdata/securityprofile.h"
#include "lib/serverdata/session.h"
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

// Every user session of the server, in memory. Sessions are found by the
// session cookie or by the "Auth-Token" header; idle ones expire on a
// 10-second timer; the database ends sessions through the channels
// "user_notify" and "session_notify". The store lives on the main thread;
// connection threads call its lookups concurrently.
class UserSessionStore : public QObject
{
    Q_OBJECT

public:
    using Handle = UserSession<SecurityProfile>;

    static constexpr int kTimerInterval = 10000;

    // `settings` is positioned on the group "sessions" and not owned.
    UserSessionStore(QSettings *settings, RestDb::DataBaseManager *dataBaseManager, QObject *parent = nullptr);
    ~UserSessionStore() override;

    // The id a request names: its session cookie, else the session of its
    // Auth-Token header; empty when it names none.
    QByteArray sessionId(Http::HttpRequest &request) const;

    // The request's stored session; without one, a new session with both
    // cookies set on the response when `allowCreate`, else an empty handle.
    Handle getSession(Http::HttpRequest &request, Http::HttpResponse &response, bool allowCreate);
    Handle getSessionById(const QByteArray &id);
    Handle addSession(const QByteArray &id);
    void removeSession(const Handle &session);

    // Marks the session as used by `request` and reports it.
    void updateSession(const Handle &session, Http::HttpRequest &request);

    QList<Handle> sessions();
    int sessionCount();
    qint64 totalSessionCount();

    // The session id the response is to set in the session cookie; empty
    // when it sets none.
    QByteArray sessionIdFromResponse(Http::HttpResponse &response) const;

    // Tells a browser to drop what it keeps for the site.
    static void setClearSiteData(Http::HttpResponse &response);

    void setExpiryEnabled(bool enabled) { m_expiryEnabled = enabled; }
    bool isExpiryEnabled() const { return m_expiryEnabled; }

    QByteArray cookieName() const { return m_cookies.name; }
    int expirationTime() const { return m_expirationTime; }

    // One expiry pass as the timer runs it, at the time `now` (milliseconds
    // since the epoch): every session idle longer than the expiration time
    // ends with reason "expired".
    void expireSessions(qint64 now);

    // The store's own listening connection (main thread only).
    QSqlDatabase listenConnection() const { return m_listenDb; }

signals:
    void signalEndSession(const Session &session);
    void signalUpdateSession(const Session &session);

public slots:
    void aboutToQuit();

private slots:
    void sessionTimerEvent();
    void slotNotyfyDataBase(const QString &name, QSqlDriver::NotificationSource source, const QVariant &payload);

private:
    void subscribe();
    void unsubscribe();
    void closeListenConnection();
    // The keys of the cookies a new session sets, read once at start-up:
    // sessions are made on connection threads, which must not read the
    // settings object.
    struct CookieSettings
    {
        QByteArray name;
        QByteArray path;
        QByteArray comment;
        QByteArray domain;
        QByteArray sameSite;
    };
    static CookieSettings readCookieSettings(const QSettings *settings);
    void handleUserNotify(const QString &object, const QHash<QString, QString> &fields);
    void handleSessionNotify(int operation, const QHash<QString, QString> &fields);

    QMap<QByteArray, Handle> m_sessions;
    std::atomic<bool> m_expiryEnabled{true};
    const CookieSettings m_cookies;
    qint64 m_totalSessionCount = 0;
    QTimer m_timer;
    int m_expirationTime = 3600000;
    QMutex m_mutex;
    RestDb::DataBaseManager *m_dataBaseManager = nullptr;
    QSqlDatabase m_listenDb;
};

} // namespace Axl::Server
