// A running axleon-server over loopback: request classification and CORS,
// statistics, the redirect listener, login and sessions, repeated requests,
// route rights, route lists and a database that goes away.
#include "serverprocess.h"

#include "common/testsupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace Axl::Test;

using Headers = QList<QPair<QByteArray, QByteArray>>;

// Qt Test case that starts one server process in initTestCase and shares it, the scratch database
// and the users created there across all test slots. QtTest runs the slots in declaration order,
// so later slots log in as users inserted at the start and read counters that earlier slots have
// already moved.
class TstE2eServer : public QObject
{
    Q_OBJECT

private:
    // Owned for the whole run; later slots also use it directly to send notifications, read its
    // database name and reach the database while the server is running.
    std::unique_ptr<ScratchDatabase> m_db;
    // The server under test; slots use its main port, block directory, document root, log and
    // process id.
    ServerProcess m_server;
    // Port of the second, redirect-only listener, chosen before the server starts and written into
    // its configuration.
    quint16 m_redirectPort = 0;

    // A body that is not a JSON object yields an empty object, so later value() lookups give
    // defaults such as 0, false or "" instead of failing here.
    QJsonObject json(const HttpTestResponse &response) { return QJsonDocument::fromJson(response.body).object(); }
    // The envelope's "status" sub-object, where error_code, error_message and error_message_detail
    // are read.
    QJsonObject envelopeStatus(const HttpTestResponse &response)
    {
        return json(response).value(QStringLiteral("status")).toObject();
    }
    // Each call makes a new /stat request, so two calls bracket the requests made between them.
    QJsonObject stat() { return json(httpRequest(m_server.port(), "GET", "/stat")); }
    // JSON numbers arrive as doubles and are cast back to qint64; a counter absent from "Errors"
    // reads as 0.
    qint64 errorCount(const QString &name)
    {
        return qint64(stat().value(QStringLiteral("Errors")).toObject().value(name).toDouble());
    }

    // Logs in and returns the Auth-Token (empty on failure).
    QByteArray login(const QString &user, const QString &password, HttpTestResponse *reply = nullptr)
    {
        // Login is a PUT whose body comes from loginBody, with no session headers.
        const HttpTestResponse response =
            httpRequest(m_server.port(), "PUT", "/api/login", {}, loginBody(user, password));
        // Copies the whole reply for callers that need the body on failure or the Set-Cookie
        // headers.
        if (reply)
            *reply = response;
        return response.header("Auth-Token");
    }

    // Polls for a file that the blocking module route writes once it is running; the default limit
    // is 20 seconds.
    bool waitForFile(const QString &path, int timeoutMs = 20000)
    {
        return waitUntil([&path]() { return QFile::exists(path); }, timeoutMs);
    }

    // Writes "<name>.release" into the block directory; the test depends on this letting a held
    // /api/tst/block/<name> request finish.
    void release(const QString &name)
    {
        writeFile(QDir(m_server.blockDir()).filePath(name + QStringLiteral(".release")), "1");
    }

private slots:
    // Inserts the rows before the server starts, so the server finds these users when they log in.
    void initTestCase()
    {
        AXL_REQUIRE_DATABASE();
        m_db = std::make_unique<ScratchDatabase>(QStringLiteral("e2eserver"));
        QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
        // Each user's hash is built from its own login and the password "pw", which is the same
        // pair every later login call sends.
        for (const char *user : {"oper", "chief", "locked", "notified"}) {
            QVERIFY(m_db->exec(QStringLiteral("insert into axl.users (usr_login, usr_last_name, usr_first_name, "
                                              "usr_hash) values ('%1', 'Тестов', 'Тест', '%2')")
                                   .arg(QLatin1String(user),
                                        QString::fromLatin1(clientHash(QLatin1String(user), QStringLiteral("pw"))))));
        }
        // Only chief gets this right row. routeRightsRefuseAndCount relies on it: /api/tst/admin
        // refuses oper and admits chief.
        QVERIFY(m_db->exec(QStringLiteral("insert into axl.user_rights (usr_login, pmd_id) values ('chief', 4)")));

        m_redirectPort = freeTcpPort();
        ServerOptions options;
        options.databaseGroup = m_db->iniGroup();
        // Adds a [redirect] group on loopback; redirectListenerAnswersEveryRequest expects exactly
        // this URL in Location.
        options.extraGroups = QStringLiteral("[redirect]\nhost=127.0.0.1\nport=%1\nredirectUrl=https://axleon.test/\n")
                                  .arg(m_redirectPort);
        // If startup fails, the failure message carries both the process output and the server
        // log.
        QVERIFY2(m_server.start(options), (m_server.output() + m_server.log()).constData());
        // /static/app.js is served as a file, so a path that only begins with the letters "stat"
        // must not be taken for the statistics route.
        writeFile(QDir(m_server.docRoot()).filePath(QStringLiteral("static/app.js")), "var x = 1;\n");
    }

