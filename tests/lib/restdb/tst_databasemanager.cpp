/*
 * Tests DataBaseManager against a scratch PostgreSQL database. The tests cover reading the
 * [database] INI group, the schema version check in init, per-thread connections under a slot
 * limit, wait timeouts, reconnecting after a killed backend, clone connections and timestamp
 * round-trips. Each test builds an Env, which holds a temporary INI file, a QSettings object on it
 * and a manager on that QSettings. Worker threads come from runThreads, and semaphores inside
 * their bodies fix which thread holds a slot at each moment. connectDbCount is read as the number
 * of slots held, and the thread that calls init keeps one slot for its template connection.
 */
#include "lib/restdb/databasemanager.h"
#include "lib/restdb/dbutils.h"

#include <QAtomicInt>
#include <QDateTime>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSettings>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QTimeZone>
#include <QtTest>

#include <functional>
#include <memory>
#include <vector>

#include "common/testsupport.h"

using namespace Axl::RestDb;
using Axl::Test::ScratchDatabase;

namespace {

const QString kAppVersion = QStringLiteral("1.0.0.18");

// One manager on an INI file of its own.
struct Env
{
    // Declared first, so the INI file's directory is destroyed after settings and manager.
    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    // Holds the raw pointer from settings.get(), so the destructor resets it before settings.
    std::unique_ptr<DataBaseManager> manager;

    explicit Env(const QString &ini)
    {
        // The file is written before QSettings opens it, so the manager sees exactly the text
        // passed in.
        const QString path = dir.filePath(QStringLiteral("server.ini"));
        Axl::Test::writeFile(path, ini.toUtf8());
        settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
        manager = std::make_unique<DataBaseManager>(settings.get());
    }
    ~Env()
    {
        manager.reset();
        settings.reset();
    }
};

// Runs `body` on threads of their own, `whileRunning` meanwhile on the
// calling thread, and waits for the threads to end.
void runThreads(int count, const std::function<void(int)> &body,
                const std::function<void()> &whileRunning = {})
{
    std::vector<std::unique_ptr<QThread>> threads;
    // Every thread is created before any is started; the unique_ptr deletes each QThread only
    // after it has been waited for.
    for (int i = 0; i < count; ++i)
        threads.emplace_back(QThread::create(body, i));
    for (auto &thread : threads)
        thread->start();
    // Runs after all threads have started, so it can coordinate with them through semaphores; if
    // it blocks on them, the bodies must release what it waits for.
    if (whileRunning)
        whileRunning();
    // Returns only after every thread has ended, and tests read connectDbCount right after to see
    // slots given back when threads end.
    for (auto &thread : threads)
        thread->wait();
}

// Returns 0 on any failure, and the reconnect test treats 0 as "no backend".
int backendPid(const QSqlDatabase &db)
{
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("select pg_backend_pid()")) || !query.next())
        return 0;
    return query.value(0).toInt();
}

// A failed query yields "<failed>" rather than an empty string, so a comparison in a test fails
// with a readable value.
QString scalar(const QSqlDatabase &db, const QString &sql)
{
    QSqlQuery query(db);
    if (!query.exec(sql) || !query.next())
        return QStringLiteral("<failed>");
    return query.value(0).toString();
}

} // namespace

class tst_DataBaseManager : public QObject
{
    Q_OBJECT

private:
    // Stays null when no database is available; initTestCase then returns early and database tests
    // skip.
    std::unique_ptr<ScratchDatabase> m_scratch;

    // A [database] group for the scratch database; `keys` replace or add
    // lines ("KEY=value", or "KEY" alone to drop the key).
    QString ini(const QStringList &keys = QStringList()) const
    {
        // Each default line is a KEY=value pair taken from the scratch parameters; an empty
        // password is written as a fixed word so PASSWORD is never empty by default.
        const Axl::Test::DbParams p = m_scratch->params();
        QStringList lines{QStringLiteral("LOGIN=%1").arg(p.user),
                          QStringLiteral("PASSWORD=%1").arg(p.password.isEmpty() ? QStringLiteral("trusted") : p.password),
                          QStringLiteral("HOSTNAME=%1").arg(p.host), QStringLiteral("PORT=%1").arg(p.port),
                          QStringLiteral("DATABASE=%1").arg(p.database)};
        // Every key first drops any line with the same name, compared case-sensitively, then adds
        // itself if it has a value: {"LOGIN", "PORT=x"} removes LOGIN, replaces PORT with PORT=x.
        for (const QString &key : keys) {
            const QString name = key.section(QLatin1Char('='), 0, 0);
            lines.erase(std::remove_if(lines.begin(), lines.end(),
                                       [&](const QString &l) { return l.section(QLatin1Char('='), 0, 0) == name; }),
                        lines.end());
            if (key.contains(QLatin1Char('=')))
                lines << key;
        }
        // readsDatabaseGroup rewrites this header for its "lower" row.
        return QStringLiteral("[database]\n") + lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
    }

