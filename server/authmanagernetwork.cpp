/*
 * Forwards login, logout, the session list and session removal to a separate authentication server
 * over blocking HTTP calls, and keeps a local session for each login that server vouches for.
 * init() reads host and port from the authserver settings group and creates the client, so calls
 * made before a successful init() fail. Outgoing requests are built by url() and filled by the
 * copy helpers with the client's cookies, token and headers. They are sent through send(), which
 * copies the reply's cookies and content type back into the response. restoreSession() turns a
 * login reply into a local SecurityProfile whose modules are resolved through ServerData; when
 * that fails it drops the local session and asks the peer to log it out.
 */
#include "server/authmanagernetwork.h"

#include "lib/http/blockinghttpclient.h"
#include "lib/http/httpcookie.h"
#include "lib/http/httprequest.h"
#include "lib/http/httpresponse.h"
#include "lib/http/logmessage.h"
#include "lib/http/settingsgroup.h"
#include "lib/restdb/databasemanager.h"
#include "lib/restdb/jsonresponse.h"
#include "lib/serverdata/authtoken.h"
#include "lib/serverdata/passwordhash.h"
#include "lib/serverdata/securityprofile.h"
#include "lib/serverdata/serverdata.h"
#include "lib/serverdata/useraccount.h"
#include "lib/serverdata/usersessionstore.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QSet>
#include <QSettings>

