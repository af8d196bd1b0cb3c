/*
 * Gives each thread its own PostgreSQL connection and rations connections through a counted pool
 * of slots. init() reads the [database] settings, registers the named template connection and puts
 * a record for the calling thread on the template itself. Every other thread gets a clone of the
 * template on its first database() call, kept as a DbThreadConnection in thread-local storage and
 * in a registry guarded by a mutex. getConnection() takes a slot, waiting on a condition variable
 * up to the configured timeout, and opens the connection. release(), or the end of the thread,
 * closes it and gives the slot back. The manager's destructor detaches every record that still
 * points at it.
 */
#include "lib/restdb/databasemanager.h"

#include "lib/http/settingsgroup.h"
#include "lib/restdb/dbutils.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QSet>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QThreadStorage>
#include <QTimeZone>
#include <QUuid>

namespace Axl::RestDb {

namespace {

// Fixed texts of the connection manager.
const char *const kContext = "DataBaseManager";
const char *const kNoSettings = "Не заданы настройки.";
const char *const kNoSection =
    "В конфигурационном файле не найдена секция [database]. База данных не используется.";
const char *const kNoLogin = "В конфигурационном файле в секции [database] не найдено значение LOGIN.";
const char *const kNoPassword = "В конфигурационном файле в секции [database] не найдено значение PASSWORD.";
const char *const kNoHostName = "В конфигурационном файле в секции [database] не найдено значение HOSTNAME.";
const char *const kNoPort = "В конфигурационном файле в секции [database] не найдено значение PORT.";
const char *const kBadPort =
    "В конфигурационном файле в секции [database] параметр PORT(%1) не является числом > 0";
const char *const kNoDatabase = "В конфигурационном файле в секции [database] не найден параметр DATABASE.";
const char *const kNotPositive =
    "В конфигурационном файле в секции [database] параметр %1(%2) не является числом > 0";
const char *const kNoRecord = "DataBaseManager::waitFreeConnection(): Не создан экземпляр БД.";
const char *const kWaitTimeout =
    "DataBaseManager::waitFreeConnection(): Таймаут ожидания подключения к БД (%1).";

// The settings group read by init(); it is found regardless of letter case.
const char *const kGroup = "database";
// Qt's PostgreSQL driver; the connect options below use libpq's key=value syntax.
const char *const kDriver = "QPSQL";

// The manager's texts are translated under the fixed context kContext.
QString tr(const char *text)
{
    return QCoreApplication::translate(kContext, text);
}

QString newConnectionName()
{
    // Each clone gets a fresh UUID, so clones made on different threads never share a connection
    // name; QSqlDatabase keys its connections by name.
    return QUuid::createUuid().toString(QUuid::WithBraces);
}

// A value of a libpq connect option: plain when it needs no quoting.
QString connectOptionValue(const QString &value)
{
    // An empty value is quoted as well, giving '' rather than nothing after the equals sign.
    bool plain = !value.isEmpty();
    for (const QChar c : value) {
        // Whitespace, quotes and backslashes would break libpq's value parsing, and the semicolon
        // separates Qt's connect options.
        if (c.isSpace() || c == QLatin1Char('\'') || c == QLatin1Char('\\') || c == QLatin1Char(';'))
            plain = false;
    }
    if (plain)
        return value;
    QString quoted = value;
    quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    quoted.replace(QLatin1Char('\''), QLatin1String("\\'"));
    // A semicolon would end the option in Qt's option string, so it is replaced rather than
    // escaped. Example: O'Neil; x becomes 'O\'Neil_ x'.
    quoted.replace(QLatin1Char(';'), QLatin1Char('_'));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// The database session works in the process's time zone, so a timestamp
// written and read back by this process keeps its wall-clock time. The zone
// is set by name; should the server not know the name, the current offset
// stands in.
bool applyProcessTimeZone(const QSqlDatabase &db, QString &error)
{
    // Empty when the system zone id is unknown; then only the offset form below is tried.
    const QString zone = QString::fromLatin1(QTimeZone::systemTimeZoneId());
    if (!zone.isEmpty()) {
        QSqlQuery query(db);
        // The zone name travels as a bound value. The argument false makes the setting last for
        // the whole session, not just the current transaction.
        query.prepare(QStringLiteral("select set_config('TimeZone', ?, false)"));
        query.addBindValue(zone);
        if (query.exec())
            return true;
    }
    // Fallback when the name is empty or the server rejects it. Example: an offset of 19800 s is
    // 330 minutes, giving '+05:30'; -12600 s gives '-03:30'.
    const int offset = QDateTime::currentDateTime().offsetFromUtc();
    const int minutes = qAbs(offset) / 60;
    const QString sql = QStringLiteral("set time zone interval '%1%2:%3' hour to minute")
                            .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                            .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                            .arg(minutes % 60, 2, 10, QLatin1Char('0'));
    QSqlQuery query(db);
    // The fixed offset is taken once, when the connection opens.
    return DbUtils::exec(sql, query, error);
}

// Settings that must be a number greater than 0.
bool readPositive(const QSettings &settings, const char *key, const char *defaultText, int &value,
                  QString &error)
{
    // The default text goes through the same check, so a missing key yields the default number.
    const QString text =
        Axl::Http::valueIgnoreCase(settings, QLatin1String(key), QLatin1String(defaultText)).toString();
    bool ok = false;
    const int number = text.trimmed().toInt(&ok, 10);
    // Zero, negative numbers and non-numbers all fail. " 20 " is accepted as 20 after trimming;
    // "20s" is refused.
    if (!ok || number <= 0) {
        error = tr(kNotPositive).arg(QLatin1String(key), text);
        return false;
    }
    value = number;
    return true;
}

} // namespace

// One thread's connection. It knows its manager (cleared when the manager
// goes first) and whether it holds one of the manager's slots; when its
// thread ends it closes its connection and gives that slot back.
class DbThreadConnection
{
public:
    DbThreadConnection(DataBaseManager *manager, const QSqlDatabase &connection, bool isTemplate);
    ~DbThreadConnection();