    // A manager initialised on a thread that has ended since, so it holds
    // no slot and the worker threads of a test see the whole limit.
    std::unique_ptr<Env> startedEnv(const QStringList &keys, bool keep = false)
    {
        // keepDbConnection is appended after keys, so the keep argument replaces any
        // keepDbConnection line in keys.
        auto env = std::make_unique<Env>(
            ini(keys + QStringList{QStringLiteral("keepDbConnection=%1").arg(keep ? "true" : "false")}));
        QString error;
        bool ok = false;
        // init runs on a thread that ends at once, which gives the template connection's slot
        // back; worker threads then start with connectDbCount at 0.
        runThreads(1, [&](int) { ok = env->manager->init(QStringLiteral("vchk"), kAppVersion, error); });
        if (!ok) {
            qWarning("init: %s", qPrintable(error));
            // Callers check the pointer with QVERIFY, so a failed init fails the test with the
            // warning logged.
            return nullptr;
        }
        return env;
    }

private slots:
    void initTestCase()
    {
        // Without a database only the tests that need none run; the others skip through
        // AXL_REQUIRE_DATABASE.
        if (!Axl::Test::haveDatabase())
            return;
        m_scratch = std::make_unique<ScratchDatabase>(QStringLiteral("dbmanager"));
        QVERIFY2(m_scratch->isValid(), qPrintable(m_scratch->error()));
        // Each schema's get_version returns a fixed version for the version rows, and work.stamps
        // serves the search-path, reconnect and timestamp tests.
        QVERIFY2(m_scratch->exec(QStringLiteral(
                     "create schema vchk;"
                     "create function vchk.get_version() returns text language sql as $$select '1.0.5.5'$$;"
                     "create schema vpatch;"
                     "create function vpatch.get_version() returns text language sql as $$select '1.0.9.9'$$;"
                     "create schema vminor;"
                     "create function vminor.get_version() returns text language sql as $$select '1.1.0.0'$$;"
                     "create schema vshort;"
                     "create function vshort.get_version() returns text language sql as $$select '1.0.0'$$;"
                     "create schema work;"
                     "create table work.stamps(id int primary key, t timestamp, tz timestamptz);")),
                 qPrintable(m_scratch->error()));
    }

    void cleanupTestCase() { m_scratch.reset(); }

    void refusesMissingSettings()
    {
        // Null settings make init fail with the no-settings message before any connection is
        // tried.
        DataBaseManager manager(nullptr);
        QString error;
        QVERIFY(!manager.init(QStringLiteral("vchk"), kAppVersion, error));
        QCOMPARE(error, QStringLiteral("Не заданы настройки."));
    }