namespace Axl::Server {

using Http::BlockingHttpReply;
using Http::HttpRequest;
using Http::HttpResponse;

namespace {

// Looks the text up under the "AuthManagerNetwork" context, falling back to the Russian source
// text.
QString tr(const char *text)
{
    return QCoreApplication::translate("AuthManagerNetwork", text);
}

// Fixed texts of authentication through another server.
const char *const kInitText = "Авторизация: через сервер %1:%2.";
const char *const kBadSettingsText =
    "В конфигурационном файле в секции [authserver] указаны недопустимые значения host[%1] и port[%2].";
const char *const kOpenDbText = "AuthManagerNetwork::restoreSession() openDb(): ";
const char *const kRestoreFailedText = "AuthManager::restoreSession() ошибка: %1";
const char *const kNoSessionIdText = "Сервер аутентификации не передал идентификатор сессии.";
const char *const kNoUserText = "Ответ сервера аутентификации не содержит данных пользователя.";
const char *const kModuleNotFoundText = "В справочниках не найден программный модуль с номером %1";
const char *const kCallFailedText = "AuthManagerNetwork: вызов сервера аутентификации %1 не выполнен: %2";
const char *const kLogoutFailedText = "AuthManagerNetwork: сервер аутентификации не принял выход сессии %1: %2";

const QString kGroup = QStringLiteral("authserver");
const QString kLoginPath = QStringLiteral("/api/login");
const QString kLogoutPath = QStringLiteral("/api/logout");
const QString kSessionPath = QStringLiteral("/api/session");
const QString kRemovePath = QStringLiteral("/api/session/delete");

// Headers that belong to one connection or describe this request's own
// framing; the outgoing call makes its own.
const QSet<QByteArray> kHopByHopHeaders = {
    "host", "connection", "keep-alive", "content-length", "transfer-encoding", "te",
    "trailer", "upgrade", "expect", "accept-encoding", "proxy-connection",
};

QString forLog(const QString &text)
{
    return Http::LogMessage::escapeControl(text);
}

// Control characters percent-encoded, so the text can travel as one header value.
QByteArray headerSafe(const QByteArray &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (const char c : text) {
        // Only bytes below 0x20 and DEL are encoded. For example, "a\nb" gives "a%0Ab": 10 prints
        // as "a", is padded to "0a" and upper-cased.
        const auto u = uchar(c);
        if (u < 0x20 || u == 0x7f)
            out += '%' + QByteArray::number(u, 16).rightJustified(2, '0').toUpper();
        else
            out += c;
    }
    return out;
}

// The socket peer of the client; an IPv4 client of a dual-stack socket as IPv4.
QByteArray peerText(const HttpRequest &request)
{
    const QHostAddress peer = request.getPeerAddress();
    bool isV4 = false;
    const quint32 v4 = peer.toIPv4Address(&isV4);
    return (isV4 ? QHostAddress(v4).toString() : peer.toString()).toLatin1();
}

// The request's parameters as a query string, every name and value
// percent-encoded again, so a decoded "&", "=" or "#" stays inside its value.
QByteArray encodedQuery(const HttpRequest &request)
{
    QByteArray query;
    const QList<QPair<QByteArray, QByteArray>> parameters = request.getParameterList();
    for (const auto &parameter : parameters) {
        if (!query.isEmpty())
            query += '&';
        // For example, a parameter "q" with the decoded value "a&b" is written as "q=a%26b". A
        // parameter with an empty value is written as its bare name, without "=".
        query += QUrl::toPercentEncoding(QString::fromUtf8(parameter.first));
        if (!parameter.second.isEmpty())
            query += '=' + QUrl::toPercentEncoding(QString::fromUtf8(parameter.second));
    }
    return query;
}

void addUpdateHeaders(HttpRequest &request, QNetworkRequest &outgoing)
{
    // Asks the peer to refresh the session's last access and route. The path goes through
    // headerSafe so that a control character cannot end the header value.
    outgoing.setRawHeader(QByteArrayLiteral("updatelastaccess"), QByteArrayLiteral("true"));
    outgoing.setRawHeader(QByteArrayLiteral("updatelastaccesspath"), headerSafe(request.getPath()));
}

// True for a reply envelope that reports a failure (a non-zero error_code).
bool isFailureEnvelope(const QByteArray &body)
{
    // A body that is not JSON, or that has no status.error_code, parses to an empty value and
    // counts as success.
    const QJsonObject envelope = QJsonDocument::fromJson(body).object();
    const QJsonValue code = envelope.value(QStringLiteral("status")).toObject().value(QStringLiteral("error_code"));
    if (code.isUndefined() || code.isNull())
        return false;
    // Traced cases: 0, "0", "" and false are success; 5, "E1" and true are failures. An object or
    // array in error_code also counts as a failure.
    if (code.isDouble())
        return code.toDouble() != 0;
    if (code.isString())
        return !code.toString().isEmpty() && code.toString() != QLatin1String("0");
    return code.isBool() ? code.toBool() : true;
}

// The profile of the user the authentication server's login reply names,
// its program modules resolved through this server's dictionary.
std::unique_ptr<SecurityProfile> profileFromLoginReply(const QByteArray &loginReply, ServerData *serverData,
                                                       QString &error)
{
    // A reply without a data object yields an empty login and so the "no user" error. The same
    // happens when an empty reply is passed in.
    const QJsonObject data =
        QJsonDocument::fromJson(loginReply).object().value(QStringLiteral("data")).toObject();
    const QString login = data.value(QStringLiteral("usr_login")).toString();
    if (login.isEmpty()) {
        error = tr(kNoUserText);
        return nullptr;
    }
    auto account = std::make_unique<UserAccount>(true);
    account->setLogin(login);
    account->setLastName(data.value(QStringLiteral("usr_last_name")).toString());
    account->setFirstName(data.value(QStringLiteral("usr_first_name")).toString());
    account->setMiddleName(data.value(QStringLiteral("usr_middle_name")).toString());
    const QJsonArray modules = data.value(QStringLiteral("prog_modules")).toArray();
    for (const QJsonValue &value : modules) {
        const QJsonValue idValue = value.toObject().value(QStringLiteral("pmd_id"));
        // Each module id must be a JSON number that names a module known to ServerData. A single
        // unknown or non-numeric id fails the whole profile and the error names that id.
        const int id = idValue.toInt(-1);
        ProgModule *module = serverData && idValue.isDouble() ? serverData->progModules().value(id) : nullptr;
        if (!module) {
            error = tr(kModuleNotFoundText).arg(idValue.isDouble() ? QString::number(id) : idValue.toVariant().toString());
            return nullptr;
        }
        account->addModule(module);
    }
    auto profile = std::make_unique<SecurityProfile>();
    // release() stops the unique_ptr from deleting the account; from here the profile holds the
    // pointer.
    profile->setUser(account.release());
    profile->setRouteFilter(serverData ? serverData->enableUserRouteFilter() : false);
    return profile;
}

} // namespace

AuthManagerNetwork::AuthManagerNetwork(QSettings *settings, RestDb::DataBaseManager *dataBaseManager)
    : AuthManagerBase(settings, dataBaseManager)
{
}

AuthManagerNetwork::~AuthManagerNetwork() = default;

bool AuthManagerNetwork::init(QString &error)
{
    QString hostText;
    QString portText;
    // The group and its keys are matched without regard to case. endGroup runs only when the group
    // was opened.
    if (m_settings && Http::beginGroupIgnoreCase(*m_settings, kGroup)) {
        hostText = Http::valueIgnoreCase(*m_settings, QStringLiteral("host")).toString();
        portText = Http::valueIgnoreCase(*m_settings, QStringLiteral("port")).toString();
        m_settings->endGroup();
    }
    bool ok = false;
    // Surrounding spaces are trimmed, so " 8080 " is accepted. Text that is not a decimal number
    // becomes 0 and is refused like an empty host; only ports 1 to 65534 pass.
    int port = portText.trimmed().toInt(&ok, 10);
    if (!ok)
        port = 0;
    if (hostText.isEmpty() || port < 1 || port > 65534) {
        error = tr(kBadSettingsText).arg(hostText, portText);
        return false;
    }
    m_host = hostText;
    m_port = port;
    // The client is created once; a repeated init() changes host and port but keeps the existing
    // client.
    if (!m_client)
        m_client = std::make_unique<Http::BlockingHttpClient>(QStringLiteral("AuthServerClient"));
    qDebug("%s", qUtf8Printable(tr(kInitText).arg(m_host).arg(m_port)));
    return true;
}

QUrl AuthManagerNetwork::url(const QString &path, const QByteArray &query) const
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(m_host);
    url.setPort(m_port);
    url.setPath(path);
    if (!query.isEmpty())
        url.setQuery(QString::fromLatin1(query), QUrl::TolerantMode);
    return url;
}

