/*
 * Checks a login request against the users table and, on success, attaches a SecurityProfile
 * holding the account and its module rights to the session. LoginFaultLimiter is a process-wide
 * singleton behind one mutex. It counts failed attempts per login and locks a login out for
 * kLockMs once the limit is reached; every reserve that succeeds must be matched by exactly one
 * finish. The check first reads only the stored hash. It then verifies the password inside a
 * DerivationGate slot, giving the database connection back if it must wait for one. The full
 * account and its rights are read only after a match.
 */
#include "server/accessmanager.h"

#include "lib/http/httprequest.h"
#include "lib/restdb/databasemanager.h"
#include "lib/restdb/dbutils.h"
#include "lib/restdb/jsonresponse.h"
#include "lib/serverdata/derivationgate.h"
#include "lib/serverdata/passwordhash.h"
#include "lib/serverdata/serverdata.h"
#include "lib/serverdata/useraccount.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QMutexLocker>
#include <QSqlQuery>

namespace Axl::Server {

using RestDb::DbQuery;
using RestDb::DbUtils;

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("AccessManager", text);
}

// Fixed texts of the login check.
const char *const kBadParametersText = "Некорректно заданы параметры для регистрации в системе.";
const char *const kWrongLoginText = "Неправильно указано имя регистрации или пароль пользователя.";
const char *const kCheckErrorPrefix = "При проверке пользователя обнаружена ошибка: ";
const char *const kAccountNotFoundText = "Учетная запись с логином [%1] не найдена.";
const char *const kModuleNotFoundText = "В справочниках не найден программный модуль с номером %1";
const char *const kAlreadyLoggedInText =
    "Регистрация пользователя: Попытка регистрации в системе при наличии активной сессии.";

// Each statement binds only :login. The hash is read on its own so that the full row and the
// rights are fetched only after the password has matched.
const QString kSelectHash = QStringLiteral("select usr_hash from axl.users where usr_login = :login");
const QString kSelectUser = QStringLiteral("select * from axl.users where usr_login = :login");
const QString kSelectRights = QStringLiteral("select * from axl.user_rights where usr_login = :login");
// The condition on the old hash makes the update change nothing when the stored hash was altered
// after it was read.
const QString kUpgradeHash = QStringLiteral(
    "update axl.users set usr_hash = :new_hash where usr_login = :login and usr_hash = :old_hash");

// An empty login is bound as NULL, which matches no row.
QVariant loginValue(const QString &login)
{
    return login.isEmpty() ? QVariant(QVariant::String) : QVariant(login);
}

// Prepare, bind and execute. On failure, error holds the DbUtils message and the query has no
// rows.
bool selectByLogin(DbQuery &query, const QString &sql, const QString &login, QString &error)
{
    if (!DbUtils::prepare(query, sql, error))
        return false;
    query.bindValue(QStringLiteral(":login"), loginValue(login));
    return DbUtils::exec(query, error);
}

// Replaces a plain stored hash by its salted form after a login proved it.
// A failure leaves the plain form for the next login and is only logged.
void upgradeStoredHash(const QString &login, const QString &oldStored, const QString &newStored,
                       const QSqlDatabase &db)
{
    DbQuery query(db);
    QString error;
    if (DbUtils::prepare(query, kUpgradeHash, error)) {
        query.bindValue(QStringLiteral(":new_hash"), newStored);
        query.bindValue(QStringLiteral(":login"), login);
        query.bindValue(QStringLiteral(":old_hash"), oldStored);
        if (DbUtils::exec(query, error))
            return;
    }
    qWarning("AccessManager: salted password form not stored: %s", qUtf8Printable(error));
}

} // namespace

// ---------------------------------------------------------------- limiter

qint64 LoginFaultLimiter::monotonicNow()
{
    // A function-local static, created once on first use. Times are therefore milliseconds since
    // that first call.
    static const QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    // Never 0, so a recorded failure always has a time.
    return clock.elapsed() + 1;
}

LoginFaultLimiter &LoginFaultLimiter::instance()
{
    static LoginFaultLimiter limiter;
    return limiter;
}

// The map is keyed by the SHA-256 of the UTF-8 login, so entries hold fixed-size digests rather
// than login text.
QByteArray LoginFaultLimiter::keyOf(const QString &login)
{
    return QCryptographicHash::hash(login.toUtf8(), QCryptographicHash::Sha256);
}

