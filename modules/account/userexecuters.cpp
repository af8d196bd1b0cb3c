/*
 * The JSON executers of the account routes, with their column tables and helpers. Readers list
 * program modules, the current user, all users or one user, and the map settings; list readers
 * fill an in-memory ListQuery, let it apply the request's list arguments, and set "data" and
 * "total_rows". Writers parse the body with userFromArguments and derive the stored password form
 * with storedHash before any transaction is opened. They then run the storage calls inside a
 * TransactionScope and answer by reloading the user. Every failure sets the context's error text
 * and returns false.
 */
#include "modules/account/userexecuters.h"

#include "lib/module/requestcontext.h"
#include "lib/restdb/databasemanager.h"
#include "lib/restdb/dbutils.h"
#include "lib/restdb/restarguments.h"
#include "lib/serverdata/derivationgate.h"
#include "lib/serverdata/passwordhash.h"
#include "lib/serverdata/progmodule.h"
#include "lib/serverdata/securityprofile.h"
#include "lib/serverdata/serverdata.h"
#include "lib/serverdata/useraccount.h"
#include "modules/account/accountstorage.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QJsonValue>
#include <QSet>

#include <algorithm>

namespace Axl::Account {

using Module::RequestContext;
using Module::TransactionScope;

// Outside the anonymous namespace because the header declares it extern; the updater and remover
// compare logins to it exactly, case included.
const char kAdminLogin[] = "admin";

namespace {

// The same translation context as the handler's route texts.
const char kContext[] = "UserHandler";

// Operation names, logged with the result when a request ends.
const char kOpProgModules[] = "Получение списка программных модулей";
const char kOpCurrentUser[] = "Получение данных текущего пользователя";
const char kOpUserList[] = "Получение списка пользователей";
const char kOpUser[] = "Получение пользователя по идентификатору";
const char kOpCreate[] = "Создание пользователя";
const char kOpUpdate[] = "Изменение информации пользователя";
const char kOpRemove[] = "Удаление пользователя";

// Answers.
const char kNoArguments[] = "Не настроен контекст запроса клиента. Не найдены URL данные.";
const char kBadArguments[] = "Неправильные аргументы запроса";
const char kModuleNotFound[] = "В справочниках не найден программный модуль с идентификатором [%1]";
const char kBadLogin[] = "Недопустимое значение логина пользователя.";
const char kBadHash[] = "Недопустимое значение пароля пользователя.";
const char kDbConnectError[] = "Ошибка подключения к базе данных.";
const char kNoDeleteLogin[] = "Для удаления пользователя необходимо указать его логин [usr_login].";
const char kSelfDelete[] = "Запрещено удаление собственной учетной записи.";
const char kAdminDelete[] = "Запрещено удаление учетной записи администратора [admin].";
const char kAdminAccess[] = "Пользователю нельзя отключить управление доступом.";

// Looks up the literal's translation under kContext; without one installed, Qt returns the literal
// itself.
QString tr(const char *text)
{
    return QCoreApplication::translate(kContext, text);
}

// Sets the translated text as the request's error and returns false, so an executer can end with
// return fail(...).
bool fail(RequestContext &context, const char *text)
{
    context.setError(tr(text));
    return false;
}

// A member that is missing or not a string reads as an empty string.
QString textMember(const QJsonObject &object, const char *name)
{
    return object.value(QLatin1String(name)).toString();
}

void setReply(QJsonObject &result, const QJsonValue &data, int totalRows)
{
    result.insert(QStringLiteral("data"), data);
    result.insert(QStringLiteral("total_rows"), totalRows);
}

// True when `hash` is what a client sends for `login` with an empty
// password: the SHA-256 of the login alone.
bool isEmptyPasswordHash(const QString &login, const QString &hash)
{
    // toHex yields lower-case hexadecimal, so the comparison is exact: only the lower-case SHA-256
    // of the UTF-8 login counts as an empty password.
    return hash == QString::fromLatin1(QCryptographicHash::hash(login.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// The stored form of the account's received hash; empty, with the error
// set, when the hash is not 64 lower-case hexadecimal characters, stands
// for an empty password, or could not be derived (the busy answer: no
// waiting place for a derivation slot, or none came free in time). The
// slots are the server's, shared with the logins. Without one free at once,
// the thread's connection goes back while this waits for one. Called before
// any transaction is opened.
QString storedHash(const UserAccount &account, int iterations, RequestContext &context)
{
    const QString received = account.hash();
    if (!Server::PasswordHash::isReceivedHash(received) || isEmptyPasswordHash(account.login(), received)) {
        context.setError(tr(kBadHash));
        return QString();
    }
    // released marks that the connection was handed back and must be checked again; notRun marks
    // that no derivation ran, which picks the busy answer instead of the bad-hash one.
    bool released = false;
    bool notRun = false;
    QString stored;
    {
        const Server::ServerData *serverData = context.serverData();
        // The slot lives only to the end of this block, so it is free again before the connection
        // is checked below.
        Server::DerivationGate::Slot slot(serverData ? serverData->derivationGate() : nullptr);
        if (!slot.isHeld()) {
            if (RestDb::DataBaseManager *manager = context.dbManager())
                manager->release();
            released = true;
            // The waiting places are shared out by the address the
            // connection comes from, as for logins: a forwarded one is the
            // client's own word and, changed with every request, would take
            // every place.
            const QString client = Server::DerivationGate::clientKey(context.peerAddress());
            notRun = slot.wait(client) != Server::DerivationGate::Wait::Held;
        }
        // makeStored can report through notRun that it did not run, which also leads to the busy
        // answer.
        if (!notRun)
            stored = Server::PasswordHash::makeStored(received, iterations, &notRun);
    }
    // Both failures end here: notRun gives the busy text; otherwise the derivation refused the
    // hash.
    if (stored.isEmpty()) {
        context.setError(notRun ? Server::PasswordHash::busyText() : tr(kBadHash));
        return QString();
    }
    // Only after a release: the connection is checked again before the caller opens a transaction
    // on it, and the reason goes to the error detail.
    if (released && !context.checkConnection(context.errorDetail())) {
        context.setError(tr(kDbConnectError));
        return QString();
    }
    return stored;
}

// A set, so the updater's comparison of old and new rights ignores order and duplicates.
QSet<int> moduleIds(const UserAccount &account)
{
    QSet<int> ids;
    for (const ProgModule *module : account.modules())
        ids.insert(module->id());
    return ids;
}

} // namespace

// ---------------------------------------------------------------- column tables

RestDb::ListColumnTable progModuleFieldNames()
{
    // The column numbers match the switch in progModuleFieldValue; any other column gives a null
    // QVariant.
    return {{0, QStringLiteral("pmd_id")}, {1, QStringLiteral("pmd_name")}};
}

QVariant progModuleFieldValue(const ProgModule *module, int column)
{
    if (!module)
        return QVariant();
    switch (column) {
    case 0: return module->id();
    case 1: return module->name();
    default: return QVariant();
    }
}

// Column 4 is the account's fullName(), not a stored column.
RestDb::ListColumnTable userFieldNames()
{
    return {{0, QStringLiteral("usr_login")},
            {1, QStringLiteral("usr_last_name")},
            {2, QStringLiteral("usr_first_name")},
            {3, QStringLiteral("usr_middle_name")},
            {4, QStringLiteral("usr_name")}};
}

QVariant userFieldValue(const UserAccount *user, int column)
{
    if (!user)
        return QVariant();
    switch (column) {
    case 0: return user->login();
    case 1: return user->lastName();
    case 2: return user->firstName();
    case 3: return user->middleName();
    case 4: return user->fullName();
    default: return QVariant();
    }
}

QJsonArray progModulePageToJson(const RestDb::ListQuery<ProgModule> &query)
{
    QJsonArray page;
    // Only the current page's rows are turned into JSON; the caller takes the row count from the
    // query.
    const QList<ProgModule *> rows = query.pageRows();
    for (const ProgModule *module : rows)
        page.append(Server::progModuleToJson(*module));
    return page;
}

QJsonArray userPageToJson(const RestDb::ListQuery<UserAccount> &query, int format)
{
    QJsonArray page;
    const QList<UserAccount *> rows = query.pageRows();
    for (const UserAccount *user : rows)
        page.append(Server::userToJson(*user, format));
    return page;
}

// ---------------------------------------------------------------- helpers

bool userFromArguments(const QJsonObject &arguments, UserAccount &account,
                       const Server::ServerData *serverData, QString &error)
{
    // Every field is overwritten, so a member the body lacks leaves it empty; an empty usr_hash is
    // what the updater reads as keeping the password.
    account.setLogin(textMember(arguments, "usr_login"));
    account.setHash(textMember(arguments, "usr_hash"));
    account.setLastName(textMember(arguments, "usr_last_name"));
    account.setFirstName(textMember(arguments, "usr_first_name"));
    account.setMiddleName(textMember(arguments, "usr_middle_name"));

    const QJsonValue modules = arguments.value(QStringLiteral("prog_modules"));
    // Without a "prog_modules" array the read succeeds and leaves the modules untouched.
    if (!modules.isArray())
        return true;
    const QJsonArray list = modules.toArray();
    for (const QJsonValue &element : list) {
        const int id = RestDb::DbUtils::toInt(element.toObject().value(QStringLiteral("pmd_id")));
        ProgModule *module = serverData ? serverData->progModules().value(id) : nullptr;
        // The first unknown id stops the read; modules added before it remain in the account, and
        // every caller drops the account on failure.
        if (!module) {
            error = tr(kModuleNotFound).arg(id);
            return false;
        }
        // A repeated id is added once: [{"pmd_id": 4}, {"pmd_id": 4}] gives one module.
        if (!account.hasModuleId(id))
            account.addModule(module);
    }
    return true;
}

bool replyUser(const QString &login, QJsonObject &result, RequestContext &context)
{
    UserAccount account(false);
    // loadUser sets the error, "not found" included, so this returns without one of its own.
    if (!loadUser(login, account, context))
        return false;
    setReply(result, Server::userToJson(account, context.format()), 1);
    return true;
}

// ---------------------------------------------------------------- readers

bool ProgModulesReader::executeJson(RequestContext &context, const QJsonDocument &,
                                    QJsonObject &result)
{
    context.setOperationName(tr(kOpProgModules));
    const RestDb::RestArguments *arguments = context.arguments();
    if (!arguments)
        return fail(context, kNoArguments);

    // The dictionary is a hash: without an order asked for, list by id.
    QList<ProgModule *> rows;
    // Without server data the list stays empty and the answer has no rows.
    if (const Server::ServerData *serverData = context.serverData())
        rows = serverData->progModules().values();
    // A hash gives its values in no fixed order; sorting by id makes the default order repeatable.
    std::sort(rows.begin(), rows.end(),
              [](const ProgModule *a, const ProgModule *b) { return a->id() < b->id(); });

    RestDb::ListQuery<ProgModule> query(progModuleFieldNames(), &progModuleFieldValue);
    query.setRows(rows);
    QString error;
    if (!query.applyArguments(*arguments, {}, Server::progModuleDescription(), error)) {
        context.setError(error);
        return false;
    }
    setReply(result, progModulePageToJson(query), query.rowCount());
    return true;
}

bool CurrenUserReader::executeJson(RequestContext &context, const QJsonDocument &,
                                   QJsonObject &result)
{
    context.setOperationName(tr(kOpCurrentUser));
    QJsonObject data;
    // Without a security profile the answer is an empty object; with a profile but no user,
    // usr_login is null.
    if (const Server::SecurityProfile *profile = context.securityProfile()) {
        if (const UserAccount *user = profile->user()) {
            data = Server::userDetailToJson(*user);
            const Server::ServerData *serverData = context.serverData();
            // Both filter flags read false when there is no server data.
            data.insert(QStringLiteral("enable_user_route_filter"),
                        serverData && serverData->enableUserRouteFilter());
            data.insert(QStringLiteral("enable_scope_filter"),
                        serverData && serverData->enableScopeFilter());
        } else {
            data.insert(QStringLiteral("usr_login"), QJsonValue::Null);
        }
    }
    setReply(result, data, 1);
    return true;
}

bool UserListReader::executeJson(RequestContext &context, const QJsonDocument &,
                                 QJsonObject &result)
{
    context.setOperationName(tr(kOpUserList));
    RestDb::ListQuery<UserAccount> query(userFieldNames(), &userFieldValue);
    // Ownership is set before the rows are handed over, so the loaded records are freed on every
    // return path.
    query.setOwnsRows(true);
    QList<UserAccount *> users;
    const bool loaded = loadUsers(users, context);
    query.setRows(users); // the query deletes them, also after a failure
    if (!loaded)
        return false;

    const RestDb::RestArguments *arguments = context.arguments();
    if (!arguments)
        return fail(context, kNoArguments);
    QString error;
    if (!query.applyArguments(*arguments, {}, Server::userDescription(), error)) {
        context.setError(error);
        return false;
    }
    setReply(result, userPageToJson(query, context.format()), query.rowCount());
    return true;
}

bool UserReader::executeJson(RequestContext &context, const QJsonDocument &, QJsonObject &result)
{
    context.setOperationName(tr(kOpUser));
    const QString login = context.urlSegment(0).value();
    if (login.isEmpty())
        return fail(context, kBadLogin);
    return replyUser(login, result, context);
}

// ---------------------------------------------------------------- writers

bool AdmUserCreator::executeJson(RequestContext &context, const QJsonDocument &body,
                                 QJsonObject &result)
{
    context.setOperationName(tr(kOpCreate));
    QJsonObject arguments;
    QString error;
    // The parser's message goes to the detail, while the answer shows the general bad-arguments
    // text.
    if (!Module::readArguments(body, arguments, error)) {
        context.setErrorDetail(error);
        return fail(context, kBadArguments);
    }
    UserAccount account(false);
    if (!userFromArguments(arguments, account, context.serverData(), error)) {
        context.setError(error);
        return false;
    }
    // Only the salted form of what the client sent is ever stored.
    const QString stored = storedHash(account, m_hashIterations, context);
    if (stored.isEmpty())
        return false;
    account.setHash(stored);

    // The hash was derived before this scope opened, so the slow derivation holds no transaction.
    TransactionScope transaction(context);
    if (!transaction.begin() || !insertUser(account, context) || !transaction.commit())
        return false;
    // The answer is reloaded after the commit, so it shows the rows as stored.
    return replyUser(account.login(), result, context);
}

bool UserUpdater::executeJson(RequestContext &context, const QJsonDocument &body,
                              QJsonObject &result)
{
    context.setOperationName(tr(kOpUpdate));
    QJsonObject arguments;
    QString error;
    if (!Module::readArguments(body, arguments, error))
        return fail(context, kBadArguments);
    UserAccount account(false);
    if (!userFromArguments(arguments, account, context.serverData(), error)) {
        context.setError(error);
        return false;
    }
    // The admin account may be edited, but its rights must keep the module the user routes
    // require.
    if (account.login() == QLatin1String(kAdminLogin)
        && !account.hasModuleId(kAccessControlModule))
        return fail(context, kAdminAccess);
    // An empty hash keeps the stored password; anything else must be a
    // full hash of a password that is not empty.
    const bool newPassword = !account.hash().isEmpty();
    if (newPassword) {
        const QString stored = storedHash(account, m_hashIterations, context);
        if (stored.isEmpty())
            return false;
        account.setHash(stored);
    }

    TransactionScope transaction(context);
    // The rights are read inside the transaction before updateUser replaces them, so the
    // comparison below sees the old set.
    QSet<int> rightsBefore;
    // resetUserHash runs only for a new password; updateUser sets the names and rights and leaves
    // usr_hash alone.
    if (!transaction.begin() || !loadUserRightIds(account.login(), rightsBefore, context)
        || !updateUser(account, context) || (newPassword && !resetUserHash(account, context)))
        return false;
    // Open sessions must not keep rights or a password that changed.
    if ((newPassword || rightsBefore != moduleIds(account))
        && !notifyUserChanged(account.login(), context))
        return false;
    if (!transaction.commit())
        return false;
    return replyUser(account.login(), result, context);
}

bool UserRemover::executeJson(RequestContext &context, const QJsonDocument &body,
                              QJsonObject &result)
{
    context.setOperationName(tr(kOpRemove));
    QJsonObject arguments;
    QString error;
    if (!Module::readArguments(body, arguments, error))
        return fail(context, kBadArguments);
    // Only a string login is accepted; a number or a missing member gets the usr_login answer.
    const QJsonValue loginValue = arguments.value(QStringLiteral("usr_login"));
    if (!loginValue.isString())
        return fail(context, kNoDeleteLogin);
    const QString login = loginValue.toString();
    // Exact comparison with the caller's own login, before any database work.
    if (login == context.currentUserLogin())
        return fail(context, kSelfDelete);
    if (login == QLatin1String(kAdminLogin))
        return fail(context, kAdminDelete);

    UserAccount account(false);
    // Loaded before the transaction, so the answer can still show the deleted user and its modules
    // after the rows are gone.
    if (!loadUser(login, account, context))
        return false;
    TransactionScope transaction(context);
    if (!transaction.begin())
        return false;
    if (!deleteUser(account, context)) {
        context.setErrorDetail(context.errorText());
        return false;
    }
    if (!transaction.commit())
        return false;
    // Built from the account loaded before the delete.
    setReply(result, Server::userToJson(account, context.format()), 1);
    return true;
}

bool MapSettingsReader::executeJson(RequestContext &, const QJsonDocument &, QJsonObject &result)
{
    // Answers with the settings copied at construction and ignores the request context, so every
    // caller gets the same body.
    setReply(result, m_settings.toJson(), 1);
    return true;
}

} // namespace Axl::Account