    // Columns: optional group rewrite, key edits, expected error (empty means success), then
    // expected keep, maxConnection and timeout, which are only checked on success.
    void readsDatabaseGroup_data()
    {
        QTest::addColumn<QString>("group");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("expectedError");
        QTest::addColumn<bool>("keep");
        QTest::addColumn<int>("maxConnection");
        QTest::addColumn<int>("timeout");
        const QString missing = QStringLiteral("В конфигурационном файле в секции [database] не найдено значение %1.");
        const QString badPort = QStringLiteral("В конфигурационном файле в секции [database] параметр PORT(%1) не является числом > 0");
        const QString notPositive = QStringLiteral("В конфигурационном файле в секции [database] параметр %1(%2) не является числом > 0");
        // With none of the optional keys set, maxConnection is 100 and connectionTimeout 30.
        QTest::newRow("defaults") << "" << QStringList() << "" << false << 100 << 30;
        QTest::newRow("all set") << "" << QStringList{"keepDbConnection=true", "maxConnection=7", "connectionTimeout=3"}
                                 << "" << true << 7 << 3;
        // Key names are matched regardless of case, but the keep value must be lowercase "true".
        QTest::newRow("keep in capitals counts as false") << "" << QStringList{"keepDbConnection=TRUE"} << "" << false << 100 << 30;
        QTest::newRow("group and keys in other case") << "lower" << QStringList{"keepdbconnection=true", "MAXCONNECTION=5"}
                                                      << "" << true << 5 << 30;
        QTest::newRow("no login") << "" << QStringList{"LOGIN"} << missing.arg("LOGIN") << false << 0 << 0;
        QTest::newRow("empty login") << "" << QStringList{"LOGIN="} << missing.arg("LOGIN") << false << 0 << 0;
        QTest::newRow("no password") << "" << QStringList{"PASSWORD"} << missing.arg("PASSWORD") << false << 0 << 0;
        QTest::newRow("no host") << "" << QStringList{"HOSTNAME"} << missing.arg("HOSTNAME") << false << 0 << 0;
        QTest::newRow("no port") << "" << QStringList{"PORT"} << missing.arg("PORT") << false << 0 << 0;
        QTest::newRow("port not a number") << "" << QStringList{"PORT=abc"} << badPort.arg("abc") << false << 0 << 0;
        QTest::newRow("port zero") << "" << QStringList{"PORT=0"} << badPort.arg("0") << false << 0 << 0;
        QTest::newRow("port negative") << "" << QStringList{"PORT=-5"} << badPort.arg("-5") << false << 0 << 0;
        // This missing-key message is worded differently from the other keys' messages.
        QTest::newRow("no database") << "" << QStringList{"DATABASE"}
                                     << "В конфигурационном файле в секции [database] не найден параметр DATABASE."
                                     << false << 0 << 0;
        // Only the LOGIN message is expected though PORT is bad too, so LOGIN is checked first.
        QTest::newRow("login checked before port") << "" << QStringList{"LOGIN", "PORT=x"} << missing.arg("LOGIN") << false << 0 << 0;
        QTest::newRow("maxConnection zero") << "" << QStringList{"maxConnection=0"}
                                            << notPositive.arg("maxConnection", "0") << false << 0 << 0;
        QTest::newRow("maxConnection not a number") << "" << QStringList{"maxConnection=many"}
                                                    << notPositive.arg("maxConnection", "many") << false << 0 << 0;
        QTest::newRow("connectionTimeout negative") << "" << QStringList{"connectionTimeout=-1"}
                                                    << notPositive.arg("connectionTimeout", "-1") << false << 0 << 0;
        // This error comes from the server, so only the database name is matched.
        QTest::newRow("unknown database") << "" << QStringList{"DATABASE=no_such_db_axl"}
                                          << "no_such_db_axl" << false << 0 << 0;
    }

    void readsDatabaseGroup()
    {
        AXL_REQUIRE_DATABASE();
        QFETCH(QString, group);
        QFETCH(QStringList, keys);
        QFETCH(QString, expectedError);
        QFETCH(bool, keep);
        QFETCH(int, maxConnection);
        QFETCH(int, timeout);
        QString text = ini(keys);
        // Renames the group to [DataBase] and writes the LOGIN key in lowercase; together with the
        // row's odd-case keys this shows group and key lookup ignore case.
        if (group == QLatin1String("lower"))
            text = text.replace(QLatin1String("[database]"), QLatin1String("[DataBase]")).replace(QLatin1String("LOGIN="), QLatin1String("login="));
        Env env(text);
        QString error;
        const bool ok = env.manager->init(QStringLiteral("vchk"), kAppVersion, error);
        if (expectedError.isEmpty()) {
            QVERIFY2(ok, qPrintable(error));
            QCOMPARE(env.manager->keepDbConnection(), keep);
            QCOMPARE(env.manager->maxConnectDbCount(), maxConnection);
            QCOMPARE(env.manager->connectionTimeout(), timeout);
            QCOMPARE(env.manager->connectDbCount(), 1); // the main thread's template connection
            QVERIFY(env.manager->database().isOpen());
        } else {
            QVERIFY(!ok);
            // Configuration messages are compared exactly, server messages by substring.
            if (expectedError.startsWith(QLatin1String("В конфигурационном")))
                QCOMPARE(error, expectedError);
            else
                QVERIFY2(error.contains(expectedError), qPrintable(error));
            // A failed init holds no slot.
            QCOMPARE(env.manager->connectDbCount(), 0);
        }
    }