// ---------------------------------------------------------------- copying

void AuthManagerNetwork::copyAuthToken(HttpRequest &request, QNetworkRequest &outgoing)
{
    // The token is copied only when present, so a request without one sends no Auth-Token header
    // at all.
    const QByteArray token = request.getHeader(QByteArrayLiteral("auth-token"));
    if (!token.isEmpty())
        outgoing.setRawHeader(QByteArrayLiteral("Auth-Token"), token);
}

void AuthManagerNetwork::copyCookies(HttpRequest &request, QNetworkRequest &outgoing)
{
    const QMap<QByteArray, QByteArray> cookies = request.getCookieMap();
    if (cookies.isEmpty())
        return;
    QList<QByteArray> pairs;
    for (auto it = cookies.cbegin(); it != cookies.cend(); ++it)
        pairs.append(it.key() + '=' + it.value());
    outgoing.setRawHeader(QByteArrayLiteral("Cookie"), pairs.join("; "));
}

void AuthManagerNetwork::copyHeaders(HttpRequest &request, QNetworkRequest &outgoing)
{
    const QMultiMap<QByteArray, QByteArray> headers = request.getHeaderMap();
    // Each header name is set once. Forwarded is skipped here because it is rebuilt below with
    // this hop added.
    for (const QByteArray &name : headers.uniqueKeys()) {
        if (kHopByHopHeaders.contains(name) || name == "forwarded")
            continue;
        outgoing.setRawHeader(name, request.getHeader(name));
    }
    const QByteArray own = request.getHeaders(QByteArrayLiteral("forwarded")).join(", ");
    if (own.isEmpty()) {
        outgoing.setRawHeader(QByteArrayLiteral("forwarded"),
                              "host=" + request.getForwardedHost() + ";for=" + peerText(request)
                                  + ";proto=" + request.getForwardedProto());
    } else {
        // This hop as this server saw it, after the client's own elements.
        outgoing.setRawHeader(QByteArrayLiteral("forwarded"),
                              own + ", host=" + request.getHeader(QByteArrayLiteral("host")) + ";for="
                                  + peerText(request));
    }
}