// The caller holds m_mutex. Entries with attempts still pending are kept however old they are. For
// example, if the oldest touch was at 1000, nothing is scanned until now reaches 1000 + kRetainMs.
void LoginFaultLimiter::pruneLocked(qint64 now)
{
    // Nothing can have expired while the oldest entry is younger.
    if (now - m_oldestTouched < kRetainMs)
        return;
    // Starts from now, so an emptied map leaves m_oldestTouched equal to now.
    qint64 oldest = now;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->pending == 0 && now - it->touched >= kRetainMs) {
            it = m_entries.erase(it);
        } else {
            oldest = qMin(oldest, it->touched);
            ++it;
        }
    }
    m_oldestTouched = oldest;
}

// Finds or creates the entry and marks it touched at now. At kMaxEntries, the least recently
// touched entry is evicted first, even one with pending attempts.
LoginFaultLimiter::Entry &LoginFaultLimiter::entryLocked(const QByteArray &key, qint64 now)
{
    auto it = m_entries.find(key);
    if (it == m_entries.end()) {
        if (m_entries.size() >= kMaxEntries) {
            auto oldest = m_entries.begin();
            for (auto candidate = m_entries.begin(); candidate != m_entries.end(); ++candidate) {
                if (candidate->touched < oldest->touched)
                    oldest = candidate;
            }
            m_entries.erase(oldest);
        }
        it = m_entries.insert(key, Entry());
        // A stale oldest time left over from an empty map is replaced.
        if (m_entries.size() == 1)
            m_oldestTouched = now;
    }
    it->touched = now;
    m_oldestTouched = qMin(m_oldestTouched, now);
    return *it;
}

// The lock lapses kLockMs after the last failure, but the failure count stays until success,
// pruning or clear.
bool LoginFaultLimiter::isLockedLocked(const Entry &entry, int limit, qint64 now) const
{
    return entry.failures >= limit && now - entry.lastFailure < kLockMs;
}

// A negative now means the monotonic clock is used. For example, with limit 3, failures 1 and
// pending 2, the allowance is 2 and the call is refused. With failures at 3 and the lock lapsed,
// the allowance is 1.
bool LoginFaultLimiter::reserve(const QString &login, int limit, qint64 now)
{
    if (now < 0)
        now = monotonicNow();
    const QByteArray key = keyOf(login);
    QMutexLocker locker(&m_mutex);
    pruneLocked(now);
    Entry &entry = entryLocked(key, now);
    if (isLockedLocked(entry, limit, now))
        return false;
    // Once a lock has run out, one attempt at a time is checked.
    const int allowance = entry.failures >= limit ? 1 : limit - entry.failures;
    if (entry.pending >= allowance)
        return false;
    ++entry.pending;
    return true;
}

// This does not prune. If the entry was evicted meanwhile, a fresh one is created and pending
// stays at 0.
void LoginFaultLimiter::finish(const QString &login, Outcome outcome, int limit, qint64 now)
{
    if (now < 0)
        now = monotonicNow();
    const QByteArray key = keyOf(login);
    QMutexLocker locker(&m_mutex);
    Entry &entry = entryLocked(key, now);
    if (entry.pending > 0)
        --entry.pending;
    switch (outcome) {
    case Outcome::Success:
        // With other attempts still in flight, the entry is kept so their pending places remain
        // counted, and only the failures are reset.
        if (entry.pending == 0)
            m_entries.remove(key);
        else
            entry.failures = 0;
        return;
    // This only gives back the pending place and leaves the failure count untouched.
    case Outcome::Aborted:
        return;
    case Outcome::Failure:
        ++entry.failures;
        entry.lastFailure = now;
        if (entry.failures >= limit) {
            // The log shows a digest of the login, not the login itself.
            qWarning("AccessManager: login %s locked out for %lld s after %d failed attempts",
                     PasswordHash::logDigest(login.toUtf8()).constData(), kLockMs / 1000, entry.failures);
        }
        return;
    }
}

// Reads without creating or pruning entries, so an unknown login is never reported as locked.
bool LoginFaultLimiter::isLocked(const QString &login, int limit, qint64 now) const
{
    if (now < 0)
        now = monotonicNow();
    QMutexLocker locker(&m_mutex);
    const auto it = m_entries.constFind(keyOf(login));
    return it != m_entries.constEnd() && isLockedLocked(*it, limit, now);
}

// Counts a failure without a prior reserve and leaves pending as it is.
void LoginFaultLimiter::recordFailure(const QString &login, qint64 now)
{
    if (now < 0)
        now = monotonicNow();
    QMutexLocker locker(&m_mutex);
    pruneLocked(now);
    Entry &entry = entryLocked(keyOf(login), now);
    ++entry.failures;
    entry.lastFailure = now;
}

