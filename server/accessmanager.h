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

namespace Axl::Server {

class ServerData;
using Accounts::UserAccount;

// Counts consecutive failed logins per login name, in memory. After `limit`
// failures for one name, attempts within the next 60 seconds are refused
// without looking at the hash; every further failure starts the 60 seconds
// again; a successful login clears the count.
class LoginFaultLimiter
{
public:
    static constexpr qint64 kLockMs = 60000;
    // Entries idle for longer than the lock time are dropped once the table
    // holds this many names, so unknown names cannot grow it without bound.
    static constexpr int kPruneSize = 10000;

    // `now` in milliseconds of a monotonic clock; -1 takes the clock.
    bool isLocked(const QString &login, int limit, qint64 now = -1) const;
    void recordFailure(const QString &login, qint64 now = -1);
    void clear(const QString &login);
    int failures(const QString &login) const;

    static LoginFaultLimiter &instance();
    static qint64 monotonicNow();

private:
    struct Entry
    {
        int failures = 0;
        qint64 lastFailure = 0;
    };
    mutable QMutex m_mutex;
    QHash<QString, Entry> m_entries;
};

// The login check of local authentication (stateless functions).
class AccessManager
{
public:
    using SessionHandle = UserSession<SecurityProfile>;

    AccessManager() = delete;

    static bool checkLogin(const QSqlDatabase &db, Http::HttpRequest &request, SessionHandle &session,
                           ServerData *serverData, QString &error);
    static bool loadAccount(const QString &login, const QString &hash, SecurityProfile *profile, bool &found,
                            bool &mismatch, ServerData *serverData, const QSqlDatabase &db, QString &error);
    static bool checkHash(const QString &login, const QString &hash, UserAccount &account, bool &found,
                          bool &mismatch, ServerData *serverData, const QSqlDatabase &db, QString &error);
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
