/*
 * Keeps the server's sessions in one map keyed by id and guarded by a single mutex, so connection
 * threads can look up, create and remove sessions while the main thread runs expiry and database
 * notifications. A request finds its session through getSession, which reads the cookie or the
 * Auth-Token header and can create a session and set its cookies. updateSession then records each
 * use and reports it as a Session record. A repeating timer expires idle sessions and, when the
 * listening connection has dropped, reopens it and subscribes again. Lock notifications end every
 * session of a login; the expiry and lock paths emit signalEndSession only after the mutex is
 * released.
 */
#include "lib/serverdata/usersessionstore.h"

#include "lib/http/httpcookie.h"
#include "lib/http/httprequest.h"
#include "lib/http/httpresponse.h"
#include "lib/http/settingsgroup.h"
#include "lib/restdb/databasemanager.h"
#include "lib/restdb/dbutils.h"
#include "lib/serverdata/authtoken.h"
#include "lib/serverdata/passwordhash.h"

#include "lib/http/logmessage.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMutexLocker>
#include <QSettings>

namespace Axl::Server {

using Http::HttpCookie;
using Http::HttpRequest;
using Http::HttpResponse;

namespace {

const QString kUserChannel = QStringLiteral("user_notify");
const QString kSessionChannel = QStringLiteral("session_notify");
const QByteArray kLanguage = QByteArrayLiteral("language");


// The hexadecimal text of a notification's ses_id, without the "\x" that
// PostgreSQL puts before a bytea value or a "0x" prefix.
QByteArray decodeHexId(QString text)
{
    text = text.trimmed();
    if (text.startsWith(QLatin1String("\\x")) || text.startsWith(QLatin1String("0x"))
        || text.startsWith(QLatin1String("0X")))
        text = text.mid(2);
    return QByteArray::fromHex(text.toLatin1());
}

} // namespace

UserSessionStore::UserSessionStore(QSettings *settings, RestDb::DataBaseManager *dataBaseManager, QObject *parent)
    : QObject(parent), m_cookies(readCookieSettings(settings)), m_dataBaseManager(dataBaseManager)
{
    // Registered before any Session can be emitted across threads.
    registerSessionMetaType();
    m_expiryEnabled = true;
    connect(&m_timer, &QTimer::timeout, this, &UserSessionStore::sessionTimerEvent);
    m_timer.setSingleShot(false);
    m_timer.start(kTimerInterval);

    // Sessions expire after one hour by default. A value that is not a number gives 0, and then a
    // session not used in the same millisecond ends on the next pass.
    const QVariant expirationValue =
        settings ? Http::valueIgnoreCase(*settings, QStringLiteral("expirationTime"), 3600000) : QVariant(3600000);
    bool ok = false;
    const int expiration = expirationValue.toInt(&ok);
    m_expirationTime = ok ? expiration : 0;
    qDebug("UserSessionStore: Sessions expire after %i milliseconds", m_expirationTime);

    // Without a manager nothing is subscribed, and the timer only runs expiry.
    if (m_dataBaseManager) {
        m_listenDb = m_dataBaseManager->getCloneDb();
        subscribe();
    }
}

UserSessionStore::~UserSessionStore()
{
    // The timer is stopped first so that no pass runs while the connection is being closed.
    m_timer.stop();
    closeListenConnection();
}

UserSessionStore::CookieSettings UserSessionStore::readCookieSettings(const QSettings *settings)
{
    // A null settings object gives every default. The cookie name is kept as Latin-1 text and the
    // other keys as UTF-8.
    const auto value = [settings](const char *key, const QString &defaultValue) {
        return settings ? Http::valueIgnoreCase(*settings, QLatin1String(key), defaultValue).toString() : defaultValue;
    };
    CookieSettings cookies;
    cookies.name = value("cookieName", QStringLiteral("sessionid")).toLatin1();
    cookies.path = value("cookiePath", QString()).toUtf8();
    cookies.comment = value("cookieComment", QString()).toUtf8();
    cookies.domain = value("cookieDomain", QString()).toUtf8();
    cookies.sameSite = value("cookieSameSite", QStringLiteral("none")).toUtf8();
    return cookies;
}

QByteArray UserSessionStore::sessionId(HttpRequest &request) const
{
    // A session cookie wins over the header. The token's parse error text is discarded.
    const QByteArray cookie = request.getCookie(m_cookies.name);
    if (!cookie.isEmpty())
        return cookie;
    const QByteArray tokenText = request.getHeader(QByteArrayLiteral("auth-token"));
    if (tokenText.isEmpty())
        return QByteArray();
    QString error;
    return AuthToken::parse(tokenText, error).sessId();
}

UserSessionStore::Handle UserSessionStore::getSession(HttpRequest &request, HttpResponse &response, bool allowCreate)
{
    // Lookup and insertion happen under one hold of the mutex, so the map stays consistent while
    // connection threads call this concurrently.
    QMutexLocker locker(&m_mutex);
    const QByteArray id = sessionId(request);
    if (!id.isEmpty()) {
        const auto it = m_sessions.constFind(id);
        // A key that holds an empty handle counts as no session, so a new one may be created.
        if (it != m_sessions.constEnd() && !it.value().isNull()) {
            Handle session = it.value();
            // A stored session takes the language from the request's cookie on every lookup, when
            // that cookie is present.
            const QByteArray language = request.getCookie(kLanguage);
            if (!language.isEmpty())
                session.setValue(kLanguage, QString::fromUtf8(language));
            return session;
        }
    }
    if (!allowCreate)
        return Handle();

    Handle session(true);
    session.setValue(kLanguage, QStringLiteral("RU"));
    session.setValue(QByteArrayLiteral("peer_address"), request.getForwardedFor());
    session.setValue(QByteArrayLiteral("user_ip_address"), request.getUserHostIp());
    session.setValue(QByteArrayLiteral("user_hostname"), request.getUserHostName());
    m_sessions.insert(session.id(), session);
    // Counts every session ever created and is never lowered when a session ends.
    ++m_totalSessionCount;

    const CookieSettings &c = m_cookies;
    response.setCookie(HttpCookie(c.name, session.id(), 0, c.path, c.comment, c.domain, false, true, c.sameSite));
    response.setCookie(
        HttpCookie(kLanguage, QByteArrayLiteral("RU"), 0, c.path, c.comment, c.domain, false, false, c.sameSite));
    return session;
}

UserSessionStore::Handle UserSessionStore::getSessionById(const QByteArray &id)
{
    // An empty id returns without taking the mutex. A missing id gives a default-constructed
    // handle, which is empty.
    if (id.isEmpty())
        return Handle();
    QMutexLocker locker(&m_mutex);
    return m_sessions.value(id);
}

UserSessionStore::Handle UserSessionStore::addSession(const QByteArray &id)
{
    QMutexLocker locker(&m_mutex);
    // Replaces any session already stored under this id. The replaced data lives on while other
    // handles hold it.
    Handle session(id);
    m_sessions.insert(id, session);
    ++m_totalSessionCount;
    return session;
}

void UserSessionStore::removeSession(const Handle &session)
{
    if (session.isNull())
        return;
    QMutexLocker locker(&m_mutex);
    // No signalEndSession is sent here. Requests still holding the handle keep the data alive.
    m_sessions.remove(session.id());
}

void UserSessionStore::updateSession(const Handle &session, HttpRequest &request)
{
    if (session.isNull())
        return;
    const QByteArray path = request.getPath();
    // Takes only the session's own lock, not the store mutex.
    session.recordAccess(path);

    // The record carries only the id, last time, route, method and body. Every other field keeps
    // its default.
    Session record;
    record.setSesId(Session::idToUuid(session.id()));
    // UTC: a local time costs a time-zone lookup on every request.
    record.setSesLastTime(QDateTime::currentDateTimeUtc());
    record.setSesLastRoute(QString::fromUtf8(path));
    record.setRequestMethod(QString::fromLatin1(request.getMethod()));
    record.setRequestBody(QString::fromUtf8(request.getBody()));
    emit signalUpdateSession(record);
}

QList<UserSessionStore::Handle> UserSessionStore::sessions()
{
    QMutexLocker locker(&m_mutex);
    // Returns copies of the handles; each copy raises the count, so the list stays usable after
    // the store drops them.
    return m_sessions.values();
}

int UserSessionStore::sessionCount()
{
    QMutexLocker locker(&m_mutex);
    return m_sessions.size();
}

qint64 UserSessionStore::totalSessionCount()
{
    QMutexLocker locker(&m_mutex);
    return m_totalSessionCount;
}

QByteArray UserSessionStore::sessionIdFromResponse(HttpResponse &response) const
{
    const auto cookies = response.getCookies();
    // Right after getSession has created a session, this returns its new id.
    const auto it = cookies.constFind(m_cookies.name);
    return it == cookies.constEnd() ? QByteArray() : it.value().getValue();
}

void UserSessionStore::setClearSiteData(HttpResponse &response)
{
    response.setHeader(QByteArrayLiteral("Clear-Site-Data"), QByteArrayLiteral("\"*\""));
}

void UserSessionStore::expireSessions(qint64 now)
{
    // Records are collected under the mutex and emitted after it is released. The mutex is not
    // recursive, so a directly connected slot that calls back into the store would otherwise
    // deadlock.
    QList<Session> ended;
    {
        QMutexLocker locker(&m_mutex);
        if (!m_expiryEnabled)
            return;
        for (auto it = m_sessions.begin(); it != m_sessions.end();) {
            const Handle session = it.value();
            // With the default limit of 3600000, a session last used at 1000 ends at now = 3601001
            // (difference 3600001) but is kept at 3601000, because the test is strict.
            if (now - session.lastAccess() > m_expirationTime) {
                qDebug("UserSessionStore: session %s expired", PasswordHash::logDigest(session.id()).constData());
                // erase returns the next iterator, so the loop advances only in the else branch.
                it = m_sessions.erase(it);
                Session record;
                record.setSesId(Session::idToUuid(session.id()));
                // Local time here, where updateSession uses UTC.
                record.setSesFinishTime(QDateTime::currentDateTime());
                record.setSesFinishReason(Session::Expired);
                ended.append(record);
            } else {
                ++it;
            }
        }
    }
    for (const Session &record : qAsConst(ended))
        emit signalEndSession(record);
}

void UserSessionStore::sessionTimerEvent()
{
    // Every path below restarts the timer, so the next pass starts 10 seconds after this one ends.
    m_timer.stop();
    expireSessions(QDateTime::currentMSecsSinceEpoch());

    if (!m_dataBaseManager) {
        m_timer.start(kTimerInterval);
        return;
    }
    if (m_dataBaseManager->isConnected(m_listenDb)) {
        m_timer.start(kTimerInterval);
        return;
    }
    qCritical("%s", qUtf8Printable(tr("UserSessionStore::sessionTimerEvent(): потеряно соединение с БД. Восстановление.")));
    QString error;
    // A failed reopen is retried on the next tick.
    if (!m_dataBaseManager->checkOrOpen(m_listenDb, error)) {
        qCritical("%s", qUtf8Printable(tr("UserSessionStore::sessionTimerEvent(): Ошибка открытия базы данных: %1")
                                            .arg(Http::LogMessage::escapeControl(error))));
        m_timer.start(kTimerInterval);
        return;
    }
    // The reopened driver needs its channels subscribed and its signal connected again.
    unsubscribe();
    subscribe();
    m_timer.start(kTimerInterval);
}

void UserSessionStore::subscribe()
{
    QSqlDriver *driver = m_listenDb.driver();
    if (!driver)
        return;
    driver->subscribeToNotification(kUserChannel);
    driver->subscribeToNotification(kSessionChannel);
    // UniqueConnection keeps a repeated subscribe from delivering each notification twice.
    connect(driver, QOverload<const QString &, QSqlDriver::NotificationSource, const QVariant &>::of(&QSqlDriver::notification),
            this, &UserSessionStore::slotNotyfyDataBase, Qt::UniqueConnection);
}

void UserSessionStore::unsubscribe()
{
    QSqlDriver *driver = m_listenDb.driver();
    if (!driver)
        return;
    // A reopened connection has lost its subscriptions already.
    const QStringList subscribed = driver->subscribedToNotifications();
    // Unsubscribes only from channels the driver still lists.
    for (const QString &channel : {kUserChannel, kSessionChannel})
        if (subscribed.contains(channel))
            driver->unsubscribeFromNotification(channel);
    disconnect(driver, QOverload<const QString &, QSqlDriver::NotificationSource, const QVariant &>::of(&QSqlDriver::notification),
               this, &UserSessionStore::slotNotyfyDataBase);
}

void UserSessionStore::slotNotyfyDataBase(const QString &name, QSqlDriver::NotificationSource, const QVariant &payload)
{
    if (name != kUserChannel && name != kSessionChannel)
        return;
    QString object;
    int operation = -1;
    QHash<QString, QString> fields;
    // An unparsable payload is dropped. The user channel needs the object name, and the session
    // channel needs the operation.
    if (!RestDb::parseDbNotification(object, operation, fields, payload))
        return;
    if (name == kUserChannel)
        handleUserNotify(object, fields);
    else
        handleSessionNotify(operation, fields);
}

void UserSessionStore::handleUserNotify(const QString &object, const QHash<QString, QString> &fields)
{
    // The check runs before the object test, so even a non-lock notification without a login is
    // warned about.
    if (!fields.contains(QStringLiteral("usr_login"))) {
        qWarning("%s", qUtf8Printable(
                           tr("UserSessionStore::slotNotyfyDataBase(): Невозможно получить логин пользователя usr_login[%1]")
                               .arg(QString())));
        return;
    }
    const QString login = fields.value(QStringLiteral("usr_login"));
    // Only "user_lock" ends sessions; other user notifications change nothing.
    if (object != QLatin1String("user_lock"))
        return;
    QList<Session> ended;
    {
        QMutexLocker locker(&m_mutex);
        for (auto it = m_sessions.begin(); it != m_sessions.end();) {
            // login() reads through the profile, and a session without a profile gives empty text,
            // so an empty usr_login matches every session that has not logged in.
            if (it.value().login() == login) {
                Session record;
                record.setSesId(Session::idToUuid(it.key()));
                record.setSesFinishReason(Session::UserLocked);
                ended.append(record);
                it = m_sessions.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const Session &record : qAsConst(ended))
        emit signalEndSession(record);
}

void UserSessionStore::handleSessionNotify(int operation, const QHash<QString, QString> &fields)
{
    // Only deletes act; inserts and updates are ignored. No signalEndSession is sent on this path.
    if (operation != RestDb::DbNotifyDelete)
        return;
    const QByteArray id = decodeHexId(fields.value(QStringLiteral("ses_id")));
    QMutexLocker locker(&m_mutex);
    // The id "clear", after hex decoding, empties the whole store.
    if (id == "clear")
        m_sessions.clear();
    else
        m_sessions.remove(id);
}

void UserSessionStore::aboutToQuit()
{
    {
        QMutexLocker locker(&m_mutex);
        // Handles still held by requests keep their data alive after the clear.
        m_sessions.clear();
    }
    closeListenConnection();
}

void UserSessionStore::closeListenConnection()
{
    // An invalid handle makes a second call, such as the destructor after aboutToQuit, do nothing.
    if (!m_listenDb.isValid())
        return;
    const QString name = m_listenDb.connectionName();
    m_listenDb.close();
    // The handle is reset before removeDatabase, because Qt warns when a connection being removed
    // is still referenced.
    m_listenDb = QSqlDatabase();
    QSqlDatabase::removeDatabase(name);
}

} // namespace Axl::Server
