#pragma once

#include <QHash>
#include <QMutex>
#include <QString>

#include "lib/serverdata/serverstatistics.h"

class QElapsedTimer;
class QSettings;
class QSqlDatabase;

namespace Axl::Accounts {
class ProgModule;
}

namespace Axl::Server {

class ConstraintMessages;
class DerivationGate;
using Accounts::ProgModule;

// Server-wide settings, debug flags and request statistics. The server and
// every request module work on one object of the derived ServerData through
// their own compiled copy of this header, so the member layout is shared.
class ServerDataBase
{
public:
    ServerDataBase();
    virtual ~ServerDataBase();
    ServerDataBase(const ServerDataBase &) = delete;
    ServerDataBase &operator=(const ServerDataBase &) = delete;

    // Keeps the settings (not owned) and reads the debug flags, the
    // failed-login limit and the iteration count. Called once at start-up,
    // on the main thread: what requests need of the settings is read here,
    // for the settings object must not be read from connection threads.
    void init(QSettings *settings);

    QString version() const { return m_version; }
    QSettings *settings() const { return m_settings; }
    bool enableUserRouteFilter() const { return m_enableUserRouteFilter; }
    bool enableScopeFilter() const { return m_enableScopeFilter; }
    // Consecutive failed logins of one login name before further attempts
    // are refused for a while; at least 3.
    int numberLoginFault() const { return m_numberLoginFault; }
    // PBKDF2 iterations of newly stored password forms (`sessions/hashIterations`).
    int hashIterations() const { return m_hashIterations; }

    // Records one answered request. `elapsedMs` is the service time taken
    // from a monotonic clock; a negative value counts as 0.
    void addRequest(int status, const QString &path, int elapsedMs, bool isStatic);
    // The same with the service time read from a started timer.
    void addRequest(int status, const QString &path, const QElapsedTimer &started, bool isStatic);

    // Zeroes the error counters; times, counts and the max path stay.
    void clearErrorCounters();
    // A consistent copy of the statistics.
    ServerStatistics statistics() const;

    // A failed call to the authentication server.
    void incAuthServerErrors();
    // A request that could not get a database connection.
    void incDbConnectErrors();

private:
    QString m_version;
    QSettings *m_settings = nullptr;
    bool m_enableUserRouteFilter = false;
    bool m_enableScopeFilter = false;
    int m_numberLoginFault = 3;
    mutable QMutex m_statisticsMutex;
    ServerStatistics m_statistics;
    int m_hashIterations;
};

// ServerDataBase plus the reference data read from the database at
// start-up: the program-module dictionary and the constraint messages; and
// the process's password derivation slots.
class ServerData : public ServerDataBase
{
public:
    ServerData();
    ~ServerData() override;

    // Reads the table prog_modules into the dictionary over `db`. On
    // failure the dictionary is left as it was and `error` holds the
    // database error.
    bool loadNsiDataStore(const QSqlDatabase &db, QString &error);

    // Program modules by id; owned, never changed after start-up.
    const QHash<int, ProgModule *> &progModules() const { return m_progModules; }

    const ConstraintMessages *constraintMessages() const { return m_constraintMessages; }
    // The user message for a failed insert (0), update (1) or delete (2)
    // whose database error text names a known constraint; else the text.
    QString constraintMessage(int kind, const QString &errorText) const;

    // The slots of the password derivations of the whole process; owned.
    // Logins and the request modules all wait for these slots.
    DerivationGate *derivationGate() const { return m_derivationGate; }

private:
    QHash<int, ProgModule *> m_progModules;
    ConstraintMessages *m_constraintMessages = nullptr;
    DerivationGate *m_derivationGate = nullptr;
};

} // namespace Axl::Server
