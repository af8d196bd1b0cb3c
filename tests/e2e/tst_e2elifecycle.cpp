// Start-up and stop of a real axleon-server, and authentication through a
// second server instance acting as the authentication server.
#include "serverprocess.h"

#include "common/testsupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <csignal>

using namespace Axl::Test;

// Each test starts real server processes against the scratch database made in initTestCase, then
// judges them by their exit code, their log or their HTTP answers. Every process is owned by a
// local ServerProcess, so each test starts from servers of its own.
class TstE2eLifecycle : public QObject
{
    Q_OBJECT

private:
    // The scratch database shared by all tests. It is created once and holds the 'oper' user that
    // every login in this class signs in as.
    std::unique_ptr<ScratchDatabase> m_db;

    // Parses the body as JSON and returns its "status" object. A body that is not a JSON object
    // gives an empty object, so a lookup on it reads as a default, and error_code then reads as 0.
    static QJsonObject envelopeStatus(const HttpTestResponse &response)
    {
        return QJsonDocument::fromJson(response.body).object().value(QStringLiteral("status")).toObject();
    }

    static qint64 statError(quint16 port, const char *name)
    {
        const HttpTestResponse response = httpRequest(port, "GET", "/stat");
        return qint64(QJsonDocument::fromJson(response.body)
                          .object()
                          .value(QStringLiteral("Errors"))
                          .toObject()
                          .value(QLatin1String(name))
                          .toDouble());
    }

    // True only if a TCP connect to localhost:port completes within one second. It is polled after
    // SIGTERM to see the listener close.
    static bool connects(quint16 port)
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        return socket.waitForConnected(1000);
    }

    // Fills only the scratch database group, and tests add their own groups, environment or port
    // on top. It needs m_db, so it is valid only after initTestCase.
    ServerOptions baseOptions() const
    {
        ServerOptions options;
        options.databaseGroup = m_db->iniGroup();
        return options;
    }

    static QString authServerGroup(quint16 port)
    {
        return QStringLiteral("[authserver]\nenabled=true\nhost=127.0.0.1\nport=%1\n").arg(port);
    }

