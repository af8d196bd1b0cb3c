/*
 * Covers ServerData, the shared server state. It reads settings flags in init, collects request
 * timing and error statistics through addRequest and the inc and clear calls, maps database
 * constraint errors to user messages, and loads program modules from the database. In-memory tests
 * build a fresh ServerData per case and read everything back through the statistics() snapshot;
 * settings tests write a temporary INI file first. Database tests run against a scratch PostgreSQL
 * database with the search path set to the axl schema. They check the error texts that real
 * failing statements produce and the module map filled by loadNsiDataStore.
 */
#include "lib/serverdata/serverdata.h"

#include <QElapsedTimer>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <limits>
#include <memory>
#include <vector>

#include "common/testsupport.h"
#include "lib/restdb/dbutils.h"
#include "lib/serverdata/constraintmessages.h"
#include "lib/serverdata/progmodule.h"

using namespace Axl::Server;

namespace {

// Expected user messages for three table entries: an insert hitting pk_users, a unique index hit
// on steps_uni_idx, and a delete blocked by doc_dot_fk.
const char kPkUsersMessage[] = "Пользователь с таким идентификатором уже существует в базе данных";
const char kStepsMessage[] = "Такой шаг (между абонентами с такими ролями) уже есть в базе данных.";
const char kDocDotMessage[] = "Удаление типа документа недопустимо, так как в базе данных существуют документы этого типа.";

bool setSearchPath(QSqlDatabase &db)
{
    QSqlQuery query(db);
    // Puts axl first so that unqualified names such as users resolve there; pg_temp is listed last
    // so temporary tables cannot shadow them.
    return query.exec(QStringLiteral("set search_path = axl, pg_temp"));
}

} // namespace

class tst_ServerData : public QObject
{
    Q_OBJECT

private slots:
    void startsWithVersionAndDefaults()
    {
        // A ServerData that has not seen init has no settings, both filters off, a login fault
        // limit of 3, no modules and empty statistics.
        ServerData data;
        QCOMPARE(data.version(), QStringLiteral("1.0.0.18"));
        QCOMPARE(data.settings(), nullptr);
        QVERIFY(!data.enableUserRouteFilter());
        QVERIFY(!data.enableScopeFilter());
        QCOMPARE(data.numberLoginFault(), 3);
        QVERIFY(data.progModules().isEmpty());
        QCOMPARE(data.statistics().apiCount, 0);
    }