    // Stops the server only if it is still running; a nonzero exit code fails the run and shows
    // the last 3000 bytes of the log.
    void cleanupTestCase()
    {
        if (m_server.isRunning()) {
            const int code = m_server.stop();
            QVERIFY2(code == 0, (m_server.output() + m_server.log().right(3000)).constData());
        }
    }

    // One row per request: method, path, expected status, and whether the body must be empty.
    void classifiesRequestsAndAddsCors_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("emptyBody");

        // Preflight gets 200 with an empty body for every kind of target, even a file that does
        // not exist.
        QTest::newRow("preflight of a module route") << QByteArray("OPTIONS") << QByteArray("/api/tst/noop") << 200 << true;
        QTest::newRow("preflight of statistics") << QByteArray("OPTIONS") << QByteArray("/stat") << 200 << true;
        QTest::newRow("preflight of a file") << QByteArray("OPTIONS") << QByteArray("/nothing.html") << 200 << true;
        QTest::newRow("statistics") << QByteArray("GET") << QByteArray("/stat") << 200 << false;
        QTest::newRow("statistics, wrong method") << QByteArray("PUT") << QByteArray("/stat") << 400 << false;
        // /stat/clear accepts only PUT, and unknown paths below /stat/ get 400 instead of a file
        // lookup.
        QTest::newRow("clear, wrong method") << QByteArray("GET") << QByteArray("/stat/clear") << 400 << false;
        QTest::newRow("below /stat/") << QByteArray("GET") << QByteArray("/stat/other") << 400 << false;
        QTest::newRow("file beginning with stat") << QByteArray("GET") << QByteArray("/static/app.js") << 200 << false;
        // Without its trailing slash, /api is looked up as a file (404); /api/ and anything
        // unknown below it is refused with 400.
        QTest::newRow("/api without slash is a file") << QByteArray("GET") << QByteArray("/api") << 404 << false;
        QTest::newRow("/api/ alone") << QByteArray("GET") << QByteArray("/api/") << 400 << false;
        QTest::newRow("unknown below /api/") << QByteArray("GET") << QByteArray("/api/unknown") << 400 << false;
        QTest::newRow("built-in route") << QByteArray("GET") << QByteArray("/api/version") << 200 << false;
        QTest::newRow("built-in path, other method") << QByteArray("POST") << QByteArray("/api/version") << 400 << false;
        // A module route without a session gets 501, not 401.
        QTest::newRow("module route without login") << QByteArray("GET") << QByteArray("/api/tst/noop") << 501 << false;
        // The module base /api/tst must match a whole path segment, so /api/tstx is unknown.
        QTest::newRow("base path is a whole segment") << QByteArray("GET") << QByteArray("/api/tstx/noop") << 400 << false;
    }

    // Every answer on the main port, whatever its status, carries the same four CORS headers.
    void classifiesRequestsAndAddsCors()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(int, status);
        QFETCH(bool, emptyBody);

        const HttpTestResponse response = httpRequest(m_server.port(), method, path);
        QCOMPARE(response.status, status);
        QCOMPARE(response.header("Access-Control-Allow-Origin"), QByteArray("*"));
        QCOMPARE(response.header("Access-Control-Allow-Methods"), QByteArray("GET, POST, PUT, DELETE, OPTIONS"));
        QCOMPARE(response.header("Access-Control-Allow-Headers"), QByteArray("*"));
        QCOMPARE(response.header("Access-Control-Allow-Credentials"), QByteArray("true"));
        // The body is checked only for the preflight rows; the other rows carry content of their
        // own.
        if (emptyBody)
            QVERIFY(response.body.isEmpty());
    }

    // The reason phrase is compared byte for byte; for 501 it is a custom text, not the standard
    // phrase.
    void answersExactStatusTexts_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reason");
        QTest::newRow("unknown api path") << QByteArray("/api/unknown") << 400 << QByteArray("Bad Request");
        QTest::newRow("no login") << QByteArray("/api/tst/noop") << 501 << QByteArray("Authorization required");
    }

    void answersExactStatusTexts()
    {
        QFETCH(QByteArray, path);
        QFETCH(int, status);
        QFETCH(QByteArray, reason);
        const HttpTestResponse response = httpRequest(m_server.port(), "GET", path);
        QCOMPARE(response.status, status);
        QCOMPARE(response.reason, reason);
    }

    // main_pid must equal the id of the launched process, and the plugin list must hold exactly
    // one entry mapping the module base path to its version.
    void statisticsDescribeTheServer()
    {
        const QJsonObject s = stat();
        QCOMPARE(s.value(QStringLiteral("app_name")).toString(), QStringLiteral("axleon-server"));
        QCOMPARE(s.value(QStringLiteral("main_pid")).toDouble(), double(m_server.process().processId()));
        const QJsonObject version = s.value(QStringLiteral("VersionServer")).toObject();
        QCOMPARE(version.value(QStringLiteral("LastVersionServer")).toString(), QStringLiteral("1.0.0.18"));
        QCOMPARE(version.value(QStringLiteral("plugins")).toArray(),
                 QJsonArray({QJsonObject{{QStringLiteral("/api/tst"), QStringLiteral("1.0.0.18")}}}));
        // Each of the five groups must be a JSON object; of their contents, only MaxHandlersCount
        // is checked, and it must be above zero.
        for (const char *group : {"ConnectionPool", "ConnectDb", "AppServer", "Errors", "SessionStore"})
            QVERIFY2(s.value(QLatin1String(group)).isObject(), group);
        QVERIFY(s.value(QStringLiteral("ConnectionPool")).toObject().value(QStringLiteral("MaxHandlersCount")).toInt() > 0);
    }

    // An unknown API path is requested first so the 400 counter is above zero; otherwise seeing it
    // at zero after clearing would prove nothing.
    void clearZeroesOnlyTheErrorCounters()
    {
        httpRequest(m_server.port(), "GET", "/api/unknown");
        QVERIFY(errorCount(QStringLiteral("ErrorServer400Count")) > 0);
        // ApiServiceCount is read before clearing; afterwards it must be strictly higher, which
        // shows it kept counting and was not reset.
        const qint64 served = qint64(
            stat().value(QStringLiteral("AppServer")).toObject().value(QStringLiteral("ApiServiceCount")).toDouble());

        const HttpTestResponse cleared = httpRequest(m_server.port(), "PUT", "/stat/clear");
        QCOMPARE(cleared.status, 200);
        const QJsonObject s = stat();
        QCOMPARE(s.value(QStringLiteral("Errors")).toObject().value(QStringLiteral("ErrorServer400Count")).toDouble(), 0.0);
        QVERIFY(s.value(QStringLiteral("AppServer")).toObject().value(QStringLiteral("ApiServiceCount")).toDouble()
                > double(served));
    }

    // On the redirect port both GET and OPTIONS get 301 with the fixed body and no CORS headers.
    // The query string is not carried into Location.
    void redirectListenerAnswersEveryRequest()
    {
        for (const QByteArray &method : {QByteArray("GET"), QByteArray("OPTIONS")}) {
            const HttpTestResponse response = httpRequest(m_redirectPort, method, "/api/version?x=1");
            QCOMPARE(response.status, 301);
            QCOMPARE(response.reason, QByteArray("Moved Permanently"));
            QCOMPARE(response.header("Location"), QByteArray("https://axleon.test/"));
            QCOMPARE(response.body, QByteArray("Redirect"));
            QVERIFY(!response.hasHeader("Access-Control-Allow-Origin"));
        }
    }

    // Keeps the whole login reply so the session cookie can be taken from it.
    void loginGivesTokenAndCookieForModuleRoutes()
    {
        HttpTestResponse reply;
        const QByteArray token = login(QStringLiteral("oper"), QStringLiteral("pw"), &reply);
        QVERIFY2(!token.isEmpty(), reply.body.constData());

        const HttpTestResponse byToken = httpRequest(m_server.port(), "GET", "/api/tst/noop", {{"Auth-Token", token}});
        QCOMPARE(byToken.status, 200);
        QCOMPARE(json(byToken).value(QStringLiteral("data")).toObject().value(QStringLiteral("noop")).toBool(), true);

        QByteArray cookie;
        // Header names are compared case-insensitively. Only the name=value part before the first
        // ';' is kept: "sessionid=abc; Path=/" gives "sessionid=abc".
        for (const auto &header : reply.headers) {
            if (header.first.compare("Set-Cookie", Qt::CaseInsensitive) == 0 && header.second.startsWith("sessionid="))
                cookie = header.second.left(header.second.indexOf(';'));
        }
        QVERIFY(!cookie.isEmpty());
        const HttpTestResponse byCookie = httpRequest(m_server.port(), "GET", "/api/tst/noop", {{"Cookie", cookie}});
        QCOMPARE(byCookie.status, 200);

        // One logout with the token ends the session for both the token and the cookie, since the
        // two name the same session.
        const HttpTestResponse logout = httpRequest(m_server.port(), "PUT", "/api/logout", {{"Auth-Token", token}});
        QCOMPARE(logout.status, 200);
        QVERIFY(logout.hasHeader("Clear-Site-Data"));
        QCOMPARE(httpRequest(m_server.port(), "GET", "/api/tst/noop", {{"Auth-Token", token}}).status, 501);
        QCOMPARE(httpRequest(m_server.port(), "GET", "/api/tst/noop", {{"Cookie", cookie}}).status, 501);
    }

    // A pg_notify on user_notify with a user_lock object for 'notified' makes the server end that
    // user's session. This happens asynchronously, so the test polls for up to 20 seconds until
    // the token gets 501.
    void lockNotificationEndsTheSession()
    {
        const QByteArray token = login(QStringLiteral("notified"), QStringLiteral("pw"));
        QVERIFY(!token.isEmpty());
        QCOMPARE(httpRequest(m_server.port(), "GET", "/api/tst/noop", {{"Auth-Token", token}}).status, 200);
        QVERIFY(m_db->exec(QStringLiteral("select pg_notify('user_notify', json_build_object('object', 'user_lock', "
                                          "'operation', 'update', 'usr_login', 'notified')::text)")));
        QVERIFY(waitUntil(
            [&]() {
                return httpRequest(m_server.port(), "GET", "/api/tst/noop", {{"Auth-Token", token}}).status == 501;
            },
            20000));
    }

    // Two logins of one user must give two different tokens, that is two separate sessions.
    void refusesARepeatedRequestOfOneSessionOnly()
    {
        const QByteArray first = login(QStringLiteral("oper"), QStringLiteral("pw"));
        const QByteArray second = login(QStringLiteral("oper"), QStringLiteral("pw"));
        QVERIFY(!first.isEmpty() && !second.isEmpty() && first != second);
        // A hand-built raw request lets the test send it without waiting for the answer; the token
        // and the closing blank line are appended on each send.
        const QByteArray request = "GET /api/tst/block/dup HTTP/1.1\r\nHost: x\r\nAuth-Token: ";

        HttpTestClient running;
        QVERIFY(running.connectTo(m_server.port()));
        running.send(request + first + "\r\n\r\n");
        // Waiting for the .entered file makes sure the first request is inside the handler before
        // the repeat is sent; otherwise the repeat could arrive first and the 204 check would
        // race.
        QVERIFY(waitForFile(QDir(m_server.blockDir()).filePath(QStringLiteral("dup.entered"))));

        // The same request of the same session while the first runs.
        const HttpTestResponse repeated =
            httpRequest(m_server.port(), "GET", "/api/tst/block/dup", {{"Auth-Token", first}});
        // A second identical request of the same session, sent while the first still runs, gets
        // 204 No Content with an empty body.
        QCOMPARE(repeated.status, 204);
        QCOMPARE(repeated.reason, QByteArray("No Content"));
        QVERIFY(repeated.body.isEmpty());

        // Another session is not held back.
        HttpTestClient other;
        QVERIFY(other.connectTo(m_server.port()));
        // The other session's request is sent before the release, so if it had been held back as a
        // repeat it would have come back 204, not 200.
        other.send(request + second + "\r\n\r\n");
        release(QStringLiteral("dup"));
        HttpTestResponse answer;
        QVERIFY(running.waitForResponse(answer));
        QCOMPARE(answer.status, 200);
        QVERIFY(other.waitForResponse(answer));
        QCOMPARE(answer.status, 200);
        // The reused answer now holds the second session's reply, whose data must report released
        // as true.
        QCOMPARE(json(answer).value(QStringLiteral("data")).toObject().value(QStringLiteral("released")).toBool(), true);

        // Once finished, the same request passes again; so does one after a throw.
        QCOMPARE(httpRequest(m_server.port(), "GET", "/api/tst/block/dup", {{"Auth-Token", first}}).status, 200);
        // Two throwing requests in a row must give the same real status, never 204. So a request
        // that throws is not left marked as running.
        const int thrown = httpRequest(m_server.port(), "GET", "/api/tst/throw", {{"Auth-Token", first}}).status;
        QVERIFY(thrown != 204 && thrown != 0);
        const int again = httpRequest(m_server.port(), "GET", "/api/tst/throw", {{"Auth-Token", first}}).status;
        QCOMPARE(again, thrown);
    }

    // oper has no right row, so it gets 403 with the expected message in the envelope, and the 403
    // counter rises by exactly one. chief passes because of the row inserted in initTestCase.
    void routeRightsRefuseAndCount()
    {
        const QByteArray oper = login(QStringLiteral("oper"), QStringLiteral("pw"));
        const QByteArray chief = login(QStringLiteral("chief"), QStringLiteral("pw"));
        QVERIFY(!oper.isEmpty() && !chief.isEmpty());
        const qint64 before = errorCount(QStringLiteral("ErrorServer403Count"));

        const HttpTestResponse refused = httpRequest(m_server.port(), "GET", "/api/tst/admin", {{"Auth-Token", oper}});
        QCOMPARE(refused.status, 403);
        QCOMPARE(envelopeStatus(refused).value(QStringLiteral("error_message")).toString(),
                 QStringLiteral("Недостаточно прав для выполнения операции."));
        QCOMPARE(errorCount(QStringLiteral("ErrorServer403Count")), before + 1);
        QCOMPARE(httpRequest(m_server.port(), "GET", "/api/tst/admin", {{"Auth-Token", chief}}).status, 200);
    }

    // The module list gives paths relative to its base (/noop); the server list gives full paths,
    // built-in routes included.
    void listsModuleAndServerRoutes()
    {
        const QByteArray token = login(QStringLiteral("oper"), QStringLiteral("pw"));
        const HttpTestResponse module = httpRequest(m_server.port(), "GET", "/api/tst/route", {{"Auth-Token", token}});
        QCOMPARE(module.status, 200);
        QVERIFY(module.body.contains("/noop"));

        const HttpTestResponse all = httpRequest(m_server.port(), "GET", "/api/route", {{"Auth-Token", token}});
        QCOMPARE(all.status, 200);
        QVERIFY(all.body.contains("/api/tst/noop"));
        QVERIFY(all.body.contains("/api/version"));

        // With page=1&per_page=2, data holds exactly two entries, and the body is shorter than the
        // full list.
        const HttpTestResponse paged = httpRequest(m_server.port(), "GET", "/api/route?page=1&per_page=2", {{"Auth-Token", token}});
        QCOMPARE(paged.status, 200);
        QCOMPARE(json(paged).value(QStringLiteral("data")).toArray().size(), 2);
        QVERIFY(all.body.size() > paged.body.size());
    }

    // A module that throws gets 500 with a custom reason phrase, still carries CORS, and raises
    // the 500 counter by one.
    void throwingModuleIsAnsweredLikeEveryRoute()
    {
        const QByteArray token = login(QStringLiteral("oper"), QStringLiteral("pw"));
        QVERIFY(!token.isEmpty());
        const qint64 before = errorCount(QStringLiteral("ErrorServer500Count"));
        const HttpTestResponse response =
            httpRequest(m_server.port(), "GET", "/api/tst/throw?n=once", {{"Auth-Token", token}});
        QCOMPARE(response.status, 500);
        QCOMPARE(response.reason, QByteArray("Internal Server Error (Service Unavailable)"));
        QCOMPARE(response.header("Access-Control-Allow-Origin"), QByteArray("*"));
        QCOMPARE(response.header("Access-Control-Allow-Credentials"), QByteArray("true"));
        QCOMPARE(errorCount(QStringLiteral("ErrorServer500Count")), before + 1);
        const QByteArray failed = QStringLiteral("Тестовое исключение. Результат: Выполнение прервано исключением.").toUtf8();
        // Polls the log until the interrupted-result line appears; the success line for the same
        // call must never be written.
        QVERIFY(waitUntil([&]() { return m_server.log().contains(failed); }));
        QVERIFY(!m_server.log().contains(QStringLiteral("Тестовое исключение. Результат: Успешно").toUtf8()));
        // The connection stays usable after such an answer.
        QCOMPARE(httpRequest(m_server.port(), "GET", "/api/version").status, 200);
    }

    // Closes the database to new connections and ends its existing backends except the admin's
    // own, so the server's connections fail. Three requests are made while it is down, with the
    // counter read after each.
    void databaseDownIsAnsweredAndSurvived()
    {
        const QByteArray token = login(QStringLiteral("oper"), QStringLiteral("pw"));
        QVERIFY(!token.isEmpty());
        const QString name = m_db->params().database;
        const QList<QPair<QByteArray, QByteArray>> auth{{"Auth-Token", token}};
        ScratchDatabase admin(QStringLiteral("e2eadmin"));
        QVERIFY(admin.isValid());
        QVERIFY(admin.exec(QStringLiteral("alter database \"%1\" allow_connections false").arg(name)));
        QVERIFY(admin.exec(QStringLiteral("select pg_terminate_backend(pid) from pg_stat_activity "
                                          "where datname = '%1' and pid <> pg_backend_pid()").arg(name)));
        const qint64 before = errorCount(QStringLiteral("ErrorDbConnectCount"));
        const HttpTestResponse down = httpRequest(m_server.port(), "GET", "/api/tst/txmark", auth);
        const qint64 afterModule = errorCount(QStringLiteral("ErrorDbConnectCount"));
        const HttpTestResponse loginDown =
            httpRequest(m_server.port(), "PUT", "/api/login", {}, loginBody(QStringLiteral("chief"), QStringLiteral("pw")));
        const qint64 afterLogin = errorCount(QStringLiteral("ErrorDbConnectCount"));
        const HttpTestResponse allDown = httpRequest(m_server.port(), "GET", "/api/allsession", auth);
        const qint64 afterAll = errorCount(QStringLiteral("ErrorDbConnectCount"));
        // Connections are allowed again before any QCOMPARE runs; a failed check returns at once
        // and would otherwise leave the database closed for the remaining slots and for the
        // server's shutdown.
        const bool allowBack = admin.exec(QStringLiteral("alter database \"%1\" allow_connections true").arg(name));
        QVERIFY(allowBack);

        // A module route: the envelope names the failure and gives the reason.
        QCOMPARE(down.status, 200);
        // A module route answers 200 with a failed envelope: a nonzero error_code, the fixed
        // connection message and a non-empty detail.
        QVERIFY2(envelopeStatus(down).value(QStringLiteral("error_code")).toInt() != 0, down.body.constData());
        QCOMPARE(envelopeStatus(down).value(QStringLiteral("error_message")).toString(),
                 QStringLiteral("Ошибка подключения к базе данных."));
        QVERIFY(!envelopeStatus(down).value(QStringLiteral("error_message_detail")).toString().isEmpty());
        QCOMPARE(afterModule, before + 1);
        // The login: a bare 500.
        QCOMPARE(loginDown.status, 500);
        QCOMPARE(afterLogin, afterModule + 1);
        // The full session list: a failed envelope, counted like the others.
        QCOMPARE(allDown.status, 200);
        QVERIFY2(envelopeStatus(allDown).value(QStringLiteral("error_code")).toInt() != 0, allDown.body.constData());
        // Each of the three requests raises ErrorDbConnectCount by exactly one.
        QCOMPARE(afterAll, afterLogin + 1);
        // Once connections are allowed again, the test polls until the module route succeeds,
        // which shows the server recovered without a restart.
        QVERIFY(waitUntil([&]() {
            return httpRequest(m_server.port(), "GET", "/api/tst/txmark", auth).status == 200;
        }));
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TstE2eServer)
#include "tst_e2eserver.moc"