private slots:
    void initTestCase()
    {
        AXL_REQUIRE_DATABASE();
        // The name given here is passed to ScratchDatabase; refusesToStart uses another name for
        // its second database.
        m_db = std::make_unique<ScratchDatabase>(QStringLiteral("e2elife"));
        QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
        // Stores the 'oper' user with the hash clientHash gives for password "pw". That is why
        // loginBody("oper", "pw") succeeds later and "wrong" is refused.
        QVERIFY(m_db->exec(QStringLiteral("insert into axl.users (usr_login, usr_last_name, usr_first_name, usr_hash) "
                                          "values ('oper', 'Тестов', 'Тест', '%1')")
                               .arg(QString::fromLatin1(clientHash(QStringLiteral("oper"), QStringLiteral("pw"))))));
    }

    // Each row gives a configuration that must stop the server from starting, and a text its log
    // must then contain. An empty sessionsGroup leaves out [sessions] entirely. otherVersion
    // switches to a database whose axl.get_version returns a different version. portTaken occupies
    // the port before start.
    void refusesToStart_data()
    {
        QTest::addColumn<QString>("sessionsGroup");
        QTest::addColumn<QString>("extraGroups");
        QTest::addColumn<QString>("initFailure");
        QTest::addColumn<bool>("otherVersion");
        QTest::addColumn<bool>("portTaken");
        QTest::addColumn<QString>("logged");

        QTest::newRow("missing sessions group") << QString() << QString() << QString() << false << false
                                                << QStringLiteral("не найдена секция [sessions]");
        QTest::newRow("database of another version") << QStringLiteral("[sessions]\n") << QString() << QString()
                                                     << true << false << QStringLiteral("CRITICAL");
        QTest::newRow("authentication server without a port")
            << QStringLiteral("[sessions]\n") << QStringLiteral("[authserver]\nenabled=true\nhost=127.0.0.1\n")
            << QString() << false << false << QStringLiteral("CRITICAL");
        QTest::newRow("module init fails") << QStringLiteral("[sessions]\n") << QString()
                                           << QStringLiteral("модуль не готов") << false << false
                                           << QStringLiteral("модуль не готов");
        // The expected log text quotes both the key and the rejected value.
        QTest::newRow("listener limit out of range")
            << QStringLiteral("[sessions]\n") << QStringLiteral("[listener]\nmaxMultiPartSize=3000000000\n") << QString()
            << false << false << QStringLiteral("maxMultiPartSize(3000000000)");
        QTest::newRow("redirect limit out of range")
            << QStringLiteral("[sessions]\n")
            << QStringLiteral("[redirect]\nhost=127.0.0.1\nport=0\nredirectUrl=https://axleon.test/\nmaxThreads=0\n")
            << QString() << false << false << QStringLiteral("[redirect] параметр maxThreads(0)");
        // This row spells the group "[Redirect]", and the expected text carries that spelling back
        // from the log.
        QTest::newRow("redirect limit not a number")
            << QStringLiteral("[sessions]\n") << QStringLiteral("[Redirect]\nport=0\nreadTimeout=10s\n") << QString()
            << false << false << QStringLiteral("[Redirect] параметр readTimeout(10s)");
        QTest::newRow("port in use") << QStringLiteral("[sessions]\n") << QString() << QString() << false << true
                                     << QStringLiteral("Cannot bind");
    }

    void refusesToStart()
    {
        QFETCH(QString, sessionsGroup);
        QFETCH(QString, extraGroups);
        QFETCH(QString, initFailure);
        QFETCH(bool, otherVersion);
        QFETCH(bool, portTaken);
        QFETCH(QString, logged);

        // Declared outside the branch so that the second database outlives the server that
        // connects to it.
        std::unique_ptr<ScratchDatabase> otherDb;
        ServerOptions options = baseOptions();
        if (otherVersion) {
            otherDb = std::make_unique<ScratchDatabase>(QStringLiteral("e2eversion"));
            QVERIFY(otherDb->isValid());
            QVERIFY(otherDb->exec(QStringLiteral("create or replace function axl.get_version() returns text "
                                                 "language sql immutable as $$ select '2.1.0.1'::text $$")));
            options.databaseGroup = otherDb->iniGroup();
        }
        options.sessionsGroup = sessionsGroup;
        options.extraGroups = extraGroups;
        if (!initFailure.isEmpty())
            options.environment.insert(QStringLiteral("AXL_TESTMODULE_INIT_FAIL"), initFailure);
        // Declared outside the branch so it keeps holding the port for the whole start attempt.
        // listen with port 0 lets the OS pick a free port, which then becomes the server's port.
        QTcpServer holder;
        if (portTaken) {
            QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
            options.port = holder.serverPort();
        }

        ServerProcess server;
        // start must report failure, and the process must then exit on its own within 30 s with a
        // non-zero code. The log is printed if the expected text is absent.
        QVERIFY(!server.start(options));
        QVERIFY(server.waitForExit(30000));
        QVERIFY(server.exitCode() != 0);
        QVERIFY2(QString::fromUtf8(server.log()).contains(logged), server.log().constData());
    }

    // Checks that a request still being handled when SIGTERM arrives is allowed to finish, while
    // new work is turned away during the stop.
    void stopsCleanlyWithARequestInFlight()
    {
        ServerProcess server;
        QVERIFY2(server.start(baseOptions()), server.output().constData());
        // The token is needed because the block route belongs to a module.
        const HttpTestResponse login = httpRequest(server.port(), "PUT", "/api/login", {}, loginBody("oper", "pw"));
        const QByteArray token = login.header("Auth-Token");
        QVERIFY2(!token.isEmpty(), login.body.constData());

        HttpTestClient running;
        QVERIFY(running.connectTo(server.port()));
        // As the later steps show, this route creates stop.entered in blockDir and waits until
        // stop.release appears.
        running.send("GET /api/tst/block/stop HTTP/1.1\r\nHost: x\r\nAuth-Token: " + token + "\r\n\r\n");
        // A keep-alive connection already served before the signal, so its second request is sent
        // after the listener closes.
        HttpTestClient kept;
        QVERIFY(kept.connectTo(server.port()));
        kept.send("GET /api/version HTTP/1.1\r\nHost: x\r\n\r\n");
        HttpTestResponse answer;
        QVERIFY(kept.waitForResponse(answer));
        QCOMPARE(answer.status, 200);
        // Waiting for the marker ensures SIGTERM is sent only once the blocked request is inside
        // its handler.
        QVERIFY(waitUntil([&]() { return QFile::exists(QDir(server.blockDir()).filePath("stop.entered")); }, 20000));

        ::kill(pid_t(server.process().processId()), SIGTERM);
        // No new connections; a kept connection is told the server is going.
        QVERIFY(waitUntil([&]() { return !connects(server.port()); }, 20000));
        // During the stop, a request on the already open connection gets 503 with Connection:
        // close. The process stays alive because the blocked request has not finished yet.
        kept.send("GET /api/version HTTP/1.1\r\nHost: x\r\n\r\n");
        QVERIFY(kept.waitForResponse(answer));
        QCOMPARE(answer.status, 503);
        QCOMPARE(answer.header("Connection").toLower(), QByteArray("close"));
        QVERIFY(server.isRunning());

        // Releasing the route lets it answer 200, which shows the stop did not cut off the request
        // in flight. Only after that does the process exit with 0.
        writeFile(QDir(server.blockDir()).filePath("stop.release"), "1");
        QVERIFY(running.waitForResponse(answer));
        QCOMPARE(answer.status, 200);
        QVERIFY(server.waitForExit(30000));
        QCOMPARE(server.exitCode(), 0);
        QVERIFY(server.output().contains("Stopping server"));
    }

    // The peer is an ordinary server on the same database. The relay is given [authserver]
    // pointing at the peer's port, so its logins are checked by the peer.
    void authenticatesThroughAnotherServer()
    {
        ServerProcess peer;
        QVERIFY2(peer.start(baseOptions()), peer.output().constData());
        ServerOptions relayOptions = baseOptions();
        relayOptions.extraGroups = authServerGroup(peer.port());
        ServerProcess relay;
        QVERIFY2(relay.start(relayOptions), (relay.output() + relay.log()).constData());

        // Login relayed; the token opens module routes on the relaying server.
        const HttpTestResponse login = httpRequest(relay.port(), "PUT", "/api/login", {}, loginBody("oper", "pw"));
        QCOMPARE(login.status, 200);
        const QByteArray token = login.header("Auth-Token");
        QVERIFY2(!token.isEmpty(), login.body.constData());
        // The token the relay handed out is accepted on the relay's own module route.
        QCOMPARE(httpRequest(relay.port(), "GET", "/api/tst/noop", {{"Auth-Token", token}}).status, 200);

        // The peer's refusal reaches the client unchanged.
        const HttpTestResponse refused =
            httpRequest(relay.port(), "PUT", "/api/login", {}, loginBody("oper", "wrong"));
        // A refused login is still HTTP 200. The refusal shows as a non-zero error_code in the
        // envelope status, together with a Clear-Site-Data header.
        QCOMPARE(refused.status, 200);
        QVERIFY(envelopeStatus(refused).value(QStringLiteral("error_code")).toInt() != 0);
        QVERIFY(refused.hasHeader("Clear-Site-Data"));

        // Peer gone: 500 and counted.
        QCOMPARE(peer.stop(), 0);
        // The counter is read before and after, so the check needs exactly one increment whatever
        // the earlier value was.
        const qint64 before = statError(relay.port(), "ErrorAuthServerCount");
        const HttpTestResponse down = httpRequest(relay.port(), "PUT", "/api/login", {}, loginBody("oper", "pw"));
        // With the peer stopped, the login answers 500 instead of hanging or passing.
        QCOMPARE(down.status, 500);
        QCOMPARE(statError(relay.port(), "ErrorAuthServerCount"), before + 1);
        QCOMPARE(relay.stop(), 0);
    }

    void answersASilentAuthenticationServerAfterTheTimeOut()
    {
        // Connections are taken by the kernel's backlog and never answered.
        QTcpServer silent;
        // Port 0 makes the OS choose the port. Nothing in this test ever reads from the
        // connections.
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        ServerOptions options = baseOptions();
        options.extraGroups = authServerGroup(silent.serverPort());
        ServerProcess relay;
        QVERIFY2(relay.start(options), (relay.output() + relay.log()).constData());
        const HttpTestResponse login =
            httpRequest(relay.port(), "PUT", "/api/login", {}, loginBody("oper", "pw"), 90000);
        QCOMPARE(login.status, 500);
        // The relay is new, so exactly one failed login gives the counter the value 1.
        QCOMPARE(statError(relay.port(), "ErrorAuthServerCount"), 1);
        QCOMPARE(relay.stop(), 0);
    }
};

QTEST_GUILESS_MAIN(TstE2eLifecycle)
#include "tst_e2elifecycle.moc"