    void runsWithoutDatabaseWhenGroupIsEmpty_data()
    {
        QTest::addColumn<QString>("text");
        // Neither text has database keys, so init succeeds without opening a connection or taking
        // a slot.
        QTest::newRow("empty group") << "[database]\n[listener]\nport=1\n";
        QTest::newRow("no group") << "[listener]\nport=1\n";
    }

    void runsWithoutDatabaseWhenGroupIsEmpty()
    {
        QFETCH(QString, text);
        Env env(text);
        QString error;
        QVERIFY(env.manager->init(QStringLiteral("vchk"), kAppVersion, error));
        QVERIFY(error.isEmpty());
        QCOMPARE(env.manager->connectDbCount(), 0);
    }

    void checksDatabaseVersionOnInit_data()
    {
        QTest::addColumn<QString>("schema");
        QTest::addColumn<QString>("expectedError");
        QTest::newRow("build and revision differ") << "vpatch" << QString();
        QTest::newRow("minor differs") << "vminor"
                                       << "Версия базы данных (1.1.0.0) не соответствует версии программы (1.0.0.18)";
        QTest::newRow("three parts") << "vshort" << "Недопустимый формат версии базы данных (1.0.0), должна быть X.X.X.X";
    }

    void checksDatabaseVersionOnInit()
    {
        AXL_REQUIRE_DATABASE();
        QFETCH(QString, schema);
        QFETCH(QString, expectedError);
        Env env(ini());
        QString error;
        // init must succeed exactly when no error is expected, and leave error empty then.
        QCOMPARE(env.manager->init(schema, kAppVersion, error), expectedError.isEmpty());
        QCOMPARE(error, expectedError);
    }

    void appliesSearchPathToThreadConnections()
    {
        AXL_REQUIRE_DATABASE();
        Env env(ini());
        // Set before init so it applies to connections opened afterwards, including ones on other
        // threads.
        env.manager->setSearchPath(QStringLiteral("work, pg_temp"));
        QString error;
        QVERIFY2(env.manager->init(QStringLiteral("vchk"), kAppVersion, error), qPrintable(error));
        QString seen;
        runThreads(1, [&](int) {
            QString threadError;
            if (env.manager->getConnection(threadError))
                seen = scalar(env.manager->database(), QStringLiteral("select count(*) from stamps"));
            else
                seen = threadError;
            env.manager->release();
        });
        QCOMPARE(seen, QStringLiteral("0"));
    }

    void failedOpenClosesConnectionAndGivesSlotBack()
    {
        AXL_REQUIRE_DATABASE();
        Env env(ini({QStringLiteral("maxConnection=1")}));
        // The unbalanced quote makes applying the search path fail on the server with syntax-error
        // SQLSTATE 42601, which the manager puts in front of its message.
        env.manager->setSearchPath(QStringLiteral("'broken"));
        QString error;
        QVERIFY(!env.manager->init(QStringLiteral("vchk"), kAppVersion, error));
        QVERIFY2(error.startsWith(QLatin1String("[DBERRCODE(42601)] ")), qPrintable(error));
        // The one slot is given back and the half-made connection closed, even though opening
        // itself succeeded.
        QCOMPARE(env.manager->connectDbCount(), 0);
        QVERIFY(!env.manager->database().isOpen());

        // a second try does not find a half-set-up connection open
        QVERIFY(!env.manager->getConnection(error));
        QVERIFY(!env.manager->database().isOpen());
        QCOMPARE(env.manager->connectDbCount(), 0);
    }

    // With keep false the slot returns on release; with keep true release keeps it and only the
    // thread's end frees it.
    void limitOfOneHandsOverToWaitingThread_data()
    {
        QTest::addColumn<bool>("keep");
        QTest::newRow("given back by release") << false;
        QTest::newRow("given back when the holding thread ends") << true;
    }