    void readsFlagsAndLoginFaultLimit_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<bool>("routeFilter");
        QTest::addColumn<bool>("scopeFilter");
        QTest::addColumn<int>("loginFaults");
        QTest::newRow("empty file") << QByteArray() << false << false << 3;
        // Only the word yes, in any case, turns a debug filter on; true and 1 leave it off.
        QTest::newRow("Yes") << QByteArray("[debug]\nenableUserRouteFilter=Yes\n") << true << false << 3;
        QTest::newRow("YES scope") << QByteArray("[debug]\nenableScopeFilter=YES\n") << false << true << 3;
        QTest::newRow("true is off") << QByteArray("[debug]\nenableUserRouteFilter=true\nenableScopeFilter=true\n")
                                     << false << false << 3;
        QTest::newRow("1 is off") << QByteArray("[debug]\nenableUserRouteFilter=1\n") << false << false << 3;
        QTest::newRow("names in other case") << QByteArray("[DEBUG]\nENABLESCOPEFILTER=yes\nenableuserroutefilter=yes\n")
                                             << true << true << 3;
        // The login fault limit comes from the sessions group; 1, negative and non-numeric values
        // keep the default of 3, while 5 is taken.
        QTest::newRow("faults 1") << QByteArray("[sessions]\nnumberLoginFault=1\n") << false << false << 3;
        QTest::newRow("faults 5") << QByteArray("[Sessions]\nNumberLoginFault=5\n") << false << false << 5;
        QTest::newRow("faults negative") << QByteArray("[sessions]\nnumberLoginFault=-4\n") << false << false << 3;
        QTest::newRow("faults not a number") << QByteArray("[sessions]\nnumberLoginFault=many\n") << false << false << 3;
    }

    void readsFlagsAndLoginFaultLimit()
    {
        QFETCH(QByteArray, ini);
        QFETCH(bool, routeFilter);
        QFETCH(bool, scopeFilter);
        QFETCH(int, loginFaults);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("server.ini"));
        QVERIFY(Axl::Test::writeFile(path, ini));
        QSettings settings(path, QSettings::IniFormat);

        ServerData data;
        data.init(&settings);
        QCOMPARE(data.settings(), &settings);
        QCOMPARE(data.enableUserRouteFilter(), routeFilter);
        QCOMPARE(data.enableScopeFilter(), scopeFilter);
        QCOMPARE(data.numberLoginFault(), loginFaults);
        // init must leave the QSettings at the top level, so later readers of the same object do
        // not land inside debug or sessions.
        QCOMPARE(settings.group(), QString()); // left at the top level for others
    }

    void recordsRequestSequence()
    {
        ServerData data;
        // Requests whose last argument is true go to the static totals; the rest go to the API
        // totals.
        data.addRequest(200, QStringLiteral("/index.html"), 4, true);
        data.addRequest(404, QStringLiteral("/missing.png"), 0, true);
        data.addRequest(200, QStringLiteral("/api/ldm/carriage"), 30, false);
        data.addRequest(500, QStringLiteral("/api/ldm/prognoz"), 90, false);
        // A tie does not replace the slowest path, so apiMaxPath stays on the first 90 ms request.
        data.addRequest(400, QStringLiteral("/api/usr/user"), 90, false); // equal: not a new max
        data.addRequest(403, QStringLiteral("/api/usr/user"), 1, false);
        data.addRequest(405, QStringLiteral("/api/x"), 1, false);
        data.addRequest(204, QStringLiteral("/api/x"), 1, false);
        data.addRequest(301, QStringLiteral("/api/y"), 2, false);
        data.incAuthServerErrors();
        data.incDbConnectErrors();
        data.incDbConnectErrors();

        const ServerStatistics s = data.statistics();
        QCOMPARE(s.staticTotalTime, 4);
        QCOMPARE(s.staticMaxTime, 4);
        // Averages use integer division: static 4 / 2 = 2, and API 215 / 7 = 30.
        QCOMPARE(s.staticAvgTime, 2);
        QCOMPARE(s.staticCount, 2);
        // The API times 30 + 90 + 90 + 1 + 1 + 1 + 2 sum to 215.
        QCOMPARE(s.apiTotalTime, 215);
        QCOMPARE(s.apiMaxTime, 90);
        QCOMPARE(s.apiAvgTime, 30); // 215 / 7
        QCOMPARE(s.apiCount, 7);
        QCOMPARE(s.apiMaxPath, QStringLiteral("/api/ldm/prognoz"));
        // Each of the 500, 400, 403, 405 and 204 counters sees one request; the 404 and 301
        // responses touch none of them.
        QCOMPARE(s.error500Count, 1);
        QCOMPARE(s.error400Count, 1);
        QCOMPARE(s.error403Count, 1);
        QCOMPARE(s.error405Count, 1);
        QCOMPARE(s.error204Count, 1);
        QCOMPARE(s.errorAuthServerCount, 1);
        QCOMPARE(s.errorDbConnectCount, 2);
    }

    void staticZeroMillisecondsStillCounts()
    {
        ServerData data;
        data.addRequest(200, QStringLiteral("/a.css"), 0, true);
        // A negative duration is clamped to zero, yet the request is still counted.
        data.addRequest(200, QStringLiteral("/b.css"), -5, true); // a clock step never subtracts
        const ServerStatistics s = data.statistics();
        QCOMPARE(s.staticCount, 2);
        QCOMPARE(s.staticTotalTime, 0);
        QCOMPARE(s.staticAvgTime, 0);
        QCOMPARE(s.apiCount, 0);
    }

    void totalsDoNotWrap()
    {
        ServerData data;
        // Three requests of the largest 32-bit time overflow a 32-bit sum, so the totals must be
        // 64-bit while the average still fits.
        const int longest = std::numeric_limits<qint32>::max();
        for (int i = 0; i < 3; ++i) {
            data.addRequest(200, QStringLiteral("/api/slow"), longest, false);
            data.addRequest(200, QStringLiteral("/slow.bin"), longest, true);
        }
        const ServerStatistics s = data.statistics();
        QCOMPARE(s.apiTotalTime, 3 * qint64(longest));
        QCOMPARE(s.apiAvgTime, longest);
        QCOMPARE(s.staticTotalTime, 3 * qint64(longest));
        QCOMPARE(s.staticAvgTime, longest);
    }

    void takesElapsedTimeFromTimer()
    {
        ServerData data;
        QElapsedTimer started;
        started.start();
        data.addRequest(200, QStringLiteral("/api/a"), started, false);
        // A timer that was never started still counts as a request and adds nothing negative to
        // the total.
        data.addRequest(200, QStringLiteral("/api/b"), QElapsedTimer(), false); // never started
        const ServerStatistics s = data.statistics();
        QCOMPARE(s.apiCount, 2);
        QVERIFY(s.apiTotalTime >= 0);
    }

    void clearingKeepsTimesCountsAndMaxPath()
    {
        ServerData data;
        data.addRequest(500, QStringLiteral("/api/slow"), 70, false);
        data.addRequest(204, QStringLiteral("/api/dup"), 1, false);
        data.addRequest(400, QStringLiteral("/x"), 3, true);
        data.incAuthServerErrors();
        data.incDbConnectErrors();
        // Only the error counters are cleared; counts, times, the maximum and its path survive.
        data.clearErrorCounters();

        const ServerStatistics s = data.statistics();
        QCOMPARE(s.error500Count + s.error400Count + s.error403Count + s.error405Count
                     + s.error204Count + s.errorAuthServerCount + s.errorDbConnectCount,
                 0);
        QCOMPARE(s.apiMaxTime, 70);
        QCOMPARE(s.apiMaxPath, QStringLiteral("/api/slow"));
        QCOMPARE(s.apiCount, 2);
        // 70 + 1 comes from the two API requests; the /x request was static.
        QCOMPARE(s.apiTotalTime, 71);
        QCOMPARE(s.staticCount, 1);
    }

    void countsEveryRequestFromManyThreads()
    {
        ServerData data;
        constexpr int kThreads = 8;
        constexpr int kRequests = 2000;
        std::vector<std::unique_ptr<QThread>> threads;
        for (int t = 0; t < kThreads; ++t) {
            // Eight threads add 2000 requests each at 1 ms apiece, and call statistics() on every
            // 100th request so that reads race with writes.
            threads.emplace_back(QThread::create([&data, t] {
                for (int i = 0; i < kRequests; ++i) {
                    data.addRequest(i % 2 ? 500 : 200, QStringLiteral("/api/t%1").arg(t), 1, i % 4 == 0);
                    if (i % 100 == 0)
                        (void)data.statistics();
                }
            }));
            threads.back()->start();
        }
        for (auto &thread : threads)
            QVERIFY(thread->wait());

        const ServerStatistics s = data.statistics();
        // Every request must appear exactly once: 16000 in the combined count and 16000 ms in the
        // combined time, whatever the split between static and API.
        QCOMPARE(s.staticCount + s.apiCount, qint64(kThreads) * kRequests);
        QCOMPARE(s.staticTotalTime + s.apiTotalTime, qint64(kThreads) * kRequests);
        // Odd i gives status 500, so half the requests, 8000, count as 500 errors; none of them is
        // static, because static ones need i divisible by 4.
        QCOMPARE(s.error500Count, qint64(kThreads) * kRequests / 2);
    }

    void findsConstraintNames_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("name");
        QTest::newRow("primary key") << "[DBERRCODE(23505)] duplicate key value violates unique constraint \"pk_users\""
                                     << true << "pk_users";
        // Names are returned in lower case, whatever their case in the message.
        QTest::newRow("upper case") << "violates \"PK_USERS\" here" << true << "pk_users";
        QTest::newRow("fk suffix quoted") << "violates foreign key constraint \"doc_dot_fk\" on table \"documents\""
                                          << true << "doc_dot_fk";
        QTest::newRow("fk suffix unquoted") << "doc_dot_fk is violated" << true << "doc_dot_fk";
        // With two names in one text, the fk_ name that comes first is returned.
        QTest::newRow("fk prefix before pk") << "key \"fk_doc_dcln_2\" and \"pk_users\"" << true << "fk_doc_dcln_2";
        // A name with no closing quote runs to the end of the text.
        QTest::newRow("prefix to end of text") << "constraint pk_users" << true << "pk_users";
        QTest::newRow("alternate key") << "unique constraint \"ak_nod_ak_nodes\"" << true << "ak_nod_ak_nodes";
        QTest::newRow("unique index") << "unique constraint \"steps_uni_idx\"" << true << "steps_uni_idx";
        // When nothing matches, the whole text comes back unchanged and the flag is cleared.
        QTest::newRow("no constraint") << "[DBERRCODE(08006)] server closed the connection" << false
                                       << "[DBERRCODE(08006)] server closed the connection";
    }

    void findsConstraintNames()
    {
        QFETCH(QString, text);
        QFETCH(bool, found);
        QFETCH(QString, name);
        // The flag starts at the opposite of the expected value, so the call must set it.
        bool wasFound = !found;
        QCOMPARE(ConstraintMessages::constraintName(text, wasFound), name);
        QCOMPARE(wasFound, found);
    }

    void looksUpMessageByOperationKind_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        const QString pkUsers = QStringLiteral("[DBERRCODE(23505)] violates \"pk_users\"");
        const QString steps = QStringLiteral("[DBERRCODE(23505)] violates \"steps_uni_idx\"");
        const QString docDot = QStringLiteral("[DBERRCODE(23503)] violates \"doc_dot_fk\" on \"documents\"");
        const QString unknown = QStringLiteral("[DBERRCODE(23505)] violates \"pk_other\"");
        // Per the row names, kinds 0, 1 and 2 select the insert, update and delete tables. A name
        // missing from the chosen table, or a kind outside 0 to 2, returns the database text
        // unchanged.
        QTest::newRow("insert known") << 0 << pkUsers << QString::fromUtf8(kPkUsersMessage);
        QTest::newRow("update lacks insert key") << 1 << pkUsers << pkUsers;
        QTest::newRow("update unique index") << 1 << steps << QString::fromUtf8(kStepsMessage);
        QTest::newRow("insert unique index") << 0 << steps << QString::fromUtf8(kStepsMessage);
        QTest::newRow("delete foreign key") << 2 << docDot << QString::fromUtf8(kDocDotMessage);
        QTest::newRow("insert unknown name") << 0 << unknown << unknown;
        QTest::newRow("other kind") << 3 << pkUsers << pkUsers;
        QTest::newRow("negative kind") << -1 << pkUsers << pkUsers;
    }

    void looksUpMessageByOperationKind()
    {
        QFETCH(int, kind);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        ServerData data;
        QCOMPARE(data.constraintMessage(kind, text), expected);
    }

    void constraintTablesHaveTheirSizes()
    {
        ConstraintMessages messages;
        // The update table has just two entries, one of which shares its message with the insert
        // table.
        QCOMPARE(messages.table(0).size(), 15);
        QCOMPARE(messages.table(1).size(), 2);
        QCOMPARE(messages.table(2).size(), 16);
        QCOMPARE(messages.table(1).value(QStringLiteral("ak_nod_ak_nodes")),
                 messages.table(0).value(QStringLiteral("ak_nod_ak_nodes")));
    }

    void givesUserMessageForRealDuplicateUser()
    {
        AXL_REQUIRE_DATABASE();
        Axl::Test::ScratchDatabase scratch(QStringLiteral("sd_pk"));
        QVERIFY2(scratch.isValid(), qPrintable(scratch.error()));
        // Inserting the login directly first makes the prepared insert below hit pk_users with a
        // real database error.
        QVERIFY(scratch.exec(QStringLiteral("insert into axl.users (usr_login) values ('twice')")));
        QString error;
        {
            QSqlDatabase db = scratch.open(QStringLiteral("sd_pk"));
            QVERIFY(setSearchPath(db));
            Axl::RestDb::DbQuery query(db);
            QVERIFY(Axl::RestDb::DbUtils::prepare(query, QStringLiteral("insert into users (usr_login) values (?)"),
                                                  error));
            query.addBindValue(QStringLiteral("twice"));
            // DbUtils::exec reports failure and prefixes the error with the SQLSTATE in brackets;
            // 23505 is PostgreSQL's unique violation.
            QVERIFY(!Axl::RestDb::DbUtils::exec(query, error));
            QVERIFY2(error.startsWith(QLatin1String("[DBERRCODE(23505)] ")), qPrintable(error));
        }
        ServerData data;
        QCOMPARE(data.constraintMessage(0, error), QString::fromUtf8(kPkUsersMessage));
        // The same real error maps to the user message for an insert but passes through unchanged
        // for an update, whose table lacks pk_users.
        QCOMPARE(data.constraintMessage(1, error), error);
    }

    void loadsProgramModules()
    {
        AXL_REQUIRE_DATABASE();
        Axl::Test::ScratchDatabase scratch(QStringLiteral("sd_pm"));
        QVERIFY2(scratch.isValid(), qPrintable(scratch.error()));
        // Emptying the table first makes the three inserted rows the only modules.
        QVERIFY(scratch.exec(QStringLiteral("truncate axl.prog_modules cascade")));
        QVERIFY(scratch.exec(QStringLiteral("insert into axl.prog_modules values "
                                            "(1, 'Загрузка'), (4, 'Управление доступом'), (7, '')")));
        ServerData data;
        QString error;
        {
            QSqlDatabase db = scratch.open(QStringLiteral("sd_pm"));
            QVERIFY(setSearchPath(db));
            // loadNsiDataStore returns false and fills error on failure; here it must succeed and
            // leave error empty.
            QVERIFY2(data.loadNsiDataStore(db, error), qPrintable(error));
        }
        QCOMPARE(error, QString());
        // Modules are keyed by id, and an empty name in the table stays an empty QString.
        const QHash<int, ProgModule *> &modules = data.progModules();
        QCOMPARE(modules.size(), 3);
        QCOMPARE(modules.value(4)->id(), 4);
        QCOMPARE(modules.value(4)->name(), QStringLiteral("Управление доступом"));
        QCOMPARE(modules.value(7)->name(), QString());
    }

    void loadsEmptyModuleTable()
    {
        AXL_REQUIRE_DATABASE();
        Axl::Test::ScratchDatabase scratch(QStringLiteral("sd_empty"));
        QVERIFY2(scratch.isValid(), qPrintable(scratch.error()));
        QVERIFY(scratch.exec(QStringLiteral("truncate axl.prog_modules cascade")));
        ServerData data;
        QString error;
        {
            QSqlDatabase db = scratch.open(QStringLiteral("sd_empty"));
            QVERIFY(setSearchPath(db));
            // An empty table counts as success, not an error, and leaves no modules.
            QVERIFY2(data.loadNsiDataStore(db, error), qPrintable(error));
        }
        QVERIFY(data.progModules().isEmpty());
    }

    void failsWithDatabaseErrorWithoutModuleTable()
    {
        AXL_REQUIRE_DATABASE();
        Axl::Test::ScratchDatabase scratch(QStringLiteral("sd_missing"));
        QVERIFY2(scratch.isValid(), qPrintable(scratch.error()));
        // Dropping the table makes the load query fail with SQLSTATE 42P01, PostgreSQL's undefined
        // table.
        QVERIFY(scratch.exec(QStringLiteral("drop table axl.prog_modules cascade")));
        ServerData data;
        QString error;
        {
            QSqlDatabase db = scratch.open(QStringLiteral("sd_missing"));
            QVERIFY(setSearchPath(db));
            QVERIFY(!data.loadNsiDataStore(db, error));
        }
        QVERIFY2(error.startsWith(QLatin1String("[DBERRCODE(42P01)] ")), qPrintable(error));
        QVERIFY(error.contains(QLatin1String("prog_modules")));
        // A failed load leaves the module map empty.
        QVERIFY(data.progModules().isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_ServerData)
#include "tst_serverdata.moc"