    DbThreadConnection(const DbThreadConnection &) = delete;
    DbThreadConnection &operator=(const DbThreadConnection &) = delete;

    // Set to null by the manager's destructor, under the registry mutex; after that the record
    // gives back no slot.
    DataBaseManager *manager;
    QSqlDatabase connection;
    // Milliseconds since the epoch when waitFreeConnection() began waiting, 0 while the thread is
    // not waiting.
    qint64 waitStart = 0;
    // True from a successful takeSlot() until the matching giveBackSlot(). The manager keeps the
    // count; this flag only records that this thread owns one unit of it.
    bool holdsSlot = false;
    // Set for the record that wraps the template. The destructor keeps that connection name
    // registered, because clones are made from it.
    const bool isTemplate;

    static QMutex &registryMutex();
    // Every live record of this compiled code, so that the manager's destructor can reach the
    // records of other threads.
    static QSet<DbThreadConnection *> &registry();
};

namespace {

// QThreadStorage deletes the stored record when its thread ends, and also when setLocalData()
// replaces it. Either way the destructor below runs.
QThreadStorage<DbThreadConnection *> &threadStore()
{
    static QThreadStorage<DbThreadConnection *> store;
    return store;
}

} // namespace

QMutex &DbThreadConnection::registryMutex()
{
    static QMutex mutex;
    return mutex;
}

QSet<DbThreadConnection *> &DbThreadConnection::registry()
{
    static QSet<DbThreadConnection *> records;
    return records;
}

DbThreadConnection::DbThreadConnection(DataBaseManager *owner, const QSqlDatabase &db, bool tmpl)
    : manager(owner)
    , connection(db)
    , isTemplate(tmpl)
{
    QMutexLocker locker(&registryMutex());
    registry().insert(this);
}

DbThreadConnection::~DbThreadConnection()
{
    const QString name = connection.connectionName();
    // Kept statements are dropped first, so they are freed while the connection is still open.
    DbUtils::forgetPreparedStatements(connection);
    connection.close();
    // The handle is let go before removeDatabase(), which would otherwise find the connection
    // still in use.
    connection = QSqlDatabase();
    if (!isTemplate && !name.isEmpty())
        QSqlDatabase::removeDatabase(name);

    // manager is read under the same lock that the manager's destructor takes to clear it.
    QMutexLocker locker(&registryMutex());
    registry().remove(this);
    if (manager && holdsSlot)
        manager->giveBackSlot();
}

// ---------------------------------------------------------------- DataBaseManager

DataBaseManager::DataBaseManager(QSettings *settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
{
}

DataBaseManager::~DataBaseManager()
{
    // Only the calling thread's own record can be dropped here. Replacing it deletes it, and
    // because its manager is still this one, any slot it holds is given back.
    DbThreadConnection *own = threadStore().localData();
    if (own && own->manager == this)
        threadStore().setLocalData(nullptr);
    {
        QMutexLocker locker(&DbThreadConnection::registryMutex());
        // Records of other threads live until their threads end; clearing manager keeps them from
        // calling into this object afterwards.
        for (DbThreadConnection *record : qAsConst(DbThreadConnection::registry())) {
            if (record->manager == this)
                record->manager = nullptr;
        }
    }
    // The template is closed last, after the record that shared it has gone.
    if (!m_templateName.isEmpty()) {
        DbUtils::forgetPreparedStatements(m_template);
        m_template.close();
        m_template = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_templateName);
    }
}

void DataBaseManager::setSearchPath(const QString &path)
{
    m_searchPath = path;
}

QString DataBaseManager::searchPath() const
{
    return m_searchPath;
}

bool DataBaseManager::init(const QString &schema, const QString &version, QString &error)
{
    if (!m_settings) {
        error = tr(kNoSettings);
        return false;
    }
    QSettings &settings = *m_settings;
    // A missing or empty group is not an error: the program runs without a database and init()
    // succeeds.
    if (!Axl::Http::beginGroupIgnoreCase(settings, QLatin1String(kGroup))) {
        qDebug("%s", qPrintable(tr(kNoSection)));
        return true;
    }
    if (settings.childKeys().isEmpty() && settings.childGroups().isEmpty()) {
        settings.endGroup();
        qDebug("%s", qPrintable(tr(kNoSection)));
        return true;
    }

    auto text = [&settings](const char *key) {
        return Axl::Http::valueIgnoreCase(settings, QLatin1String(key)).toString();
    };
    // Every failure closes the group before returning, so the settings object is left at its top
    // level.
    auto fail = [&settings, &error](const QString &message) {
        settings.endGroup();
        error = message;
        return false;
    };

    const QString login = text("LOGIN");
    if (login.isEmpty())
        return fail(tr(kNoLogin));
    const QString password = text("PASSWORD");
    if (password.isEmpty())
        return fail(tr(kNoPassword));
    const QString hostName = text("HOSTNAME");
    if (hostName.isEmpty())
        return fail(tr(kNoHostName));
    const QString portText = text("PORT");
    if (portText.isEmpty())
        return fail(tr(kNoPort));
    bool portOk = false;
    const int port = portText.toInt(&portOk, 10);
    if (!portOk || port <= 0)
        return fail(tr(kBadPort).arg(portText));
    const QString databaseName = text("DATABASE");
    if (databaseName.isEmpty())
        return fail(tr(kNoDatabase));

    // Only the exact text "true" turns this on; "True" or "1" leave it off, so connections are
    // released after each request.
    m_keepDbConnection =
        Axl::Http::valueIgnoreCase(settings, QStringLiteral("keepDbConnection"), QStringLiteral("false"))
            .toString()
        == QLatin1String("true");
    // The defaults of 100 connections and 30 seconds apply when the keys are missing; a value that
    // is present but invalid fails init().
    if (!readPositive(settings, "maxConnection", "100", m_maxConnection, error)
        || !readPositive(settings, "connectionTimeout", "30", m_connectionTimeout, error)) {
        settings.endGroup();
        return false;
    }
    settings.endGroup();

    // Re-initialising with another database name first removes the earlier template registration.
    if (!m_templateName.isEmpty() && m_templateName != databaseName) {
        m_template = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_templateName);
    }
    m_templateName = databaseName;
    // The database name also serves as the template's connection name, which cloneDatabase()
    // refers to.
    m_template = QSqlDatabase::addDatabase(QLatin1String(kDriver), databaseName);
    m_template.setDatabaseName(databaseName);
    m_template.setPort(port);
    m_template.setHostName(hostName);
    m_template.setUserName(login);
    m_template.setPassword(password);
    // Example: an application named "my app" with a timeout of 30 gives application_name='my
    // app';connect_timeout=30.
    m_template.setConnectOptions(QStringLiteral("application_name=%1;connect_timeout=%2")
                                     .arg(connectOptionValue(QCoreApplication::applicationName()))
                                     .arg(m_connectionTimeout));