void LoginFaultLimiter::clear(const QString &login)
{
    QMutexLocker locker(&m_mutex);
    m_entries.remove(keyOf(login));
}

int LoginFaultLimiter::failures(const QString &login) const
{
    QMutexLocker locker(&m_mutex);
    // For an unknown login, value() returns a default Entry.
    return m_entries.value(keyOf(login)).failures;
}

int LoginFaultLimiter::size() const
{
    QMutexLocker locker(&m_mutex);
    return m_entries.size();
}

// ---------------------------------------------------------------- login check

QString AccessManager::wrongLoginText()
{
    return tr(kWrongLoginText);
}

QString AccessManager::alreadyLoggedInText()
{
    return tr(kAlreadyLoggedInText);
}

// busyOut is set when the password was never checked for lack of a derivation slot, so the caller
// can tell that case from a refusal.
bool AccessManager::checkLogin(RestDb::DataBaseManager &dataBaseManager, Http::HttpRequest &request,
                               SessionHandle &session, ServerData *serverData, QString &error, bool *busyOut)
{
    if (busyOut)
        *busyOut = false;
    qDebug("AccessManager: Auth start..");
    QJsonObject arguments;
    if (!RestDb::getJsonArguments(request, arguments, error)) {
        qWarning("AccessManager: Auth arguments invalid..");
        return false;
    }
    const QString login = arguments.value(QStringLiteral("login")).toString();
    const QString hash = arguments.value(QStringLiteral("hash")).toString();
    if (login.isEmpty() || hash.isEmpty()) {
        error = tr(kBadParametersText);
        return false;
    }

    // A NUL would cut the statement text in the driver; no login holds one.
    if (login.contains(QChar(0)) || hash.contains(QChar(0))) {
        error = wrongLoginText();
        qWarning("AccessManager: Auth user invalid..");
        return false;
    }

    LoginFaultLimiter &limiter = LoginFaultLimiter::instance();
    // Without server data, three failures lock the login.
    const int limit = serverData ? serverData->numberLoginFault() : 3;
    // Refused either while locked or while the allowance is taken by attempts in flight. The reply
    // matches a wrong password.
    if (!limiter.reserve(login, limit)) {
        error = wrongLoginText();
        qWarning("AccessManager: Auth user invalid..");
        return false;
    }

    // Each failing path below deletes the profile. On success it passes to the session through
    // attachProfile.
    auto *profile = new SecurityProfile;
    bool found = false;
    bool mismatch = false;
    bool busy = false;
    // The waiting places for a derivation are shared out by the address the
    // connection comes from, not a forwarded one: that is the client's own
    // word and, changed with every login, would take every place.
    const QString client = DerivationGate::clientKey(request.getPeerAddress());
    if (!loadAccount(login, hash, client, profile, found, mismatch, busy, serverData,
                     dataBaseManager, error)) {
        // A database error is not counted as a failed attempt.
        limiter.finish(login, LoginFaultLimiter::Outcome::Aborted, limit);
        qWarning("AccessManager: Auth user invalid..");
        delete profile;
        return false;
    }
    if (busy) {
        // Not a failed attempt: the password was never looked at.
        limiter.finish(login, LoginFaultLimiter::Outcome::Aborted, limit);
        error = PasswordHash::busyText();
        if (busyOut)
            *busyOut = true;
        qWarning("AccessManager: Auth not checked, no derivation slot..");
        delete profile;
        return false;
    }
    if (!found || mismatch) {
        limiter.finish(login, LoginFaultLimiter::Outcome::Failure, limit);
        error = wrongLoginText();
        qWarning("AccessManager: Auth user invalid..");
        delete profile;
        return false;
    }
    // Success is recorded before the profile is attached, so losing the race to another login on
    // the session does not count as a failure.
    limiter.finish(login, LoginFaultLimiter::Outcome::Success, limit);
    profile->setRouteFilter(serverData ? serverData->enableUserRouteFilter() : false);
    if (!session.attachProfile(profile)) {
        // Another login on this session got there first.
        delete profile;
        error = alreadyLoggedInText();
        return false;
    }
    return true;
}

