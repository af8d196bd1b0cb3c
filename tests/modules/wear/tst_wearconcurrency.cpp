// Wear requests that meet other writers through a real server: weight runs
// started at once, a restore while a prognosis commits the carriage it
// reads, and the upgrade of a weights table made before its key.
//
// A test connection holds a table lock so that the requests stop inside
// their statements; pg_locks tells when they wait, so the interleaving is
// the same on every run.

#include "wearfixture.h"

#include <QFile>
#include <QSqlError>

using namespace WearTest;

namespace {

// Error text that a weight run gets when another run is already in progress; it is the only
// failure the concurrency test accepts.
const QString kBusy = QStringLiteral("Расчёт уже выполняется. Повторите запрос позже.");
// Number of analysts, and so of requests sent at once; the settled check compares answered plus
// waiting requests against this count.
constexpr int kRuns = 3;

} // namespace

class tst_WearConcurrency : public QObject
{
    Q_OBJECT

    WearServer m_server;
    // One auth token per analyst, filled in initTestCase; each token gets its own client, so every
    // concurrent request runs in its own session.
    QList<QByteArray> m_analysts;

    // A connection of the test's own, for locks held across requests.
    QSqlDatabase holder()
    {
        // Looked up by name so every test shares the one holder connection, opened on the first
        // call and reused after that.
        const QString name = QStringLiteral("concurrency-holder");
        return QSqlDatabase::contains(name) ? QSqlDatabase::database(name) : m_server.db().open(name);
    }

    // Returns false rather than failing, so callers can still commit the holder transaction before
    // they check the result; the warning carries both the statement and the server's error.
    bool run(QSqlDatabase db, const QString &sql)
    {
        QSqlQuery query(db);
        if (query.exec(sql))
            return true;
        qWarning("%s: %s", qPrintable(sql), qPrintable(query.lastError().text()));
        return false;
    }

    // Counts lock requests not yet granted on axl.<table>, which shows that a request is blocked
    // inside its statement rather than still on its way.
    int waitingOn(const QString &table)
    {
        return m_server.scalar(QStringLiteral("select count(*) from pg_locks where not granted and "
                                              "relation = 'axl.%1'::regclass").arg(table)).toInt();
    }

    // A body that is not a JSON object gives an empty object, so the status and error checks still
    // run.
    static Reply replyOf(const Axl::Test::HttpTestResponse &raw)
    {
        Reply reply;
        reply.raw = raw;
        reply.json = QJsonDocument::fromJson(raw.body).object();
        return reply;
    }

private slots:
    void initTestCase()
    {
        AXL_REQUIRE_DATABASE();
        QString error;
        // Each test case gets its own server under the given name.
        QVERIFY2(m_server.start(error, QStringLiteral("wearconcurrency")), qPrintable(error));
        // One analyst per request: one session each, so no request is taken
        // for a repeat of another.
        for (int i = 0; i < kRuns; ++i) {
            // Each analyst gets right 1 and the password "pw", stored as the client hash, so the
            // login below can succeed.
            const QString login = QStringLiteral("analyst%1").arg(i);
            QVERIFY(m_server.db().exec(
                QStringLiteral("insert into axl.users (usr_login, usr_last_name, usr_first_name, usr_hash) "
                               "values ('%1', 'А', 'Б', '%2'); insert into axl.user_rights (usr_login, pmd_id) "
                               "values ('%1', 1)")
                    .arg(login, QString::fromLatin1(Axl::Test::clientHash(login, QStringLiteral("pw"))))));
            // The login token comes back in the Auth-Token header; an empty header means the login
            // failed.
            const auto reply = Axl::Test::httpRequest(m_server.port(), "PUT", "/api/login", {},
                                                      Axl::Test::loginBody(login, QStringLiteral("pw")));
            m_analysts.append(reply.header("Auth-Token"));
            QVERIFY(!m_analysts.last().isEmpty());
        }
    }

    void cleanupTestCase()
    {
        // The server is stopped only if it still runs, and its exit code must be 0.
        if (m_server.process().isRunning())
            QCOMPARE(m_server.stop(), 0);
    }

    void concurrentWeightRunsStoreEachWeightOnce_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<int>("weights");