    // The calling (main) thread works on the template connection itself.
    threadStore().setLocalData(new DbThreadConnection(this, m_template, true));

    // Takes a slot for the calling thread and opens the template, because that thread's record
    // wraps it.
    if (!getConnection(error))
        return false;
    // The version is checked on the template, which is now open.
    return DbUtils::checkVersion(schema, version, m_template, error);
}

QSqlDatabase DataBaseManager::database()
{
    // A record that belongs to another manager is replaced; its deletion gives any slot it holds
    // back to its own manager.
    DbThreadConnection *record = threadStore().localData();
    if (record && record->manager == this)
        return record->connection;
    // The clone copies the template's parameters but is not opened here.
    const QSqlDatabase clone = QSqlDatabase::cloneDatabase(m_templateName, newConnectionName());
    threadStore().setLocalData(new DbThreadConnection(this, clone, false));
    return clone;
}

bool DataBaseManager::getConnection(QString &error)
{
    QSqlDatabase db = database();
    DbThreadConnection *record = threadStore().localData();
    // An open connection is probed with a query, so a link the server has dropped is noticed here
    // rather than at the request's first statement.
    if (db.isOpen() && DbUtils::isConnected(db))
        return true;
    // A broken connection is reopened on the slot the thread already holds.
    if (!record->holdsSlot && !waitFreeConnection(error))
        return false;
    // Statements prepared on the dead connection are dropped before it is closed and reopened.
    DbUtils::forgetPreparedStatements(db);
    if (db.isOpen())
        db.close();
    if (openThreadConnection(db, error))
        return true;
    // On failure the thread keeps no slot, even one it held before, so a failed reopen does not
    // hold back other threads.
    db.close();
    record->holdsSlot = false;
    giveBackSlot();
    return false;
}

bool DataBaseManager::openThreadConnection(QSqlDatabase &db, QString &error)
{
    // The order is open, time zone, then search path. A failure after the open returns with the
    // connection still open, and getConnection() closes it.
    if (!DbUtils::open(db, error))
        return false;
    if (!applyProcessTimeZone(db, error))
        return false;
    if (!m_searchPath.isEmpty() && !DbUtils::setSearchPath(db, m_searchPath, error))
        return false;
    // From here on, statements prepared through DbUtils::prepare() on this connection are kept for
    // reuse.
    DbUtils::keepPreparedStatements(db);
    return true;
}

bool DataBaseManager::waitFreeConnection(QString &error)
{
    DbThreadConnection *record = threadStore().localData();
    if (!record || record->manager != this) {
        error = tr(kNoRecord);
        return false;
    }
    // A thread holds at most one slot, so a second call takes no more.
    if (record->holdsSlot)
        return true;

    record->waitStart = QDateTime::currentMSecsSinceEpoch();
    QElapsedTimer elapsed;
    elapsed.start();
    // Example: a timeout of 30 gives 30000 ms shared by all rounds of the loop, not 30000 ms per
    // round.
    const qint64 timeout = qint64(m_connectionTimeout) * 1000;
    for (;;) {
        if (takeSlot()) {
            record->holdsSlot = true;
            record->waitStart = 0;
            return true;
        }
        const qint64 remaining = timeout - elapsed.elapsed();
        if (remaining <= 0)
            break;
        // The order here is wait mutex, then count mutex. giveBackSlot() releases the count mutex
        // before it takes the wait mutex, so the two never deadlock.
        QMutexLocker waitLocker(&m_waitMutex);
        {
            // A slot given back since the test above sends us round again;
            // one given back from now on wakes us.
            QMutexLocker countLocker(&m_countMutex);
            if (m_connectionCount < m_maxConnection)
                continue;
        }
        // wait() releases m_waitMutex while it sleeps. A wake, a spurious wake or the deadline
        // each lead back to takeSlot().
        m_waitCondition.wait(&m_waitMutex, QDeadlineTimer(remaining));
    }
    record->waitStart = 0;
    // The text carries the milliseconds actually spent waiting.
    error = tr(kWaitTimeout).arg(elapsed.elapsed());
    return false;
}

bool DataBaseManager::takeSlot()
{
    QMutexLocker locker(&m_countMutex);
    // The count and the peak change together under m_countMutex.
    if (m_connectionCount >= m_maxConnection)
        return false;
    ++m_connectionCount;
    m_peakCount = qMax(m_peakCount, m_connectionCount);
    return true;
}

void DataBaseManager::giveBackSlot()
{
    {
        QMutexLocker locker(&m_countMutex);
        // The check at zero keeps an extra give-back from driving the count below zero.
        if (m_connectionCount > 0)
            --m_connectionCount;
    }
    QMutexLocker waitLocker(&m_waitMutex);
    // Every waiter wakes and tries takeSlot(); those that lose go back to waiting.
    m_waitCondition.wakeAll();
}

void DataBaseManager::release()
{
    // With keepDbConnection set, the thread keeps both its open connection and its slot between
    // requests.
    if (m_keepDbConnection)
        return;
    DbThreadConnection *record = threadStore().localData();
    if (!record || record->manager != this)
        return;
    // The record stays, so the next database() call returns the same closed connection and
    // getConnection() reopens it.
    DbUtils::forgetPreparedStatements(record->connection);
    record->connection.close();
    if (record->holdsSlot) {
        record->holdsSlot = false;
        giveBackSlot();
    }
}

QSqlDatabase DataBaseManager::getCloneDb()
{
    // The clone is opened at once and counted without waiting for a slot. An open failure is only
    // logged; the clone is still returned and counted.
    QSqlDatabase clone = QSqlDatabase::cloneDatabase(m_templateName, newConnectionName());
    QString error;
    if (!DbUtils::open(clone, error) || !applyProcessTimeZone(clone, error))
        qCritical("DataBaseManager: getCloneDb connection error: %s", qPrintable(error));
    QMutexLocker locker(&m_countMutex);
    ++m_connectionCount;
    m_peakCount = qMax(m_peakCount, m_connectionCount);
    return clone;
}

bool DataBaseManager::isConnected(const QSqlDatabase &db)
{
    return DbUtils::isConnected(db);
}

bool DataBaseManager::checkOrOpen(QSqlDatabase &db, QString &error)
{
    // A working connection is left as it is. Otherwise it is closed and reopened with the process
    // time zone, but without the search path or kept statements.
    if (DbUtils::isConnected(db))
        return true;
    DbUtils::forgetPreparedStatements(db);
    if (db.isOpen())
        db.close();
    return DbUtils::open(db, error) && applyProcessTimeZone(db, error);
}

int DataBaseManager::connectDbCount() const
{
    // The counts are read under the same mutex that changes them.
    QMutexLocker locker(&m_countMutex);
    return m_connectionCount;
}

int DataBaseManager::peakConnectDbCount() const
{
    QMutexLocker locker(&m_countMutex);
    return m_peakCount;
}

int DataBaseManager::maxConnectDbCount() const
{
    QMutexLocker locker(&m_countMutex);
    return m_maxConnection;
}

} // namespace Axl::RestDb