bool AccessManager::loadAccount(const QString &login, const QString &hash, const QString &client,
                                SecurityProfile *profile, bool &found, bool &mismatch, bool &busy,
                                ServerData *serverData, RestDb::DataBaseManager &dataBaseManager, QString &error)
{
    // The account passes to the profile only on a full match. Otherwise it is deleted here.
    auto *account = new UserAccount(true);
    const bool ok =
        checkHash(login, hash, client, *account, found, mismatch, busy, serverData, dataBaseManager, error);
    if (ok && found && !mismatch && !busy && profile)
        profile->setUser(account);
    else
        delete account;
    return ok;
}

bool AccessManager::checkHash(const QString &login, const QString &hash, const QString &client,
                              UserAccount &account, bool &found, bool &mismatch, bool &busy,
                              ServerData *serverData, RestDb::DataBaseManager &dataBaseManager, QString &error)
{
    mismatch = false;
    busy = false;
    QString stored;
    {
        // The query lives only in this block, so it is gone before the connection may be released
        // below.
        DbQuery query(dataBaseManager.database());
        if (!selectByLogin(query, kSelectHash, login, error)) {
            error = tr(kCheckErrorPrefix) + error;
            return false;
        }
        found = query.next();
        if (found)
            stored = query.value(QStringLiteral("usr_hash")).toString();
    }

    // A flood of logins must not hold database connections while it waits
    // for the derivations: without a free slot now, the connection goes
    // back for the wait and is taken again once the slot is free again.
    // The slots are the process's, shared with the request modules.
    const int iterations = serverData ? serverData->hashIterations() : PasswordHash::kDefaultIterations;
    bool reconnect = false;
    QString upgraded;
    {
        // The slot lives only for this block. When it is not free at once, the connection is
        // released and the call waits, keyed by client.
        DerivationGate::Slot slot(serverData ? serverData->derivationGate() : nullptr);
        reconnect = !slot.isHeld();
        if (reconnect) {
            dataBaseManager.release();
            if (slot.wait(client) != DerivationGate::Wait::Held) {
                busy = true;
                return true;
            }
        }
        if (!found) {
            // As costly as a wrong password, so timing does not tell which
            // logins exist.
            busy = !PasswordHash::deriveForNothing(iterations);
            return true;
        }
        bool needsUpgrade = false;
        switch (PasswordHash::check(hash, stored, &needsUpgrade)) {
        case PasswordHash::Check::Match:
            break;
        case PasswordHash::Check::Mismatch:
            mismatch = true;
            return true;
        case PasswordHash::Check::NotRun:
            busy = true;
            return true;
        }
        // A hash in the plain stored form is converted while the slot is still held.
        if (needsUpgrade)
            upgraded = PasswordHash::toStoredForm(hash, iterations);
    }

    // After a wait the connection has to be taken again. Failing that counts a connection error,
    // and the caller treats it as aborted.
    if (reconnect && !dataBaseManager.getConnection(error)) {
        if (serverData)
            serverData->incDbConnectErrors();
        return false;
    }
    const QSqlDatabase db = dataBaseManager.database();
    if (!upgraded.isEmpty())
        upgradeStoredHash(login, stored, upgraded, db);
    return loadUser(login, account, serverData, db, error);
}

bool AccessManager::loadUser(const QString &login, UserAccount &account, ServerData *serverData,
                             const QSqlDatabase &db, QString &error)
{
    DbQuery query(db);
    if (!selectByLogin(query, kSelectUser, login, error))
        return false;
    // The row can vanish between the hash read and this one.
    if (!query.next()) {
        error = tr(kAccountNotFoundText).arg(login);
        return false;
    }
    readUserAccount(account, query);
    return loadUserRights(account, serverData, db, error);
}

bool AccessManager::loadUserRights(UserAccount &account, ServerData *serverData, const QSqlDatabase &db,
                                   QString &error)
{
    DbQuery query(db);
    if (!selectByLogin(query, kSelectRights, account.login(), error))
        return false;
    // Each rights row must name a module known to the server data, or the whole login fails.
    // Without server data, any row fails it.
    while (query.next()) {
        const int id = query.value(QStringLiteral("pmd_id")).toInt();
        ProgModule *module = serverData ? serverData->progModules().value(id) : nullptr;
        if (!module) {
            error = tr(kModuleNotFoundText).arg(id);
            return false;
        }
        account.addModule(module);
    }
    return true;
}

// Only the session is consulted. Any session with an attached profile is authorized, whatever the
// path and body.
bool AccessManager::isAuthorized(const QString &, const QByteArray &, const SessionHandle &session)
{
    return !session.isNull() && session.profile() != nullptr;
}

} // namespace Axl::Server