        // The last column is the number of rows axl.weights must hold after the runs, counted as
        // distinct (class, weight) keys.
        QTest::newRow("network runs") << QByteArray("GET") << QByteArray("/learningnn") << 2 * 2920;
        QTest::newRow("weight uploads") << QByteArray("POST") << QByteArray("/weights") << 3;
    }

    void concurrentWeightRunsStoreEachWeightOnce()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(int, weights);
        // Emptied so the counts below reflect only this row's runs.
        QVERIFY(m_server.db().exec(QStringLiteral("truncate axl.weights")));

        const QByteArray boundary("concurrencyWeightsBoundary");
        QByteArray body;
        QByteArray contentType;
        // Only uploads carry a body: a multipart form with the arguments part and an XML list of
        // three weights, which matches the 3 rows expected for that data row.
        if (method == "POST") {
            body = Axl::Wear::encodeUploadForm(
                {{QString::fromLatin1(Axl::Wear::kArgumentsPart), Axl::Wear::uploadArguments(QStringLiteral("w.txt"), 30)},
                 {QString::fromLatin1(Axl::Wear::kWeightsPart),
                  "<?xml version=\"1.0\"?><weight_list><w v=\"0.5\"/><w v=\"-1.25\"/><w v=\"2\"/></weight_list>"}},
                boundary);
            contentType = Axl::Wear::uploadContentType(boundary);
        }

        // The writes wait until the holder lets go; every run has either
        // reached them or been answered before it does.
        QSqlDatabase db = holder();
        // The lock lives inside a transaction, so it is held until the commit below.
        QVERIFY(run(db, QStringLiteral("begin")));
        // SHARE mode conflicts with the ROW EXCLUSIVE lock that inserts need, so every write to
        // axl.weights waits, while reads of the table still go through.
        QVERIFY(run(db, QStringLiteral("lock table axl.weights in share mode")));
        std::vector<std::unique_ptr<Axl::Test::HttpTestClient>> clients;
        // All requests are sent before any answer is read, so they overlap on the server.
        for (const QByteArray &token : qAsConst(m_analysts)) {
            clients.push_back(std::make_unique<Axl::Test::HttpTestClient>());
            QVERIFY(clients.back()->connectTo(m_server.port()));
            clients.back()->send(rawRequest(method, path, token, contentType, body));
        }
        // Settled means each run is either answered (for example, refused as busy) or queued on
        // the weights lock; with 3 runs, 1 waiting plus 2 answered makes 3.
        const auto settled = [&] {
            int answered = 0;
            for (const auto &client : clients)
                answered += client->received().isEmpty() ? 0 : 1;
            return answered + waitingOn(QStringLiteral("weights")) == kRuns;
        };
        // The result is kept and checked only after the commit, so a timeout never leaves the
        // holder's lock in place for later tests.
        const bool allThere = Axl::Test::waitUntil(settled, 60000);
        QVERIFY(run(db, QStringLiteral("commit")));
        QVERIFY(allThere);

        int stored = 0;
        for (const auto &client : clients) {
            Axl::Test::HttpTestResponse raw;
            // Both outcomes use HTTP 200; a refused run is told apart only by its error text.
            QVERIFY(client->waitForResponse(raw, 120000));
            const Reply reply = replyOf(raw);
            QCOMPARE(reply.status(), 200);
            if (reply.ok())
                ++stored;
            else
                QCOMPARE(reply.error(), kBusy);
        }
        // At least one run must get through, so refusing every run would fail the test.
        QVERIFY(stored >= 1);
        // Both numbers must equal the expected count. The coalesce makes rows without a class
        // compare as one key, so a second run storing its weights again would show up, for example
        // as "6/3" for the upload.
        QCOMPARE(m_server.scalar(QStringLiteral("select count(*) || '/' || count(distinct (coalesce(cls_id, -1), wgs_id)) "
                                                "from axl.weights")),
                 QStringLiteral("%1/%1").arg(weights));
    }

    void restoreReadsParametersAndDaysInOneSnapshot()
    {
        // Carriage K: flange left of axle 1 smoothed to 20.5 on 2024-03-01;
        // its rejected measurement of that day misses that value only.
        QVERIFY(m_server.db().exec(QStringLiteral(
            "insert into axl.carriages (crg_num) values ('K');"
            "insert into axl.crg_parameters (cgp_id, crg_num, cgp_num, cgp_parm_type, cgp_side, cgp_days, cgp_state) "
            "values (901, 'K', 1, 2, 1, 50, 3);"
            "insert into axl.prognoz_values (cgp_id, pzv_day_num, crg_num, msr_time, pzv_value, pzv_smooth_value) "
            "values (901, 0, 'K', '2024-03-01 10:00', 20, 20.5);"
            "insert into axl.err_measures (crg_num, erm_time, erm_tgl1, erm_tgr1, erm_tgl2, erm_tgr2, erm_tgl3, "
            "erm_tgr3, erm_tgl4, erm_tgr4, erm_tol1, erm_tor1, erm_tol2, erm_tor2, erm_tol3, erm_tor3, erm_tol4, "
            "erm_tor4) values ('K', '2024-03-01 12:00', 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1)")));

        // The restore stops where it reads the prognosis values; a
        // prognosis then replaces the carriage's parameters and commits.
        QSqlDatabase db = holder();
        // The transaction keeps the lock and the changes below together until the commit.
        QVERIFY(run(db, QStringLiteral("begin")));
        // ACCESS EXCLUSIVE blocks even reads, so the restore stops at its first read of prognosis
        // values.
        QVERIFY(run(db, QStringLiteral("lock table axl.prognoz_values in access exclusive mode")));
        Axl::Test::HttpTestClient client;
        QVERIFY(client.connectTo(m_server.port()));
        // The restore is sent with empty arguments and as the loader, using that user's own token.
        const QByteArray body("{\"arguments\":{}}");
        const auto loader = Axl::Test::httpRequest(m_server.port(), "PUT", "/api/login", {},
                                                   Axl::Test::loginBody(QStringLiteral("loader"), QStringLiteral("pw")));
        client.send(rawRequest("PUT", "/errmeasure/action", loader.header("Auth-Token"), "application/json", body));
        // A request answered before it ever waits also ends the wait, so a run that never blocks
        // fails on the waiting check instead of timing out.
        const bool waiting = Axl::Test::waitUntil(
            [&] { return waitingOn(QStringLiteral("prognoz_values")) == 1 || !client.received().isEmpty(); }, 60000);
        // The old parameter 901 is swapped for 902 with a smoothed value of 22.5. All of this
        // commits at once, so the restore sees either the whole old state or the whole new one.
        const bool replaced =
            run(db, QStringLiteral("delete from axl.crg_parameters where crg_num = 'K'"))
            && run(db, QStringLiteral("insert into axl.crg_parameters (cgp_id, crg_num, cgp_num, cgp_parm_type, "
                                      "cgp_side, cgp_days, cgp_state) values (902, 'K', 1, 2, 1, 60, 3)"))
            && run(db, QStringLiteral("insert into axl.prognoz_values (cgp_id, pzv_day_num, crg_num, msr_time, "
                                      "pzv_value, pzv_smooth_value) values (902, 0, 'K', '2024-03-01 10:00', 20, 22.5)"));
        // The commit comes before the checks so the blocked restore can finish even when a check
        // fails.
        QVERIFY(run(db, QStringLiteral("commit")));
        QVERIFY(waiting);
        QVERIFY(replaced);

        Axl::Test::HttpTestResponse raw;
        QVERIFY(client.waitForResponse(raw, 120000));
        const Reply reply = replyOf(raw);
        QVERIFY2(reply.ok(), qPrintable(reply.error()));
        // K has one rejected measurement, and that single row must be restored.
        QCOMPARE(reply.data().toObject(),
                 (QJsonObject{{QStringLiteral("total"), 1}, {QStringLiteral("restored"), 1}}));
        // Filled from one prognosis or the other, never from a mix.
        const QString filled = m_server.scalar(QStringLiteral("select erm_tgl1 from axl.err_measures where crg_num = 'K'"));
        // 20.5 comes from the state the restore started in, 22.5 from the committed replacement;
        // any other value means values were mixed across the two states.
        QVERIFY2(filled == QLatin1String("20.5") || filled == QLatin1String("22.5"), qPrintable(filled));
    }

    // Recreates a table made without the weights_class_weight constraint and holding duplicate
    // keys, then checks that the upgrade script removes the copies and adds the key.
    void upgradeKeysAWeightsTableWithCopies()
    {
        // A table as an earlier schema made it, with the copies that
        // concurrent runs left.
        QVERIFY(m_server.db().exec(QStringLiteral(
            "truncate axl.weights; alter table axl.weights drop constraint weights_class_weight;"
            "insert into axl.weights (cls_id, wgs_id, wgs_value) values "
            "(41, 0, 0.1), (41, 1, 0.2), (41, 0, 0.3), (42, 0, 0.4), (null, 0, 1), (null, 0, 2), (null, 1, 3)")));
        // The script is read from the source tree, so the test runs what is shipped.
        QFile file(QStringLiteral(AXL_SOURCE_DIR "/db/upgrade.sql"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString upgrade = QString::fromUtf8(file.readAll());
        // A second run must also succeed, so the script has to work on a table that already has
        // the key.
        for (int pass = 0; pass < 2; ++pass)
            QVERIFY(m_server.db().exec(upgrade));
        // Of each duplicate key, the row inserted first is kept: 0.1 over 0.3, and 1 over 2.
        // PostgreSQL sorts nulls last in ascending order, so the classless rows come at the end.
        QCOMPARE(m_server.scalar(QStringLiteral("select string_agg(coalesce(cls_id::text, '-') || ':' || wgs_id || '=' "
                                                "|| wgs_value, ' ' order by cls_id, wgs_id) from axl.weights")),
                 QStringLiteral("41:0=0.1 41:1=0.2 42:0=0.4 -:0=1 -:1=3"));
        // The key holds for weights without a class too.
        QVERIFY(!m_server.db().exec(QStringLiteral("insert into axl.weights (wgs_id, wgs_value) values (1, 5)")));
        // A repeated (42, 0) key is rejected as well.
        QVERIFY(!m_server.db().exec(QStringLiteral("insert into axl.weights (cls_id, wgs_id, wgs_value) values (42, 0, 5)")));
    }
};

// The tests run without a GUI event loop.
QTEST_GUILESS_MAIN(tst_WearConcurrency)
#include "tst_wearconcurrency.moc"
