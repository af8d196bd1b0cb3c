/*
 * Checks logins against the server's own database and keeps the resulting sessions in the
 * UserSessionStore. login() takes a database connection and lets AccessManager::checkLogin attach
 * a profile to the session. On success it answers the user's details together with an auth token.
 * logout() drops the session from the store. readSessions() builds Session records from the stored
 * sessions, masking other sessions' ids, and hands them to a ListQuery that filters, orders and
 * pages them by the request's arguments; authorization asks only whether the request's session has
 * a profile.
 */
#include "server/authmanagerlocal.h"

#include "lib/http/httprequest.h"
#include "lib/http/httpresponse.h"
#include "lib/restdb/databasemanager.h"
#include "lib/restdb/jsonresponse.h"
#include "lib/restdb/listquery.h"
#include "lib/restdb/restarguments.h"
#include "lib/restdb/restdatastruct.h"
#include "server/accessmanager.h"
#include "lib/serverdata/authtoken.h"
#include "lib/serverdata/passwordhash.h"
#include "lib/serverdata/serverdata.h"
#include "lib/serverdata/session.h"
#include "lib/serverdata/useraccount.h"
#include "lib/serverdata/usersessionstore.h"

#include "lib/http/logmessage.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>

namespace Axl::Server {

using Http::HttpRequest;
using Http::HttpResponse;

namespace {

// Looks the text up under the "AuthManagerLocal" context; without an installed translation the
// Russian source text is returned unchanged.
QString tr(const char *text)
{
    return QCoreApplication::translate("AuthManagerLocal", text);
}

// Fixed texts of local authentication.
const char *const kInitText = "Авторизация: локальная.";
const char *const kAlreadyLoggedIn =
    "Регистрация пользователя: Попытка регистрации в системе при наличии активной сессии.";
const char *const kLoginDbError = "Регистрация пользователя: Ошибка открытия базы данных: %1";
const char *const kLoginFailed = "Регистрация пользователя: Ошибка регистрации: %1";
const char *const kLoginSucceeded = "Регистрация пользователя: Пользователь '%1' успешно зарегистрировался.";
const char *const kNoProfile = "Регистрация пользователя: Невозможно определить профиль пользователя";
const char *const kLogoutDbError = "AuthManager: closeSession error: %1";
const char *const kLogoutText = "Выход пользователя '%1' из системы.";
const char *const kListError = "SessionStoreReader::service(): Ошибка сортировки/фильтрации: %1";
const char *const kRemoveRefused = "Удаление сессий доступно только суперпользователю.";
const char *const kRemoveLog = "SessionStoreRemover::service(): %1";


// What the session list shows in place of another session's id: a
// non-reversible tag of the same UUID form, so the list cannot hand out
// ids that would make valid tokens.
QUuid maskedSessionId(const QByteArray &id)
{
    // SHA-256 gives 32 bytes and fromRfc4122 takes exactly 16, so the first half is used. The same
    // id always maps to the same tag, so rows stay distinct and stable between requests.
    const QByteArray digest = QCryptographicHash::hash(id, QCryptographicHash::Sha256);
    return QUuid::fromRfc4122(digest.left(16));
}

// Filters, orders and pages the records by the request's arguments and
// answers the page. The query owns the records.
void writeSessionPage(HttpResponse &response, const RestDb::RestArguments &arguments, const QList<Session *> &records)
{
    RestDb::ListQuery<Session> query(sessionFieldNames(), sessionFieldValue);
    // With ownership set, the records allocated by readSessions are freed by the query. Callers
    // must not delete them after this call.
    query.setOwnsRows(true);
    query.buildColumns();
    query.setRows(records);
    QString error;
    // No column aliases are passed. Names are checked against the session description, and an
    // unknown field or bad sort is answered as an error rather than an empty page.
    if (!query.applyArguments(arguments, QMap<QString, QString>(), sessionDescription(), error)) {
        RestDb::writeJsonResponse(response, QJsonObject(), error, true, 0);
        qWarning("%s", qUtf8Printable(tr(kListError).arg(Http::LogMessage::escapeControl(error))));
        return;
    }
    QJsonObject result;
    result.insert(QStringLiteral("data"), sessionPageToJson(query));
    // total_rows comes from the query after filtering, so it counts the rows that matched and not
    // only the rows on this page.
    result.insert(QStringLiteral("total_rows"), query.rowCount());
    RestDb::writeJsonResponse(response, result, QString(), false, 0);
}

} // namespace

AuthManagerLocal::AuthManagerLocal(QSettings *settings, RestDb::DataBaseManager *dataBaseManager)
    : AuthManagerBase(settings, dataBaseManager)
{
}

AuthManagerLocal::~AuthManagerLocal() = default;

bool AuthManagerLocal::init(QString &)
{
    qDebug("%s", qUtf8Printable(tr(kInitText)));
    return true;
}

void AuthManagerLocal::login(HttpRequest &request, HttpResponse &response, ServerData *serverData,
                             SessionHandle &session, UserSessionStore *)
{
    // A session that already carries a profile is refused before any database work. A second login
    // cannot replace the user of a live session.
    if (session.profile()) {
        qWarning("%s", qUtf8Printable(tr(kAlreadyLoggedIn)));
        RestDb::setResponseBadRequest(response);
        return;
    }
    QString error;
    // The connection is held across checkLogin, as AccessManager expects. It is handed back at the
    // end of the method on every path that got this far.
    if (!m_dataBaseManager || !m_dataBaseManager->getConnection(error)) {
        if (serverData)
            serverData->incDbConnectErrors();
        RestDb::setResponseInternalError(response);
        qWarning("%s", qUtf8Printable(tr(kLoginDbError).arg(Http::LogMessage::escapeControl(error))));
        return;
    }

    // Set by checkLogin only when the hash could not be checked. Every other failure leaves it
    // false.
    bool busy = false;
    if (!AccessManager::checkLogin(*m_dataBaseManager, request, session, serverData, error, &busy)) {
        if (session.profile()) {
            // A login racing on the same session attached its profile first.
            qWarning("%s", qUtf8Printable(tr(kAlreadyLoggedIn)));
            RestDb::setResponseBadRequest(response);
        } else {
            // The client is told to clear its site data, so a stale session cookie from a failed
            // login is dropped.
            UserSessionStore::setClearSiteData(response);
            if (busy) {
                // A login refused as busy gives its connection back: a client
                // that floods logins reconnects instead of keeping a handler.
                // The whole answer goes at once, with its length.
                response.setHeader(QByteArrayLiteral("Content-Type"),
                                   QByteArrayLiteral("application/json; charset=UTF-8"));
                response.setHeader(QByteArrayLiteral("Connection"), QByteArrayLiteral("close"));
                // The true flag marks this as the last write, so the body is sent with its length.
                response.write(RestDb::jsonEnvelope(QJsonObject(), error, QString(), true, 0), true);
            } else {
                RestDb::writeJsonResponse(response, QJsonObject(), error, true, 0);
            }
            qWarning("%s", qUtf8Printable(tr(kLoginFailed).arg(Http::LogMessage::escapeControl(error))));
        }
    } else if (SecurityProfile *profile = session.profile()) {
        QJsonObject result;
        if (UserAccount *user = profile->user()) {
            result = userDetailToJson(*user);
            // The two filter flags default to false when no ServerData is given, so the client
            // sees filtering as off.
            result.insert(QStringLiteral("enable_scope_filter"), serverData ? serverData->enableScopeFilter() : false);
            result.insert(QStringLiteral("enable_user_route_filter"),
                          serverData ? serverData->enableUserRouteFilter() : false);
        }
        // Called before the envelope is built, so the token inserted into result is part of the
        // data object written below.
        setAuthToken(response, profile, result, session.id());
        QJsonObject envelope;
        envelope.insert(QStringLiteral("data"), result);
        envelope.insert(QStringLiteral("total_rows"), 1);
        RestDb::writeJsonResponse(response, envelope, QString(), false, 0);
        qInfo("%s", qUtf8Printable(tr(kLoginSucceeded).arg(Http::LogMessage::escapeControl(profile->displayName()))));
    } else {
        qWarning("%s", qUtf8Printable(tr(kNoProfile)));
    }
    // Reached on every branch after getConnection succeeded, including refusals, so the connection
    // goes back exactly once.
    m_dataBaseManager->release();
}

void AuthManagerLocal::setAuthToken(HttpResponse &response, SecurityProfile *profile, QJsonObject &result,
                                    const QByteArray &sessionId)
{
    // The login text is parsed as a UUID; text that is not in UUID form gives a null QUuid.
    // AuthToken::isValid then decides whether a token is issued.
    const AuthToken token(QUuid(profile ? profile->login() : QString()), sessionId);
    if (!token.isValid()) {
        qWarning("Invalid token data...");
        return;
    }
    const QByteArray text = token.toBase64();
    response.setHeader(QByteArrayLiteral("Auth-Token"), text);
    result.insert(QStringLiteral("auth_token"), QString::fromLatin1(text));
}

bool AuthManagerLocal::checkAuthorization(HttpRequest &request, HttpResponse &, ServerData *,
                                          UserSessionStore *store, bool updateAccess)
{
    if (!store)
        return false;
    // An empty id means the request carried no session cookie or token, so authorization fails
    // without touching the store.
    const QByteArray id = store->sessionId(request);
    if (id.isEmpty())
        return false;
    const SessionHandle session = store->getSessionById(id);
    // The access time is refreshed before the profile check, so it also changes for a session
    // without a profile.
    if (updateAccess)
        store->updateSession(session, request);
    // Only a session that has a logged-in profile counts as authorized; the route and method are
    // not examined.
    return session.profile() != nullptr;
}

void AuthManagerLocal::logout(HttpRequest &, HttpResponse &response, ServerData *serverData, SessionHandle &session,
                              UserSessionStore *store)
{
    // The display name is read before removal, because the handle may describe nothing once the
    // store drops it. The session is gone from the store even if the database connection then
    // fails.
    if (!session.isNull()) {
        const QString name = session.displayName();
        if (store)
            store->removeSession(session);
        QString error;
        if (!m_dataBaseManager || !m_dataBaseManager->getConnection(error)) {
            if (serverData)
                serverData->incDbConnectErrors();
            qCritical("%s", qUtf8Printable(tr(kLogoutDbError).arg(Http::LogMessage::escapeControl(error))));
            return;
        }
        qInfo("%s", qUtf8Printable(tr(kLogoutText).arg(Http::LogMessage::escapeControl(name))));
        m_dataBaseManager->release();
    }
    UserSessionStore::setClearSiteData(response);
    RestDb::writeJsonResponse(response, QJsonObject(), QString(), false, 0);
}

void AuthManagerLocal::readSessions(HttpRequest &request, HttpResponse &response, ServerData *,
                                    SessionHandle &session, UserSessionStore *store)
{
    QString host = QString::fromUtf8(request.getHeader(QByteArrayLiteral("host")));
    // Drops a port from the Host header, for example "srv.local:8080" becomes "srv.local". A host
    // without a colon is kept whole.
    host = host.left(host.indexOf(QLatin1Char(':')) < 0 ? host.size() : host.indexOf(QLatin1Char(':')));
    RestDb::RestArguments arguments(QStringLiteral("/api"), host);
    arguments.parse(request);

    // A caller without the access-control module sees only the sessions of
    // its own login; every id but the caller's own is masked.
    const SecurityProfile *caller = session.profile();
    // Module kAccessControlModule widens the list from the caller's own login to every stored
    // session. A session without a profile sees only sessions with its own login.
    const bool seesAll = caller && caller->hasModule(kAccessControlModule);
    const QString callerLogin = session.login();
    const QByteArray callerId = session.id();

    QList<Session *> records;
    const QList<SessionHandle> sessions = store ? store->sessions() : QList<SessionHandle>();
    for (const SessionHandle &stored : sessions) {
        const QString login = stored.login();
        if (!seesAll && login != callerLogin)
            continue;
        // Only the caller's own row carries its real id, converted to UUID form; every other row
        // gets maskedSessionId.
        const bool current = stored.id() == callerId;
        auto *record = new Session;
        record->setSesId(current ? Session::idToUuid(stored.id()) : maskedSessionId(stored.id()));
        // The store keeps times as milliseconds since the epoch; they are turned into QDateTime
        // for the record's date fields.
        record->setSesStartTime(QDateTime::fromMSecsSinceEpoch(stored.created()));
        record->setSesLastTime(QDateTime::fromMSecsSinceEpoch(stored.lastAccess()));
        record->setSesUser(stored.displayName());
        record->setSesUserName(stored.displayName());
        // The peer address is read from the stored session's "peer_address" value, so a session
        // that never got one shows an empty host.
        record->setSesHost(stored.value(QByteArrayLiteral("peer_address")).toString());
        record->setSesLastRoute(QString::fromUtf8(stored.value(QByteArrayLiteral("last_route")).toByteArray()));
        record->setSesCurrent(current);
        record->setSesLogin(login);
        records.append(record);
    }
    // The ListQuery inside takes ownership of every record allocated in the loop.
    writeSessionPage(response, arguments, records);
}

void AuthManagerLocal::removeSession(HttpRequest &, HttpResponse &response, ServerData *, SessionHandle &,
                                     UserSessionStore *)
{
    // Removal is refused for every caller, whatever the session or its modules. The refusal is
    // answered as an error envelope and logged.
    const QString error = tr(kRemoveRefused);
    RestDb::writeJsonResponse(response, QJsonObject(), error, true, 0);
    qWarning("%s", qUtf8Printable(tr(kRemoveLog).arg(error)));
}

} // namespace Axl::Server