void AuthManagerNetwork::copyReplyHeaders(const BlockingHttpReply &reply, HttpResponse &response)
{
    const QByteArray setCookie = reply.header(QByteArrayLiteral("Set-Cookie"));
    // The reply header is split at newlines and each line is parsed as one cookie. Blank lines and
    // cookies without a name are not copied.
    for (const QByteArray &line : setCookie.split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        const Http::HttpCookie cookie(line.trimmed());
        if (!cookie.getName().isEmpty())
            response.setCookie(cookie);
    }
    if (reply.hasHeader(QByteArrayLiteral("Content-Type")))
        response.setHeader(QByteArrayLiteral("Content-Type"), reply.header(QByteArrayLiteral("Content-Type")));
}

// ---------------------------------------------------------------- calls

int AuthManagerNetwork::send(const QByteArray &method, HttpRequest &, QNetworkRequest &outgoing,
                             HttpResponse &response, const QByteArray &requestBody, QByteArray &body,
                             QByteArray &token)
{
    // Without a client (init() not run or failed) the call fails with ProtocolUnknownError, which
    // answerFailure turns into an internal error.
    if (!m_client) {
        qWarning("%s", qUtf8Printable(tr(kCallFailedText).arg(QString::fromLatin1(method), tr("не настроен"))));
        return QNetworkReply::ProtocolUnknownError;
    }
    const BlockingHttpReply reply = m_client->send(method, outgoing, requestBody, m_timeoutMs);
    // The returned QNetworkReply code is non-zero on failure; callers treat 0 as success. body and
    // token are filled only on success.
    if (!reply.ok()) {
        qWarning("%s", qUtf8Printable(tr(kCallFailedText)
                                          .arg(QString::fromLatin1(method) + QLatin1Char(' ') + outgoing.url().path(),
                                               forLog(reply.errorText))));
        return reply.error;
    }
    copyReplyHeaders(reply, response);
    body = reply.body;
    token = reply.header(QByteArrayLiteral("Auth-Token"));
    return 0;
}

int AuthManagerNetwork::get(HttpRequest &request, QNetworkRequest &outgoing, HttpResponse &response,
                            QByteArray &body, QByteArray &token)
{
    // A GET forwards only the cookies and the auth token, and none of the other request headers.
    copyCookies(request, outgoing);
    copyAuthToken(request, outgoing);
    return send(QByteArrayLiteral("GET"), request, outgoing, response, QByteArray(), body, token);
}

int AuthManagerNetwork::put(HttpRequest &request, QNetworkRequest &outgoing, HttpResponse &response,
                            QByteArray &body, QByteArray &token)
{
    // A PUT forwards every non-hop header, which also carries an Auth-Token the client sent, plus
    // the cookies and the request body.
    copyHeaders(request, outgoing);
    copyCookies(request, outgoing);
    return send(QByteArrayLiteral("PUT"), request, outgoing, response, request.getBody(), body, token);
}

void AuthManagerNetwork::answerFailure(int error, HttpResponse &response, ServerData *serverData) const
{
    // Only these two peer statuses are passed on as their own kinds of answer. Every other
    // failure, including a timeout, becomes an internal error and is counted as an authentication
    // server error.
    if (error == QNetworkReply::OperationNotImplementedError) // the server answered 501
        RestDb::setResponseAuthorizationRequired(response);
    else if (error == QNetworkReply::ProtocolInvalidOperationError) // it answered 400
        RestDb::setResponseBadRequest(response);
    else
        RestDb::setResponseInternalError(response);
    if (serverData)
        serverData->incAuthServerErrors();
}

