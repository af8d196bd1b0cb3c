/*
 * Implements the user-account requests on the shared REST helpers. Reads go through get, which
 * runs a GET, parses the envelope and returns the document. Writes go through sendUser, which
 * sends the account's JSON body to usr/user with the given method. The list readers then take the
 * data array and append one new heap object per element to the caller's list.
 */
#include "client/shell/restusers.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

#include "client/shell/exchangeforms.h"
#include "client/shell/restcall.h"
#include "client/shell/restreply.h"
#include "client/shell/resturl.h"
#include "client/shell/valuetext.h"

namespace Axl::Client {

using Axl::Accounts::ProgModule;
using Axl::Accounts::ProgModuleList;
using Axl::Accounts::UserAccount;

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("RestUsers", text);
}

// Kept untranslated here; get and sendUser pass them through tr, so each error starts with the
// operation that failed.
const char *const kUsersFailed = "Ошибка получения списка пользователей: ";
const char *const kUserFailed = "Ошибка получения данных пользователя: ";
const char *const kProgModulesFailed = "Ошибка получения списка программных модулей: ";
const char *const kCreateFailed = "Ошибка создания пользователя: ";
const char *const kUpdateFailed = "Ошибка изменения пользователя: ";
const char *const kDeleteFailed = "Ошибка удаления пользователя: ";

// timeoutMs defaults to no limit; only requestProgModules passes one.
bool get(const QString &route, QJsonDocument &document, QString &error, const char *prefix,
         int timeoutMs = kNoTimeout)
{
    QByteArray reply;
    if (!restExchange(RestMethod::Get, apiRequest(route), QByteArray(), reply, error, tr(prefix), timeoutMs))
        return false;
    document = parseReply(reply, error);
    return !document.isNull();
}

bool sendUser(RestMethod method, const UserAccount &account, QString &error, const char *prefix)
{
    QByteArray reply;
    if (!restExchange(method, apiRequest(QStringLiteral("usr/user")), wrapArguments(userToJson(account)),
                      reply, error, tr(prefix)))
        return false;
    // The reply is only checked for a clean envelope; its data is not used.
    return !parseReply(reply, error).isNull();
}

} // namespace

bool requestUsers(UserAccountList &list, QString &error)
{
    QJsonDocument document;
    QJsonArray data;
    if (!get(QStringLiteral("usr/users"), document, error, kUsersFailed) || !replyDataArray(document, data, error))
        return false;
    for (const QJsonValue &item : qAsConst(data)) {
        // unique_ptr frees a half-read account when userFromJson fails, so only fully read
        // accounts reach the list.
        auto account = std::make_unique<UserAccount>(false);
        if (!userFromJson(item.toObject(), *account, error))
            return false;
        list.append(account.release());
    }
    return true;
}

bool requestUser(const QString &login, UserAccount &account, QString &error)
{
    QJsonDocument document;
    QJsonObject data;
    // The login is encoded as one path segment: a login "a/b" becomes "a%2Fb" and cannot reach
    // another route.
    const QString route = QStringLiteral("usr/user/%1?format=detail").arg(apiPathSegment(login));
    // The chain stops at the first failing step, whose text is then in `error`.
    return get(route, document, error, kUserFailed) && replyDataObject(document, data, error)
           && userFromJson(data, account, error);
}

bool requestProgModules(ProgModuleList &list, QString &error, int timeoutMs)
{
    QJsonDocument document;
    QJsonArray data;
    if (!get(QStringLiteral("usr/progmodules"), document, error, kProgModulesFailed, timeoutMs)
        || !replyDataArray(document, data, error))
        return false;
    for (const QJsonValue &item : qAsConst(data)) {
        const QJsonObject object = item.toObject();
        // Each element is read as an object and becomes one new module; unlike the user list,
        // nothing fails once the array was found.
        list.append(new ProgModule(jsonToInt(object.value(QLatin1String("pmd_id"))),
                                   object.value(QLatin1String("pmd_name")).toString()));
    }
    return true;
}

bool requestCreateUser(const UserAccount &account, QString &error)
{
    return sendUser(RestMethod::Post, account, error, kCreateFailed);
}

bool requestUpdateUser(const UserAccount &account, QString &error)
{
    return sendUser(RestMethod::Put, account, error, kUpdateFailed);
}

bool requestDeleteUser(const UserAccount &account, QString &error)
{
    // DELETE also sends the whole account as its body.
    return sendUser(RestMethod::Delete, account, error, kDeleteFailed);
}

} // namespace Axl::Client