    void limitOfOneHandsOverToWaitingThread()
    {
        AXL_REQUIRE_DATABASE();
        QFETCH(bool, keep);
        // A 60 second timeout is long enough that the second thread never times out while it
        // waits.
        auto env = startedEnv({QStringLiteral("maxConnection=1"), QStringLiteral("connectionTimeout=60")}, keep);
        QVERIFY(env);
        DataBaseManager *manager = env->manager.get();
        QCOMPARE(manager->connectDbCount(), 0);

        // Handshake: thread 0 takes the slot and signals firstHolds; thread 1 signals secondAsks
        // and blocks in getConnection; thread 0 sleeps so the wait has begun, then gives the slot
        // up.
        QSemaphore firstHolds;
        QSemaphore secondAsks;
        QAtomicInt countWhileFirstHolds(-1);
        bool firstOk = false;
        bool secondOk = false;
        QString secondError;
        QString secondSelect;
        runThreads(2, [&](int i) {
            QString error;
            if (i == 0) {
                firstOk = manager->getConnection(error);
                countWhileFirstHolds = manager->connectDbCount();
                firstHolds.release();
                secondAsks.acquire();
                QThread::msleep(200); // let the second thread start waiting
                manager->release(); // with kept connections the thread's end gives the slot back
            } else {
                firstHolds.acquire();
                secondAsks.release();
                secondOk = manager->getConnection(secondError);
                secondSelect = scalar(manager->database(), QStringLiteral("select 1"));
                manager->release();
            }
        });
        QVERIFY(firstOk);
        // 1 here shows the init thread of startedEnv left no slot held.
        QCOMPARE(int(countWhileFirstHolds), 1);
        QVERIFY2(secondOk, qPrintable(secondError));
        QCOMPARE(secondSelect, QStringLiteral("1"));
        QCOMPARE(manager->connectDbCount(), 0);
        // A peak of 1 shows the two threads never held slots at the same time.
        QCOMPARE(manager->peakConnectDbCount(), 1);
    }

    void limitOfOneTimesOutWithMessage()
    {
        AXL_REQUIRE_DATABASE();
        // connectionTimeout=1 makes thread 1 give up while thread 0 still holds the only slot.
        auto env = startedEnv({QStringLiteral("maxConnection=1"), QStringLiteral("connectionTimeout=1")});
        QVERIFY(env);
        DataBaseManager *manager = env->manager.get();
        QSemaphore firstHolds;
        QSemaphore secondDone;
        // Start as true so a body that never runs cannot pass the checks.
        bool secondOk = true;
        QString secondError;
        bool secondOpen = true;
        runThreads(2, [&](int i) {
            QString error;
            if (i == 0) {
                manager->getConnection(error);
                firstHolds.release();
                // Thread 0 keeps its slot until thread 1 has timed out and returned.
                secondDone.acquire();
                manager->release();
            } else {
                firstHolds.acquire();
                secondOk = manager->getConnection(secondError);
                secondOpen = manager->database().isOpen();
                manager->release(); // holds no slot: frees nothing
                secondDone.release();
            }
        });
        QVERIFY(!secondOk);
        QVERIFY(!secondOpen);
        const QRegularExpression form(QStringLiteral(
            "^DataBaseManager::waitFreeConnection\\(\\): Таймаут ожидания подключения к БД \\((\\d+)\\)\\.$"));
        const QRegularExpressionMatch match = form.match(secondError);
        QVERIFY2(match.hasMatch(), qPrintable(secondError));
        // The number in the message must be at least 1000 with a one-second timeout.
        QVERIFY(match.captured(1).toInt() >= 1000);
        QCOMPARE(manager->connectDbCount(), 0);
    }

    void releaseWithoutSlotFreesNoOtherThreadsSlot()
    {
        AXL_REQUIRE_DATABASE();
        // Two slots, so thread 0 holds one while thread 1 owns none.
        auto env = startedEnv({QStringLiteral("maxConnection=2")});
        QVERIFY(env);
        DataBaseManager *manager = env->manager.get();
        QSemaphore holding;
        QSemaphore checked;
        int countAfterStrayRelease = -1;
        runThreads(2, [&](int i) {
            QString error;
            if (i == 0) {
                manager->getConnection(error);
                holding.release();
                checked.acquire();
                manager->release();
            } else {
                holding.acquire();
                // Two releases from a thread holding no slot must leave thread 0's slot counted,
                // so the count stays 1.
                manager->release();
                manager->release();
                countAfterStrayRelease = manager->connectDbCount();
                checked.release();
            }
        });
        QCOMPARE(countAfterStrayRelease, 1);
        QCOMPARE(manager->connectDbCount(), 0);
        // startedEnv's init thread has ended, so the main thread owns no slot either.
        manager->release(); // the main thread holds no slot
        QCOMPARE(manager->connectDbCount(), 0);
    }

    void manyCyclesLeaveExactCounts_data()
    {
        QTest::addColumn<bool>("keep");
        QTest::addColumn<int>("threads");
        QTest::addColumn<int>("maxConnection");
        // Kept connections hold their slot until the thread ends, so every
        // thread needs a slot of its own.
        QTest::newRow("connections kept") << true << 6 << 6;
        // Eight threads share three slots, so most getConnection calls wait for another thread's
        // release.
        QTest::newRow("connections closed after each request") << false << 8 << 3;
    }