// ---------------------------------------------------------------- sessions

bool AuthManagerNetwork::restoreSession(const QByteArray &id, HttpRequest &request, HttpResponse &response,
                                        ServerData *serverData, UserSessionStore *store, bool writeFailure,
                                        const QByteArray &loginReply, const QByteArray &token)
{
    QString error;
    std::unique_ptr<SecurityProfile> profile;
    // The steps run in order: missing id or store, then a database check (the connection is only
    // taken and handed back), then the profile. The first failure leaves its text in error and no
    // profile.
    if (id.isEmpty() || !store) {
        error = tr(kNoSessionIdText);
    } else if (!m_dataBaseManager || !m_dataBaseManager->getConnection(error)) {
        if (serverData)
            serverData->incDbConnectErrors();
        error = tr(kOpenDbText) + error;
    } else {
        m_dataBaseManager->release();
        profile = profileFromLoginReply(loginReply, serverData, error);
    }

    if (profile) {
        // The session is stored under the id the peer issued, with the client address that
        // readSessions later shows.
        SessionHandle session = store->addSession(id);
        session.setValue(QByteArrayLiteral("peer_address"), request.getForwardedFor());
        session.setProfile(profile.release());
        // Sessions vouched for by the authentication server end after the
        // same idle time as local ones.
        store->setExpiryEnabled(true);
        return true;
    }

    // On failure the local session with this id is dropped and the peer is asked to log it out, so
    // neither side keeps a session without a profile.
    if (store && !id.isEmpty())
        store->removeSession(store->getSessionById(id));
    // The failure is answered only when writeFailure is set; relaySessionAnswer passes false and
    // writes its own internal error.
    if (writeFailure) {
        UserSessionStore::setClearSiteData(response);
        RestDb::writeJsonResponse(response, QJsonObject(), error, true, 0);
    }
    qCritical("%s", qUtf8Printable(tr(kRestoreFailedText).arg(forLog(error))));
    if (!id.isEmpty())
        forwardLogout(id, token, store);
    return false;
}

void AuthManagerNetwork::forwardLogout(const QByteArray &id, const QByteArray &token, UserSessionStore *store)
{
    if (!m_client)
        return;
    QNetworkRequest outgoing(url(kLogoutPath));
    // The session cookie is sent under the store's cookie name, or "sessionid" when no store is
    // given.
    const QByteArray cookieName = store ? store->cookieName() : QByteArrayLiteral("sessionid");
    outgoing.setRawHeader(QByteArrayLiteral("Cookie"), cookieName + '=' + id);
    if (!token.isEmpty())
        outgoing.setRawHeader(QByteArrayLiteral("Auth-Token"), token);
    const BlockingHttpReply reply = m_client->send(QByteArrayLiteral("PUT"), outgoing, QByteArray(), m_timeoutMs);
    // A failed logout call is only logged, with the id reduced to a digest so the log does not
    // hold a usable session id.
    if (!reply.ok())
        qWarning("%s", qUtf8Printable(tr(kLogoutFailedText)
                                          .arg(QString::fromLatin1(PasswordHash::logDigest(id)), forLog(reply.errorText))));
}

bool AuthManagerNetwork::checkAuthorization(HttpRequest &request, HttpResponse &, ServerData *,
                                            UserSessionStore *store, bool updateAccess)
{
    // Only the local store is consulted; the peer is not asked, so only sessions that were
    // restored here can pass.
    if (!store)
        return false;
    const QByteArray id = store->sessionId(request);
    if (id.isEmpty())
        return false;
    const SessionHandle session = store->getSessionById(id);
    if (updateAccess)
        store->updateSession(session, request);
    return session.profile() != nullptr;
}

