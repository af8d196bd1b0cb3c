// The analytics routes through a real server: the complete route table, the rights of each route, and a correlation run and the
// record reader over HTTP.

#include "wearfixture.h"

using namespace WearTest;

class tst_WearAnalyticsRoutes : public QObject
{
    Q_OBJECT

    WearServer m_server;
    // Auth-Token of the analyst user, filled by the login in initTestCase; asAnalyst sends it, so
    // every analyst request in later tests relies on that login having passed.
    QByteArray m_analystToken;

    // Prefixes the path with /api/ldm and sends the stored analyst token. GET goes with an empty
    // body; any other method carries a small JSON arguments object. This is the same body rule
    // routeRights uses for the other users, so only the credentials differ between rows.
    Reply asAnalyst(const QByteArray &method, const QByteArray &path)
    {
        Reply reply;
        reply.raw = Axl::Test::httpRequest(m_server.port(), method, "/api/ldm" + path,
                                           {{"Auth-Token", m_analystToken}, {"Content-Type", "application/json"}},
                                           method == "GET" ? QByteArray() : QByteArray("{\"arguments\":{\"a\":1}}"),
                                           120000);
        // A body that is not a JSON object gives an empty object here, so callers still get the
        // raw reply to inspect.
        reply.json = QJsonDocument::fromJson(reply.raw.body).object();
        return reply;
    }

private slots:
    void initTestCase()
    {
        AXL_REQUIRE_DATABASE();
        QString error;
        QVERIFY2(m_server.start(error, QStringLiteral("wearanalyticsroutes")), qPrintable(error));
        // The password hash is made from the login and "pw", the same pair the login body below
        // sends. The single rights row gives the analyst pmd_id 1.
        QVERIFY(m_server.db().exec(QStringLiteral(
            "insert into axl.users (usr_login, usr_last_name, usr_first_name, usr_hash) values ('analyst', 'А', 'Б', '%1');"
            "insert into axl.user_rights (usr_login, pmd_id) values ('analyst', 1)")
                                       .arg(QString::fromLatin1(Axl::Test::clientHash(QStringLiteral("analyst"), QStringLiteral("pw"))))));
        const auto login = Axl::Test::httpRequest(m_server.port(), "PUT", "/api/login", {},
                                                  Axl::Test::loginBody(QStringLiteral("analyst"), QStringLiteral("pw")));
        // An empty header means the login failed, and the check below stops the whole test case
        // before any analyst request.
        m_analystToken = login.header("Auth-Token");
        QVERIFY(!m_analystToken.isEmpty());
    }

    void cleanupTestCase()
    {
        // Stops only a server that is still running, and expects the stop to return 0.
        if (m_server.process().isRunning())
            QCOMPARE(m_server.stop(), 0);
    }

    void listsTheSixteenRoutes()
    {
        const Reply routes = m_server.get("/route");
        QVERIFY(routes.ok());
        QStringList urls;
        for (const QJsonValue &item : routes.data().toArray()) {
            const QString url = item.toObject().value(QStringLiteral("url")).toString();
            // Schema routes ending in /struct and the route list itself are left out, so sixteen
            // data routes remain to compare.
            if (!url.endsWith(QLatin1String("/struct")) && url != QLatin1String("/api/ldm/route"))
                urls.append(url);
        }
        QStringList expected{
            "/api/ldm/loadsession", "/api/ldm/loadsession/delete", "/api/ldm/loadsession/add",
            "/api/ldm/loadsession/edit", "/api/ldm/loadsession/*", "/api/ldm/carriage", "/api/ldm/carriage/*",
            "/api/ldm/carriage/*/errmeasure", "/api/ldm/carriage/action", "/api/ldm/errmeasure/action",
            "/api/ldm/correlcalc", "/api/ldm/learningnn", "/api/ldm/prognoz", "/api/ldm/correlcoef/*/msrtime/*",
            "/api/ldm/carriage/*/prognozvalue", "/api/ldm/weights"};
        // The list gives the routes in its own order.
        urls.sort();
        expected.sort();
        QCOMPARE(urls, expected);
        // The schema of the correlation records must name the crc_ob_right_mirr column.
        const Reply schema = m_server.get("/correlcoef/struct");
        QVERIFY(schema.ok());
        QVERIFY(schema.raw.body.contains("crc_ob_right_mirr"));
    }

    // Each row gives a user, a method, a path and whether the server should let it through.
    // Correlation, forecast and learning are allowed only in the analyst rows. Restoring
    // measurements is the other way round: allowed for the loader, denied to the analyst.
    void routeRights_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("allowed");

