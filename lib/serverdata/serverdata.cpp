/*
 * Holds the server-wide values that requests read. init reads the settings once, before connection
 * threads start, so later reads of the flags and the iteration count take no lock. The request and
 * error counters change only under one mutex, and statistics() returns a copy taken under it.
 * ServerData adds the program-module dictionary loaded from the database and owns the constraint
 * messages and the derivation gate, deleting them and the modules when it is destroyed.
 */
#include "lib/serverdata/serverdata.h"

#include <QElapsedTimer>
#include <QMutexLocker>
#include <QSettings>
#include <QSqlDatabase>
#include <QVariant>

#include <cstdio>
#include <limits>

#include "lib/http/settingsgroup.h"
#include "lib/restdb/dbutils.h"
#include "lib/serverdata/constraintmessages.h"
#include "lib/serverdata/derivationgate.h"
#include "lib/serverdata/passwordhash.h"
#include "lib/serverdata/progmodule.h"
#include "lib/serverdata/serverglobals.h"

namespace Axl::Server {

namespace {

const char kLoadingText[] = "Load NsiDataStore...\n";
const char kLoadedText[] = "Ok\nReady.\n";
const char kProgModulesSql[] = "select * from prog_modules";
// A configured numberLoginFault below 3, missing, or not a number (toInt gives 0) is raised to
// this floor.
constexpr int kMinNumberLoginFault = 3;

// The value of group/key read case-insensitively; invalid when missing.
QVariant settingValue(QSettings &settings, const QString &group, const QString &key)
{
    // A missing group yields an invalid QVariant without leaving the settings inside a group;
    // after a found group, endGroup restores the previous group.
    if (!Http::beginGroupIgnoreCase(settings, group))
        return QVariant();
    const QVariant value = Http::valueIgnoreCase(settings, key);
    settings.endGroup();
    return value;
}

bool isYes(const QVariant &value)
{
    // Only the text yes, in any case, counts as true; an invalid value gives an empty string and
    // so false.
    return value.toString().toLower() == QLatin1String("yes");
}

} // namespace

ServerDataBase::ServerDataBase()
    : m_version(appVersion())
    , m_hashIterations(PasswordHash::kDefaultIterations)
{
}

ServerDataBase::~ServerDataBase() = default;

void ServerDataBase::init(QSettings *settings)
{
    m_settings = settings;
    // Without settings every value keeps its default: flags off, limit 3, default iterations.
    if (!settings)
        return;
    m_enableUserRouteFilter = isYes(settingValue(*settings, QStringLiteral("debug"),
                                                 QStringLiteral("enableUserRouteFilter")));
    m_enableScopeFilter = isYes(settingValue(*settings, QStringLiteral("debug"),
                                             QStringLiteral("enableScopeFilter")));
    const int faults = settingValue(*settings, QStringLiteral("sessions"),
                                    QStringLiteral("numberLoginFault")).toInt();
    m_numberLoginFault = qMax(faults, kMinNumberLoginFault);
    m_hashIterations = PasswordHash::iterations(settings);
}

void ServerDataBase::addRequest(int status, const QString &path, int elapsedMs, bool isStatic)
{
    const qint32 elapsed = qMax(elapsedMs, 0);
    QMutexLocker locker(&m_statisticsMutex);
    ServerStatistics &s = m_statistics;
    switch (status) {
    case 400: ++s.error400Count; break;
    case 500: ++s.error500Count; break;
    case 403: ++s.error403Count; break;
    case 405: ++s.error405Count; break;
    case 204: ++s.error204Count; break;
    default: break;
    }
    if (isStatic) {
        s.staticTotalTime += elapsed;
        ++s.staticCount;
        s.staticMaxTime = qMax(s.staticMaxTime, elapsed);
        // The average is recomputed from the 64-bit total; e.g. 30 ms over 4 requests gives 7,
        // rounded down.
        s.staticAvgTime = qint32(s.staticTotalTime / s.staticCount);
        return;
    }
    s.apiTotalTime += elapsed;
    ++s.apiCount;
    s.apiAvgTime = qint32(s.apiTotalTime / s.apiCount);
    // Only a strictly longer time replaces the max path, so of equal maximum times the first path
    // is kept; static requests never set the path.
    if (s.apiMaxTime < elapsed) {
        s.apiMaxTime = elapsed;
        s.apiMaxPath = path;
    }
}

void ServerDataBase::addRequest(int status, const QString &path, const QElapsedTimer &started,
                                bool isStatic)
{
    // An invalid timer counts as 0 ms, and a time beyond the 32-bit range is clamped to its
    // maximum before the int overload.
    const qint64 elapsed = started.isValid() ? started.elapsed() : 0;
    addRequest(status, path, int(qBound<qint64>(0, elapsed, std::numeric_limits<qint32>::max())),
               isStatic);
}

void ServerDataBase::clearErrorCounters()
{
    QMutexLocker locker(&m_statisticsMutex);
    ServerStatistics &s = m_statistics;
    s.error500Count = 0;
    s.error400Count = 0;
    s.error403Count = 0;
    s.error405Count = 0;
    s.errorDbConnectCount = 0;
    s.errorAuthServerCount = 0;
    s.error204Count = 0;
}

ServerStatistics ServerDataBase::statistics() const
{
    QMutexLocker locker(&m_statisticsMutex);
    return m_statistics;
}

void ServerDataBase::incAuthServerErrors()
{
    QMutexLocker locker(&m_statisticsMutex);
    ++m_statistics.errorAuthServerCount;
}

void ServerDataBase::incDbConnectErrors()
{
    QMutexLocker locker(&m_statisticsMutex);
    ++m_statistics.errorDbConnectCount;
}

ServerData::ServerData()
    : m_constraintMessages(new ConstraintMessages)
    , m_derivationGate(new DerivationGate)
{
}

ServerData::~ServerData()
{
    qDeleteAll(m_progModules);
    delete m_constraintMessages;
    delete m_derivationGate;
}

bool ServerData::loadNsiDataStore(const QSqlDatabase &db, QString &error)
{
    std::fputs(kLoadingText, stderr);

    RestDb::DbQuery query(db);
    if (!RestDb::DbUtils::prepare(query, QLatin1String(kProgModulesSql), error)
        || !RestDb::DbUtils::exec(query, error))
        return false;

    // Rows are collected into a local dictionary first, so a prepare or exec failure leaves the
    // current dictionary untouched; on success the old modules are deleted and the new set is
    // swapped in.
    QHash<int, ProgModule *> modules;
    while (query.next()) {
        const int id = query.value(QStringLiteral("pmd_id")).toInt();
        delete modules.value(id); // a later row with the same id wins
        modules.insert(id, new ProgModule(id, query.value(QStringLiteral("pmd_name")).toString()));
    }

    qDeleteAll(m_progModules);
    m_progModules.swap(modules);
    std::fputs(kLoadedText, stderr);
    return true;
}

QString ServerData::constraintMessage(int kind, const QString &errorText) const
{
    return m_constraintMessages->message(errorText, kind);
}

} // namespace Axl::Server