void AuthManagerNetwork::login(HttpRequest &request, HttpResponse &response, ServerData *serverData,
                               SessionHandle &, UserSessionStore *store)
{
    QNetworkRequest outgoing(url(kLoginPath));
    QByteArray body;
    QByteArray token;
    // The client's login request is sent as a PUT with its headers, cookies and body.
    const int error = put(request, outgoing, response, body, token);
    if (error != 0) {
        answerFailure(error, response, serverData);
        return;
    }
    if (isFailureEnvelope(body)) {
        // The authentication server refused the login: its answer goes back as it is.
        UserSessionStore::setClearSiteData(response);
        // A refused login passes the peer's answer through unchanged, after clearing the client's
        // site data.
        response.write(body);
        return;
    }
    // The session id is taken from the Set-Cookie that send() copied into the response from the
    // peer's reply.
    QByteArray id = store ? store->sessionIdFromResponse(response) : QByteArray();
    if (id.isEmpty() && !token.isEmpty()) {
        // The login ran on a session the client already had there: no new cookie.
        QString tokenError;
        // A token that fails to parse gives an empty id, and restoreSession then fails with the
        // "no session id" error.
        id = AuthToken::parse(token, tokenError).sessId();
    }
    if (!restoreSession(id, request, response, serverData, store, true, body, token))
        return;
    // The peer's token is passed on so the client can use it with this server.
    if (!token.isEmpty())
        response.setHeader(QByteArrayLiteral("Auth-Token"), token);
    response.write(body);
}

void AuthManagerNetwork::logout(HttpRequest &request, HttpResponse &response, ServerData *serverData,
                                SessionHandle &session, UserSessionStore *store)
{
    // The local session is removed before the call, so it is gone even when the peer cannot be
    // reached.
    if (store && !session.isNull())
        store->removeSession(session);
    QNetworkRequest outgoing(url(kLogoutPath));
    addUpdateHeaders(request, outgoing);
    QByteArray body;
    QByteArray token;
    const int error = put(request, outgoing, response, body, token);
    if (error != 0) {
        answerFailure(error, response, serverData);
        return;
    }
    UserSessionStore::setClearSiteData(response);
    response.write(body);
}

void AuthManagerNetwork::readSessions(HttpRequest &request, HttpResponse &response, ServerData *serverData,
                                      SessionHandle &, UserSessionStore *store)
{
    // The parameters are re-encoded with encodedQuery before they go into the peer's URL.
    QNetworkRequest outgoing(url(kSessionPath, encodedQuery(request)));
    addUpdateHeaders(request, outgoing);
    QByteArray body;
    QByteArray token;
    const int error = get(request, outgoing, response, body, token);
    relaySessionAnswer(error, body, token, request, response, serverData, store);
}

void AuthManagerNetwork::relaySessionAnswer(int error, const QByteArray &body, const QByteArray &token,
                                            HttpRequest &request, HttpResponse &response,
                                            ServerData *serverData, UserSessionStore *store)
{
    if (error != 0) {
        answerFailure(error, response, serverData);
        return;
    }
    // A session the peer knows but this server does not is restored first.
    const QByteArray id = store ? store->sessionId(request) : QByteArray();
    // A restore runs only for a successful answer whose session is missing here. A failure
    // envelope, or a session already known here, is relayed as it is.
    if (!isFailureEnvelope(body) && (!store || store->getSessionById(id).isNull())
        && !restoreSession(id, request, response, serverData, store, false, QByteArray(), token)) {
        // When the restore fails, an internal error is answered in place of the peer's body.
        RestDb::setResponseInternalError(response);
        return;
    }
    response.write(body);
}

void AuthManagerNetwork::removeSession(HttpRequest &request, HttpResponse &response, ServerData *serverData,
                                       SessionHandle &, UserSessionStore *store)
{
    QNetworkRequest outgoing(url(kRemovePath));
    addUpdateHeaders(request, outgoing);
    copyHeaders(request, outgoing);
    copyCookies(request, outgoing);
    QByteArray body;
    QByteArray token;
    // Removal goes out as a DELETE that carries the request body, the non-hop headers and the
    // cookies.
    const int error = send(QByteArrayLiteral("DELETE"), request, outgoing, response, request.getBody(), body, token);
    relaySessionAnswer(error, body, token, request, response, serverData, store);
}

} // namespace Axl::Server