    void manyCyclesLeaveExactCounts()
    {
        AXL_REQUIRE_DATABASE();
        QFETCH(bool, keep);
        QFETCH(int, threads);
        QFETCH(int, maxConnection);
        // the main thread holds one slot more, the template connection
        Env env(ini({QStringLiteral("keepDbConnection=%1").arg(keep ? "true" : "false"),
                     QStringLiteral("maxConnection=%1").arg(maxConnection + 1),
                     QStringLiteral("connectionTimeout=120")}));
        QString error;
        QVERIFY2(env.manager->init(QStringLiteral("vchk"), kAppVersion, error), qPrintable(error));
        DataBaseManager *manager = env.manager.get();
        QCOMPARE(manager->connectDbCount(), 1); // main thread

        const int cycles = 40;
        QAtomicInt failures;
        QAtomicInt overLimit;
        QSemaphore cyclesDone;
        QSemaphore mayEnd;
        int countBeforeThreadsEnd = -1;
        // Each thread runs 40 get/select/release cycles, counting failures and any moment the
        // count exceeds the limit, then waits on mayEnd so the main thread can read the count
        // while every thread is still alive.
        runThreads(threads, [&](int) {
            for (int c = 0; c < cycles; ++c) {
                QString threadError;
                if (!manager->getConnection(threadError)
                    || scalar(manager->database(), QStringLiteral("select 1")) != QLatin1String("1"))
                    failures.ref();
                if (manager->connectDbCount() > manager->maxConnectDbCount())
                    overLimit.ref();
                manager->release();
            }
            cyclesDone.release();
            mayEnd.acquire();
        }, [&] {
            // Waits until all threads finished their cycles; with keep each still holds its slot
            // here, so the count is 1 + threads, otherwise 1.
            cyclesDone.acquire(threads);
            countBeforeThreadsEnd = manager->connectDbCount();
            mayEnd.release(threads);
        });
        // kept connections hold their slots until their threads end
        QCOMPARE(countBeforeThreadsEnd, 1 + (keep ? threads : 0));
        QCOMPARE(int(failures), 0);
        QCOMPARE(int(overLimit), 0);
        QCOMPARE(manager->connectDbCount(), 1);
        // The peak may not exceed the limit, and at least 2 shows a worker held a slot beside the
        // main thread.
        QVERIFY(manager->peakConnectDbCount() <= maxConnection + 1);
        QVERIFY(manager->peakConnectDbCount() >= 2);
    }

    void killedBackendReconnectsOnSameSlot()
    {
        AXL_REQUIRE_DATABASE();
        // Kept connections, so the thread's connection stays open after release and can be killed
        // underneath it.
        Env env(ini({QStringLiteral("keepDbConnection=true"), QStringLiteral("maxConnection=2")}));
        env.manager->setSearchPath(QStringLiteral("work, pg_temp"));
        QString error;
        QVERIFY2(env.manager->init(QStringLiteral("vchk"), kAppVersion, error), qPrintable(error));
        DataBaseManager *manager = env.manager.get();
        int before = 0, after = 0, countAfter = -1;
        QString tableSeen;
        bool reconnected = false;
        runThreads(1, [&](int) {
            QString threadError;
            manager->getConnection(threadError);
            manager->release();
            // Read after release: with keep the connection is still open on this thread.
            before = backendPid(manager->database());
            // Ends that backend through the scratch database's own connection.
            m_scratch->exec(QStringLiteral("select pg_terminate_backend(%1)").arg(before));
            // The next getConnection must notice the dead connection and open a new one on the
            // same slot, with a new backend pid and the search path applied again.
            reconnected = manager->getConnection(threadError);
            countAfter = manager->connectDbCount();
            after = backendPid(manager->database());
            tableSeen = scalar(manager->database(), QStringLiteral("select count(*) from stamps"));
        });
        QVERIFY(before != 0);
        QVERIFY(reconnected);
        QVERIFY(after != 0 && after != before);
        QCOMPARE(countAfter, 2);           // main thread and this thread, no extra slot
        QCOMPARE(tableSeen, QStringLiteral("0")); // search path set again
        QCOMPARE(manager->connectDbCount(), 1);   // thread end gave its slot back
    }

