/*
 * Runs the login and logout exchanges with the server and keeps the connection state in the shared
 * client session. runLoginLoop loads the saved settings, shows the login dialog and calls
 * serverLogin until a login succeeds, the dialog is cancelled, or three attempts fail. serverLogin
 * sends a hash of login and password, then stores the returned token and the user's data in the
 * session. loadProgModuleDirectory fills the module directory from the server, and serverLogout
 * ends the session. Each server call runs under a ServerCallGuard for its duration.
 */
#include "client/shell/login.h"

#include "client/shell/clientsession.h"
#include "client/shell/clientsettings.h"
#include "client/shell/messages.h"
#include "client/shell/progmoduledirectory.h"
#include "client/shell/restcall.h"
#include "client/shell/restreply.h"
#include "client/shell/resturl.h"
#include "client/shell/restusers.h"
#include "client/shell/servercallguard.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QSettings>

namespace Axl::Client {

namespace {

const char *const kLoginFailed = "Ошибка регистрации: ";
const char *const kLogoutFailed = "Ошибка отключения от сервера: ";
const char *const kAlreadyRunning = "Запрос уже выполняется.";
// Counts only failed server logins; cancelling the dialog ends the loop at once, whatever the
// attempt.
constexpr int kMaxAttempts = 3;
constexpr int kNoContent = 204;

QString text(const char *source)
{
    return QCoreApplication::translate("Login", source);
}

QString defaultServer()
{
    return QStringLiteral("localhost");
}

} // namespace

void loadLoginSettings(LoginParams &params)
{
    QSettings settings(clientOrganizationName(), clientApplicationName());
    params.login = settings.value(kLoginUserKey).toString();
    params.server = settings.value(kLoginServerKey, defaultServer()).toString();
    // A stored port that is not a number reads as 0.
    params.port = settings.value(kLoginPortKey, QStringLiteral("80")).toString().toInt(nullptr, 10);
}

void saveLoginSettings(const LoginParams &params)
{
    QSettings settings(clientOrganizationName(), clientApplicationName());
    settings.setValue(kLoginUserKey, params.login);
    settings.setValue(kLoginServerKey, params.server);
    settings.setValue(kLoginPortKey, params.port);
}

bool runLoginLoop()
{
    LoginParams params;
    loadLoginSettings(params);
    for (int attempt = 1;; ++attempt) {
        {
            // The dialog is scoped to one attempt, so it is gone before the network call and the
            // error box.
            LoginDialog dialog(mainWindow());
            if (!dialog.exec(params))
                return false;
        }
        QString error;
        const bool ok = serverLogin(params.login, params.password, params.server, params.port, error);
        // Cleared right after the call, so the plain password does not outlive the attempt.
        params.password.clear();
        if (ok) {
            saveLoginSettings(params);
            return true;
        }
        showCriticalTo(error, mainWindow());
        // With three attempts, a third failure returns false after its error box; a success on
        // attempt two saves the settings and returns true.
        if (attempt >= kMaxAttempts)
            return false;
    }
}

QByteArray buildLoginBody(const QString &login, const QString &password)
{
    // The two UTF-8 texts are joined with no separator before hashing, and the digest is sent as
    // lower-case hex.
    const QByteArray hash =
        QCryptographicHash::hash(login.toUtf8() + password.toUtf8(), QCryptographicHash::Sha256).toHex();
    QJsonObject arguments;
    arguments.insert(QStringLiteral("login"), login);
    arguments.insert(QStringLiteral("hash"), QString::fromLatin1(hash));
    QJsonObject body;
    body.insert(QStringLiteral("arguments"), arguments);
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

bool serverLogin(const QString &login, const QString &password, const QString &server, int port,
                 QString &error, int timeoutMs)
{
    ServerCallGuard call;
    const QNetworkRequest request(formatApiUrl(server, port, QStringLiteral("login")));
    QByteArray reply;
    QByteArray token;
    TransferInfo info;
    // A nonzero result means the transfer failed; the error text gets the login-failure prefix.
    if (httpPutLogin(request, buildLoginBody(login, password), reply, token, error, timeoutMs, &info) != 0) {
        error.prepend(text(kLoginFailed));
        return false;
    }
    ClientSession &session = clientSession();
    // The token is stored before the status check, so even a 204 reply leaves it in the session.
    session.setToken(token);
    // A 204 reply counts as a failed login and is reported with kAlreadyRunning.
    if (info.httpStatus == kNoContent) {
        error = text(kAlreadyRunning);
        return false;
    }

    // parseReply fills error and returns a null document when the reply cannot be used;
    // setConnected is then never reached.
    const QJsonDocument document = parseReply(reply, error);
    if (document.isNull())
        return false;
    const QJsonObject data = document.object().value(QStringLiteral("data")).toObject();

    session.setLogin(login);
    session.setUserName(data.value(QStringLiteral("usr_name")).toString());
    session.setServer(server);
    session.setPort(port);
    session.setProgModules(data.value(QStringLiteral("prog_modules")).toArray());
    session.setConnected();
    return true;
}

bool loadProgModuleDirectory(ProgModuleDirectory &directory, QString &error)
{
    // Emptied first, so after a failed load the directory is empty rather than stale.
    directory.clear();
    ServerCallGuard call;
    Axl::Accounts::ProgModuleList modules;
    const bool ok = requestProgModules(modules, error, kSessionCallTimeoutMs);
    if (!ok) {
        // On failure the modules fetched so far are deleted here; on success they are handed to
        // the directory instead.
        qDeleteAll(modules);
        return false;
    }
    for (Axl::Accounts::ProgModule *module : modules)
        directory.insert(module);
    return true;
}

bool serverLogout(QString &error, int timeoutMs)
{
    ClientSession &session = clientSession();
    // With no session there is nothing to end, so no request is sent.
    if (!session.isConnected())
        return true;
    ServerCallGuard call;
    QByteArray reply;
    if (!restExchange(RestMethod::Put, apiRequest(QStringLiteral("logout")), QByteArray(), reply, error,
                      text(kLogoutFailed), timeoutMs)) {
        return false;
    }
    // A refusal in the envelope is a failure too: the session stays.
    if (parseReply(reply, error).isNull())
        return false;
    session.setDisconnected();
    return true;
}

} // namespace Axl::Client