        QTest::newRow("viewer correlates") << "viewer" << QByteArray("GET") << QByteArray("/correlcalc") << false;
        QTest::newRow("loader correlates") << "loader" << QByteArray("GET") << QByteArray("/correlcalc") << false;
        QTest::newRow("analyst correlates") << "analyst" << QByteArray("GET") << QByteArray("/correlcalc") << true;
        QTest::newRow("viewer forecasts") << "viewer" << QByteArray("GET") << QByteArray("/prognoz") << false;
        QTest::newRow("analyst forecasts") << "analyst" << QByteArray("GET") << QByteArray("/prognoz") << true;
        QTest::newRow("publisher learns") << "publisher" << QByteArray("GET") << QByteArray("/learningnn") << false;
        QTest::newRow("analyst learns") << "analyst" << QByteArray("GET") << QByteArray("/learningnn") << true;
        QTest::newRow("loader uploads weights") << "loader" << QByteArray("POST") << QByteArray("/weights") << false;
        QTest::newRow("analyst restores") << "analyst" << QByteArray("PUT") << QByteArray("/errmeasure/action") << false;
        QTest::newRow("loader restores") << "loader" << QByteArray("PUT") << QByteArray("/errmeasure/action") << true;
        QTest::newRow("viewer reads a record") << "viewer" << QByteArray("GET")
                                               << QByteArray("/correlcoef/X/msrtime/2026-01-01T10:00:00") << true;
    }

    void routeRights()
    {
        QFETCH(QString, user);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(bool, allowed);
        // The analyst is sent with its own token through asAnalyst. Other users go through the
        // fixture's request by user name, with the same body rule.
        const Reply reply = user == QLatin1String("analyst")
            ? asAnalyst(method, path)
            : m_server.request(method, path, method == "GET" ? QByteArray() : QByteArray("{\"arguments\":{\"a\":1}}"),
                               user, {{"Content-Type", "application/json"}});
        // An allowed call must answer 200 and a denied one 403. A denial must also carry the fixed
        // rights error text.
        QCOMPARE(reply.status(), allowed ? 200 : 403);
        if (!allowed)
            QCOMPARE(reply.error(), QStringLiteral("Недостаточно прав для выполнения операции."));
    }

    // Two measurements of carriage R1, one day apart. Each axle i gets 30 + ((i*7) % 5), plus 0.1
    // on the second one. For example, i = 1 gives 32 and 32.1, and i = 2 gives 34 and 34.1.
    void correlationRunAndReaderOverHttp()
    {
        QList<Measure *> measures{measure(QStringLiteral("R1"), QStringLiteral("2026.01.01 10:00:00"), 1),
                                  measure(QStringLiteral("R1"), QStringLiteral("2026.01.02 10:00:00"), 2)};
        // Distinct values on every axle so that the pair correlates.
        for (int k = 0; k < 2; ++k)
            for (int i = 0; i < Axl::Wear::kWearValueCount; ++i)
                measures.at(k)->setValue(i, 30.0 + ((i * 7) % 5) + k * 0.1);
        QVERIFY(m_server.uploadSession(LoadSession(-1, at(QStringLiteral("2026.02.01 09:00:00")), QStringLiteral("r.csv"), QString()),
                                       measures) > 0);
        // The measures belong to the test and are freed once they have been uploaded.
        qDeleteAll(measures);
        const Reply run = asAnalyst("GET", "/correlcalc");
        QVERIFY2(run.ok(), qPrintable(run.error()));
        // The record URL gives the time in ISO form, while the measurement was created with dotted
        // date text. Only the later measurement is expected to have coefficients after the run.
        const Reply record = m_server.get("/correlcoef/R1/msrtime/2026-01-02T10:00:00");
        QVERIFY2(record.ok(), qPrintable(record.error()));
        QCOMPARE(record.totalRows(), 1);
        const QJsonObject data = record.data().toObject();
        QCOMPARE(data.value(QStringLiteral("crg_num")).toString(), QStringLiteral("R1"));
        QCOMPARE(data.value(QStringLiteral("cls_id")).toInt(), 1);
        const Reply measuresReply = m_server.get("/carriage/R1?order[time]=asc");
        QVERIFY(measuresReply.ok());
        // With the carriage's measurements ordered by ascending time, index 1 is the later one,
        // and after the run its stt_id must be 3.
        QCOMPARE(measuresReply.data().toArray().at(1).toObject().value(QStringLiteral("stt_id")).toInt(), 3);

        // No coefficients are stored for the earlier measurement, so the reader must fail with the
        // not-found message.
        const Reply missing = m_server.get("/correlcoef/R1/msrtime/2026-01-01T10:00:00");
        QVERIFY(!missing.ok());
        QCOMPARE(missing.error(), QStringLiteral("Не найдены рассчитанные коэффициенты корреляции измерения"));
    }
};

// The test runs without a GUI application object.
QTEST_GUILESS_MAIN(tst_WearAnalyticsRoutes)
#include "tst_wearanalyticsroutes.moc"