    void cloneConnectionCountsWithoutLimit()
    {
        AXL_REQUIRE_DATABASE();
        // With maxConnection=1 the main thread's template connection uses the whole limit, yet the
        // clone is still handed out.
        Env env(ini({QStringLiteral("maxConnection=1")}));
        QString error;
        QVERIFY2(env.manager->init(QStringLiteral("vchk"), kAppVersion, error), qPrintable(error));
        // Only the name leaves the lambda, so its QSqlDatabase copy is gone before the handle is
        // fetched by name without opening.
        const QString name = [&] {
            QSqlDatabase clone = env.manager->getCloneDb();
            return clone.connectionName();
        }();
        {
            QSqlDatabase clone = QSqlDatabase::database(name, false);
            QVERIFY(clone.isOpen());
            QVERIFY(DataBaseManager::isConnected(clone));
            // The clone counts toward connectDbCount and the peak, giving 2 on a limit of 1.
            QCOMPARE(env.manager->connectDbCount(), 2);
            QCOMPARE(env.manager->peakConnectDbCount(), 2);
            clone.close();
            QVERIFY(!DataBaseManager::isConnected(clone));
            // checkOrOpen reopens a closed connection, and isConnected then reports it as
            // connected again.
            QVERIFY2(DataBaseManager::checkOrOpen(clone, error), qPrintable(error));
            QVERIFY(DataBaseManager::isConnected(clone));
            clone.close();
        }
        // Called after the block, once every QSqlDatabase handle for the name has gone, as Qt
        // requires.
        QSqlDatabase::removeDatabase(name);
    }

    void timestampsKeepWallClockTime()
    {
        AXL_REQUIRE_DATABASE();
        // scripts/with-test-db runs the tests in another zone than the cluster's
        Env env(ini());
        env.manager->setSearchPath(QStringLiteral("work, pg_temp"));
        QString error;
        QVERIFY2(env.manager->init(QStringLiteral("vchk"), kAppVersion, error), qPrintable(error));
        // A local wall-clock time written to both the timestamp and the timestamptz column.
        const QDateTime written(QDate(2024, 1, 15), QTime(10, 20, 30), Qt::LocalTime);
        QDateTime readBack, readBackTz;
        QString stored;
        // With one thread id is 0, so the row gets id 1, which the select reads back.
        runThreads(1, [&](int id) {
            QString threadError;
            if (!env.manager->getConnection(threadError))
                return;
            {
                QSqlDatabase db = env.manager->database();
                QSqlQuery insert(db);
                insert.prepare(QStringLiteral("insert into stamps(id, t, tz) values (?, ?, ?)"));
                insert.addBindValue(id + 1);
                insert.addBindValue(written);
                insert.addBindValue(written);
                // Any failure returns early, leaving the read-back values invalid so the
                // comparisons fail.
                if (!insert.exec())
                    return;
                QSqlQuery select(db);
                select.exec(QStringLiteral("select t, tz, t::text from stamps where id = 1"));
                if (select.next()) {
                    readBack = select.value(0).toDateTime();
                    readBackTz = select.value(1).toDateTime();
                    stored = select.value(2).toString();
                }
            }
            env.manager->release();
        });
        QCOMPARE(readBack, written);
        QCOMPARE(readBackTz, written);
        // The text of the timestamp column must be the wall-clock time as written, with no zone
        // shift.
        QCOMPARE(stored, QStringLiteral("2024-01-15 10:20:30"));
        // The main thread's template connection runs in the same time zone as the process.
        QCOMPARE(scalar(env.manager->database(), QStringLiteral("show timezone")),
                 QString::fromLatin1(QTimeZone::systemTimeZoneId()));
        // the long-lived connections agree too
        const QString name = env.manager->getCloneDb().connectionName();
        {
            QSqlDatabase clone = QSqlDatabase::database(name, false);
            QCOMPARE(scalar(clone, QStringLiteral("select t::text from work.stamps where id = 1")),
                     QStringLiteral("2024-01-15 10:20:30"));
            {
                // The query sits in its own scope so it is destroyed before the clone closes and
                // its name is removed.
                QSqlQuery q(clone);
                q.exec(QStringLiteral("select t from work.stamps where id = 1"));
                QVERIFY(q.next());
                QCOMPARE(q.value(0).toDateTime(), written);
            }
            clone.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(tst_DataBaseManager)
#include "tst_databasemanager.moc"
