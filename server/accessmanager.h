#pragma once

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QSqlDatabase>
#include <QString>

#include "lib/serverdata/securityprofile.h"
#include "lib/serverdata/usersession.h"

namespace Axl::Http {
class HttpRequest;
}

namespace Axl::Accounts {
class UserAccount;
}

namespace Axl::RestDb {
class DataBaseManager;
}

namespace Axl::Server {

class ServerData;
using Accounts::UserAccount;

// Counts consecutive failed logins per login name, in memory. After `limit`
// failures for one name, attempts within the next 60 seconds are refused
// without looking at the hash; every further failure starts the 60 seconds
// again; a successful login clears the count.
//
// An attempt is reserved before its password is checked, under the
// limiter's lock, so parallel attempts cannot all pass a check made before
// any of them failed: at most as many attempts as the limit still allows are
// checked at once. Names are kept as digests; entries without a failure for
// kRetainMs are pruned at every check, and the table never holds more than
// kMaxEntries names (the one idle longest gives way).
class LoginFaultLimiter
{
public:
    static constexpr qint64 kLockMs = 60000;
    static constexpr qint64 kRetainMs = 15 * 60000;
    static constexpr int kMaxEntries = 10000;

    enum class Outcome { Success, Failure, Aborted };

    // `now` in milliseconds of a monotonic clock; -1 takes the clock.
    // False when the login is locked or the attempts it may still make are
    // all being checked; true reserves one, to be ended by finish().
    bool reserve(const QString &login, int limit, qint64 now = -1);
    // Ends a reserved attempt: a success clears the count, a failure adds
    // one (and logs the lock-out when the limit is reached), an aborted
    // check (a database failure) counts nothing.
    void finish(const QString &login, Outcome outcome, int limit, qint64 now = -1);

    bool isLocked(const QString &login, int limit, qint64 now = -1) const;
    void recordFailure(const QString &login, qint64 now = -1);
    void clear(const QString &login);
    int failures(const QString &login) const;
    int size() const;

    static LoginFaultLimiter &instance();
    static qint64 monotonicNow();

private:
    struct Entry
    {
        int failures = 0;
        int pending = 0;
        qint64 lastFailure = 0;
        qint64 touched = 0;
    };
    static QByteArray keyOf(const QString &login);
    Entry &entryLocked(const QByteArray &key, qint64 now);
    void pruneLocked(qint64 now);
    bool isLockedLocked(const Entry &entry, int limit, qint64 now) const;

    mutable QMutex m_mutex;
    QHash<QByteArray, Entry> m_entries;
    qint64 m_oldestTouched = 0; // never above the oldest entry's time
};

// The login check of local authentication (stateless functions).
class AccessManager
{
public:
    using SessionHandle = UserSession<SecurityProfile>;

    AccessManager() = delete;

    // The calling thread holds its connection of `dataBaseManager` when
    // these are called. The connection goes back while a login waits for a
    // derivation slot and is taken again before the user is read. `busy`
    // (when given) tells a login refused because its hash could not be
    // checked (busyText()) from every other failure.
    static bool checkLogin(RestDb::DataBaseManager &dataBaseManager, Http::HttpRequest &request,
                           SessionHandle &session, ServerData *serverData, QString &error, bool *busy = nullptr);
    // `busy`: the hash could not be checked (no waiting place for a
    // derivation slot, or none came free in time); nothing is known about
    // the password then. `client` is the caller's address: it waits for a
    // slot among the callers of that address.
    static bool loadAccount(const QString &login, const QString &hash, const QString &client,
                            SecurityProfile *profile, bool &found, bool &mismatch, bool &busy,
                            ServerData *serverData, RestDb::DataBaseManager &dataBaseManager, QString &error);
    static bool checkHash(const QString &login, const QString &hash, const QString &client, UserAccount &account,
                          bool &found, bool &mismatch, bool &busy, ServerData *serverData,
                          RestDb::DataBaseManager &dataBaseManager, QString &error);
    static bool loadUser(const QString &login, UserAccount &account, ServerData *serverData,
                         const QSqlDatabase &db, QString &error);
    static bool loadUserRights(UserAccount &account, ServerData *serverData, const QSqlDatabase &db,
                               QString &error);

    // True when the session is logged in; the route is not examined.
    static bool isAuthorized(const QString &routePath, const QByteArray &method, const SessionHandle &session);

    // Texts the callers compare with.
    static QString wrongLoginText();
    static QString alreadyLoggedInText();
};

} // namespace Axl::Server
