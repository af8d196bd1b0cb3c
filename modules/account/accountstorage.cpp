/*
 * Reads and writes user accounts and their module rights for the request handlers. Each function
 * uses the request context's database and reports any failure as the context's error with a false
 * result. A user's rights are always rewritten whole: saveUserRights deletes all of the login's
 * rows and inserts each module once, and insertUser and updateUser call it after writing the user
 * row. deleteUser removes the rights before the user row, and notifyUserChanged publishes a
 * notification for the login. A failure midway returns at once without undoing the statements
 * already run.
 */
#include "modules/account/accountstorage.h"

#include "lib/module/requestcontext.h"
#include "lib/restdb/dbutils.h"
#include "lib/serverdata/serverdata.h"
#include "lib/serverdata/useraccount.h"

#include <QCoreApplication>

namespace Axl::Account {

using Module::RequestContext;
using RestDb::DbQuery;
using RestDb::DbUtils;

namespace {

// Translation context of the messages below, used by the local tr.
const char kContext[] = "AccountStorage";

const char kNotFound[] = "Учетная запись с логином [%1] не найдена.";
const char kModuleNotFound[] = "В справочниках не найден программный модуль с идентификатором [%1]";
const char kEmptyLogin[] = "Необходимо указать имя регистрации пользователя.";
const char kDeleteRightsPrefix[] = "При удалении доступных модулей пользователя обнаружена ошибка: ";
const char kInsertRightPrefix[] = "При подключении доступного модуля пользователю обнаружена ошибка: ";
const char kResetHashPrefix[] = "При сбросе пароля пользователя обнаружена ошибка: ";
const char kDeleteUserPrefix[] = "Ошибка удаления пользователя: ";

const QString kSelectUsers = QStringLiteral("select * from axl.users order by usr_login");
const QString kSelectUser = QStringLiteral("select * from axl.users where usr_login = :login");
const QString kSelectRights = QStringLiteral("select * from axl.user_rights where usr_login = :login");
const QString kInsertUser = QStringLiteral(
    "insert into axl.users (usr_login, usr_last_name, usr_first_name, usr_middle_name, usr_hash) "
    "values (:login, :last_name, :first_name, :middle_name, :hash)");
const QString kDeleteRights = QStringLiteral("delete from axl.user_rights where usr_login = :login");
const QString kInsertRight = QStringLiteral(
    "insert into axl.user_rights (usr_login, pmd_id) values (:login, :pmd_id)");
const QString kUpdateUser = QStringLiteral(
    "update axl.users set usr_last_name = :last_name, usr_first_name = :first_name, "
    "usr_middle_name = :middle_name where usr_login = :login");
const QString kUpdateHash = QStringLiteral("update axl.users set usr_hash = :hash where usr_login = :login");
const QString kDeleteUser = QStringLiteral("delete from axl.users where usr_login = :login");
// The payload form the session store reads: object "user_lock" ends every
// session of usr_login.
const QString kNotifyUser = QStringLiteral(
    "select pg_notify('user_notify', json_build_object('object', 'user_lock', "
    "'operation', 'update', 'usr_login', cast(:login as text))::text)");

// A free function takes the place of a class's tr, so the texts are looked up under kContext.
QString tr(const char *text)
{
    return QCoreApplication::translate(kContext, text);
}

// An empty text is stored as NULL.
QVariant textValue(const QString &text)
{
    // QVariant(QVariant::String) is a null string and binds as SQL NULL. With an empty login,
    // usr_login = :login compares with NULL and matches no row, so lookups find nothing and
    // deletes remove nothing.
    return text.isEmpty() ? QVariant(QVariant::String) : QVariant(text);
}

// Prepares `sql`, binds the login and runs it; the error goes to the context.
bool execForLogin(DbQuery &query, const QString &sql, const QString &login, RequestContext &context)
{
    // A failed prepare and a failed exec both end with the same error set on the context.
    QString error;
    if (DbUtils::prepare(query, sql, error)) {
        query.bindValue(QStringLiteral(":login"), textValue(login));
        if (DbUtils::exec(query, error))
            return true;
    }
    context.setError(error);
    return false;
}

bool failWithPrefix(RequestContext &context, const char *prefix)
{
    // Prepends to the error already in the context, so the message reads as the prefix followed by
    // the database text.
    context.prependError(tr(prefix));
    return false;
}

bool failNotFound(RequestContext &context, const QString &login)
{
    context.setError(tr(kNotFound).arg(login));
    return false;
}

} // namespace

bool loadUsers(QList<UserAccount *> &users, RequestContext &context)
{
    DbQuery query(context.database());
    // Forward only: each row is read once into a new account.
    query.setForwardOnly(true);
    QString error;
    if (!DbUtils::exec(kSelectUsers, query, error)) {
        context.setError(error);
        return false;
    }
    while (query.next()) {
        // Created here and appended after whatever the caller's list held; this function never
        // deletes them.
        auto *account = new UserAccount(false);
        Server::readUserAccount(*account, query);
        users.append(account);
    }
    return true;
}

bool loadUser(const QString &login, UserAccount &account, RequestContext &context)
{
    DbQuery query(context.database());
    if (!execForLogin(query, kSelectUser, login, context))
        return false;
    // A missing row for the login is an error here, not an empty result.
    if (!query.next())
        return failNotFound(context, login);
    Server::readUserAccount(account, query);
    // The account's fields are already filled if its rights then fail to load.
    return loadUserRights(account, context);
}

bool loadUserRights(UserAccount &account, RequestContext &context)
{
    DbQuery query(context.database());
    if (!execForLogin(query, kSelectRights, account.login(), context))
        return false;
    const Server::ServerData *serverData = context.serverData();
    while (query.next()) {
        const int id = DbUtils::toInt(query.value(QStringLiteral("pmd_id")));
        // Every pmd_id must name a known program module, and without server data none does.
        // Modules from earlier rows stay on the account when a later row fails.
        ProgModule *module = serverData ? serverData->progModules().value(id) : nullptr;
        if (!module) {
            context.setError(tr(kModuleNotFound).arg(id));
            return false;
        }
        account.addModule(module);
    }
    return true;
}

bool loadUserRightIds(const QString &login, QSet<int> &ids, RequestContext &context)
{
    DbQuery query(context.database());
    if (!execForLogin(query, kSelectRights, login, context))
        return false;
    while (query.next())
        ids.insert(DbUtils::toInt(query.value(QStringLiteral("pmd_id"))));
    return true;
}

bool insertUser(const UserAccount &account, RequestContext &context)
{
    // Only a login that is empty after trimming is refused; the login is then bound as given,
    // untrimmed.
    if (account.login().trimmed().isEmpty()) {
        context.setError(tr(kEmptyLogin));
        return false;
    }
    DbQuery query(context.database());
    QString error;
    if (DbUtils::prepare(query, kInsertUser, error)) {
        query.bindValue(QStringLiteral(":login"), account.login());
        query.bindValue(QStringLiteral(":last_name"), textValue(account.lastName()));
        query.bindValue(QStringLiteral(":first_name"), textValue(account.firstName()));
        query.bindValue(QStringLiteral(":middle_name"), textValue(account.middleName()));
        query.bindValue(QStringLiteral(":hash"), textValue(account.hash()));
        // The rights are written after the user row; if they fail, the row stays and the error is
        // the rights' one, without DbInsert.
        if (DbUtils::exec(query, error))
            return saveUserRights(account, context);
    }
    context.setError(error);
    context.setDbError(RequestContext::DbInsert);
    return false;
}

bool saveUserRights(const UserAccount &account, RequestContext &context)
{
    DbQuery removal(context.database());
    // Every right of the login is removed first, so on success the stored modules are exactly the
    // account's; a later insert failure leaves them partly written.
    if (!execForLogin(removal, kDeleteRights, account.login(), context))
        return failWithPrefix(context, kDeleteRightsPrefix);

    // Prepared once and executed for each module with new bindings.
    DbQuery query(context.database());
    QString error;
    if (!DbUtils::prepare(query, kInsertRight, error)) {
        context.setError(error);
        return failWithPrefix(context, kInsertRightPrefix);
    }
    QSet<int> written;
    // A null module is skipped and a repeated id is written once: modules 3, 5, 3 give two rows.
    for (const ProgModule *module : account.modules()) {
        if (!module || written.contains(module->id()))
            continue;
        query.bindValue(QStringLiteral(":login"), textValue(account.login()));
        query.bindValue(QStringLiteral(":pmd_id"), module->id());
        if (!DbUtils::exec(query, error)) {
            context.setError(error);
            return failWithPrefix(context, kInsertRightPrefix);
        }
        written.insert(module->id());
    }
    return true;
}

bool updateUser(const UserAccount &account, RequestContext &context)
{
    DbQuery query(context.database());
    QString error;
    // The hash is not part of this update; only resetUserHash writes it.
    if (DbUtils::prepare(query, kUpdateUser, error)) {
        query.bindValue(QStringLiteral(":login"), textValue(account.login()));
        query.bindValue(QStringLiteral(":last_name"), textValue(account.lastName()));
        query.bindValue(QStringLiteral(":first_name"), textValue(account.firstName()));
        query.bindValue(QStringLiteral(":middle_name"), textValue(account.middleName()));
        if (DbUtils::exec(query, error)) {
            // Rights of a login without row would stay behind as orphans or
            // fail on the foreign key; refuse before writing any.
            if (query.numRowsAffected() < 1)
                return failNotFound(context, account.login());
            return saveUserRights(account, context);
        }
    }
    context.setError(error);
    context.setDbError(RequestContext::DbUpdate);
    return false;
}

bool resetUserHash(const UserAccount &account, RequestContext &context)
{
    DbQuery query(context.database());
    QString error;
    if (DbUtils::prepare(query, kUpdateHash, error)) {
        query.bindValue(QStringLiteral(":login"), textValue(account.login()));
        query.bindValue(QStringLiteral(":hash"), textValue(account.hash()));
        if (DbUtils::exec(query, error)) {
            // No changed row means there is no such login; this error carries no prefix.
            if (query.numRowsAffected() < 1)
                return failNotFound(context, account.login());
            return true;
        }
    }
    context.setError(error);
    return failWithPrefix(context, kResetHashPrefix);
}

bool deleteUser(const UserAccount &account, RequestContext &context)
{
    DbQuery rights(context.database());
    // The rights go before the user row, so no right of the login is left once its row is gone.
    if (!execForLogin(rights, kDeleteRights, account.login(), context))
        return failWithPrefix(context, kDeleteRightsPrefix);
    DbQuery user(context.database());
    if (!execForLogin(user, kDeleteUser, account.login(), context))
        return failWithPrefix(context, kDeleteUserPrefix);
    // Deleted meanwhile by another request: nothing was removed here.
    if (user.numRowsAffected() < 1)
        return failNotFound(context, account.login());
    return true;
}

bool notifyUserChanged(const QString &login, RequestContext &context)
{
    DbQuery query(context.database());
    // Succeeds once the select has run; whether anything listens on user_notify is not checked.
    return execForLogin(query, kNotifyUser, login, context);
}

} // namespace Axl::Account
