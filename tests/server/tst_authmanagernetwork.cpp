/*
 * Tests a network authentication manager that relays login, logout, session-list and
 * session-removal calls to an authentication server, played here by a FakeHttpPeer on localhost.
 * initTestCase builds one shared chain: scratch database, settings fixture, ServerData with
 * reference data, a UserSessionStore and the manager aimed at the peer's port. init resets the
 * peer's record and handler before each test. Each test scripts the peer's answer with a handler,
 * drives the manager through run(), then checks both the answer relayed to the client and the
 * request the peer received. Without a database initTestCase stops early, so every test except the
 * host/port check begins with AXL_REQUIRE_DATABASE.
 */
#include "server/authmanagernetwork.h"

#include "lib/http/blockinghttpclient.h"
#include "lib/serverdata/authtoken.h"
#include "lib/serverdata/serverdata.h"
#include "lib/serverdata/useraccount.h"
#include "lib/serverdata/usersessionstore.h"

#include <QJsonArray>
#include <QNetworkReply>
#include <QtTest>

#include "common/fakehttppeer.h"
#include "tst_routesupport.h"

using namespace Axl::Server;
using Axl::Test::FakeHttpPeer;
using SessionTest::Answer;
using SessionTest::ResponseCapture;

namespace {

using Handle = UserSession<SecurityProfile>;

// Session id the fake peer hands out: its login answer sets it as the sessionid cookie and embeds
// it in the token, so tests can find the local session by this id afterwards.
const QByteArray kPeerSessionId = "{6f1c2d3e-0000-4000-8000-00000000abcd}";

QByteArray peerToken(const QByteArray &sessionId = kPeerSessionId)
{
    // An AuthToken with a null QUuid and the given session id, base64-encoded; passing another id
    // gives a token for a session the store does not hold, which the authorization checks must
    // refuse.
    return AuthToken(QUuid(), sessionId).toBase64();
}

// The authentication server's answer to a successful login of ivanov.
QByteArray loginReply(const QJsonArray &modules)
{
    // prog_modules ids must exist in the reference data loaded in initTestCase; id 99 does not,
    // which the unusable-reply test relies on. auth_token repeats the token that peerLoginAnswer
    // also sends as a header.
    QJsonObject user{{"usr_login", "ivanov"},     {"usr_last_name", "Иванов"}, {"usr_first_name", "Иван"},
                     {"usr_middle_name", QJsonValue()}, {"usr_name", "Иванов Иван"}, {"prog_modules", modules},
                     {"enable_scope_filter", false}, {"enable_user_route_filter", false},
                     {"auth_token", QString::fromLatin1(peerToken())}};
    // error_code 0 in status marks a successful envelope, unlike kFailureEnvelope's 1.
    QJsonObject envelope{{"data", user},
                         {"status", QJsonObject{{"error_code", 0}, {"error_message", ""}, {"total_rows", 1}}},
                         {"debug", QJsonObject{{"elapsed_time", 3}}}};
    // Compact bytes are compared verbatim against the relayed body, so the manager must pass them
    // through unchanged.
    return QJsonDocument(envelope).toJson(QJsonDocument::Compact);
}

QJsonArray modules(std::initializer_list<int> ids)
{
    // For example modules({1, 4}) yields
    // [{"pmd_id":1,"pmd_name":"m1"},{"pmd_id":4,"pmd_name":"m4"}].
    QJsonArray array;
    for (int id : ids)
        array.append(QJsonObject{{"pmd_id", id}, {"pmd_name", QStringLiteral("m%1").arg(id)}});
    return array;
}

FakeHttpPeer::Answer peerLoginAnswer(const QByteArray &body)
{
    FakeHttpPeer::Answer answer;
    // Two Set-Cookie headers, both of which the login test expects relayed to the client; the
    // sessionid cookie and the Auth-Token header carry the same session id.
    answer.headers = {{"Content-Type", "application/json; charset=UTF-8"},
                      {"Set-Cookie", "sessionid=" + kPeerSessionId + "; Max-Age=3600; Path=/"},
                      {"Set-Cookie", "language=ru; Path=/"},
                      {"Auth-Token", peerToken()}};
    answer.body = body;
    return answer;
}

FakeHttpPeer::Answer envelopeAnswer(const QByteArray &body)
{
    // Plain JSON answer with no cookies or token, used for non-login paths and for refusals that
    // must create no session.
    FakeHttpPeer::Answer answer;
    answer.headers = {{"Content-Type", "application/json; charset=UTF-8"}};
    answer.body = body;
    return answer;
}

// Refusal envelope with error_code 1; it is relayed verbatim with HTTP 200 and does not count as
// an authentication-server error.
const QByteArray kFailureEnvelope =
    R"({"data":{},"debug":{"elapsed_time":0},"status":{"error_code":1,"error_message":"Неправильно указано имя регистрации или пароль пользователя.","error_message_detail":"","total_rows":0}})";

// Every login sends this body; the peer must receive it unchanged, with a matching content-length.
const QByteArray kLoginBody = R"({"arguments":{"login":"ivanov","hash":"abc"}})";

// Picks the manager entry point run() calls; data rows store it as int, so run() casts it back.
enum Operation { Login, Logout, ReadSessions, RemoveSession };

} // namespace

// Tests share one manager, store and peer across all slots; only failedCallsAnswerStatusAndCount
// swaps in its own manager for one call.
class tst_AuthManagerNetwork : public QObject
{
    Q_OBJECT

    Axl::Test::ScratchDatabase *m_db = nullptr;
    // Holds the generated ini files for the whole test case; writeSettings reuses it.
    QTemporaryDir m_dir;
    SessionTest::DbFixture *m_fixture = nullptr;
    // Kept open on the "sessions" group for the store's whole life, since the store reads its
    // settings from it.
    QSettings *m_sessionSettings = nullptr;
    ServerData *m_serverData = nullptr;
    UserSessionStore *m_store = nullptr;
    FakeHttpPeer *m_peer = nullptr;
    // Null when no database is available; run() and authorized() always go through this pointer.
    AuthManagerNetwork *m_manager = nullptr;

    using Exchange = RouteTest::Exchange;

    static QByteArray raw(const QByteArray &method, const QByteArray &path, const QList<QByteArray> &headers = {},
                          const QByteArray &body = QByteArray())
    {
        // Builds the raw HTTP request text an Exchange parses into request and response objects.
        return RouteTest::rawRequest(method, path, headers, body);
    }

    Answer run(Operation operation, Exchange &exchange)
    {
        // The session is fetched for the incoming request with the store's third argument false,
        // before dispatch, so each operation sees whatever session the cookie or token names, or a
        // null handle.
        Handle session = m_store->getSession(*exchange.request, exchange.response(), false);
        switch (operation) {
        case Login:
            m_manager->login(*exchange.request, exchange.response(), m_serverData, session, m_store);
            break;
        case Logout:
            m_manager->logout(*exchange.request, exchange.response(), m_serverData, session, m_store);
            break;
        case ReadSessions:
            m_manager->readSessions(*exchange.request, exchange.response(), m_serverData, session, m_store);
            break;
        case RemoveSession:
            m_manager->removeSession(*exchange.request, exchange.response(), m_serverData, session, m_store);
            break;
        }
        // Ends the captured response and returns status, reason, headers and body for assertions.
        return exchange.capture.finish();
    }

    Answer login(const QList<QByteArray> &headers = {})
    {
        Exchange exchange(raw("PUT", "/api/login", headers, kLoginBody));
        return run(Login, exchange);
    }

    bool authorized(const QByteArray &header)
    {
        // The route is arbitrary; only the single header decides whether the store recognizes a
        // cookie or token.
        Exchange exchange(raw("GET", "/api/ldm/carriage", {header}));
        return m_manager->checkAuthorization(*exchange.request, exchange.response(), m_serverData, m_store, true);
    }

    // Tests read this counter before and after a call and compare the difference, since earlier
    // tests may already have raised it.
    qint64 authServerErrors() const { return m_serverData->statistics().errorAuthServerCount; }

    static QString writeSettings(const QTemporaryDir &dir, const QByteArray &group)
    {
        // The file name comes from qHash of the content, so each distinct group gets its own file
        // and the same group rewrites the same path.
        const QString path = dir.filePath(QStringLiteral("auth-%1.ini").arg(qHash(group)));
        Axl::Test::writeFile(path, group);
        return path;
    }

private slots:
    void initTestCase()
    {
        // Started before the database check because init() calls into the peer unconditionally,
        // even when no database exists.
        m_peer = new FakeHttpPeer;
        QVERIFY(m_peer->start());
        if (!Axl::Test::haveDatabase())
            return;
        m_db = new Axl::Test::ScratchDatabase(QStringLiteral("authnet"));
        QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
        // Sessions expire after 60000 ms, and the AuthServer section points at the peer; the key
        // and section case differs from the host/port tests, which also accept upper case.
        const QString ini = SessionTest::writeIni(
            m_dir, *m_db,
            "[sessions]\nexpirationTime=60000\n[AuthServer]\nenabled=true\nHost=127.0.0.1\nport="
                + QByteArray::number(m_peer->port()) + "\n");
        m_fixture = new SessionTest::DbFixture(ini);
        QVERIFY2(m_fixture->ok, qPrintable(m_fixture->error));
        m_serverData = new ServerData;
        m_serverData->init(&m_fixture->settings);
        QString error;
        QVERIFY2(m_serverData->loadNsiDataStore(m_fixture->manager.database(), error), qPrintable(error));
        m_sessionSettings = new QSettings(ini, QSettings::IniFormat);
        m_sessionSettings->beginGroup(QStringLiteral("sessions"));
        m_store = new UserSessionStore(m_sessionSettings, nullptr);
        // Built on the fixture's settings and database manager; init reads the AuthServer section
        // and must succeed before use.
        m_manager = new AuthManagerNetwork(&m_fixture->settings, &m_fixture->manager);
        QVERIFY2(m_manager->init(error), qPrintable(error));
        // Five seconds per call to the peer, long enough for the scripted answers.
        m_manager->setCallTimeout(5000);
    }

    void init()
    {
        m_peer->clear();
        m_peer->setHandler({});
        // Skipped when initTestCase stopped early and left the store null.
        if (m_store)
            m_store->aboutToQuit();
    }

    void cleanupTestCase()
    {
        // Deleted in reverse order of creation, the manager first since it was built on the
        // fixture's settings and database manager.
        delete m_manager;
        delete m_store;
        delete m_sessionSettings;
        delete m_serverData;
        delete m_fixture;
        delete m_db;
        delete m_peer;
    }

    void initChecksHostAndPort_data()
    {
        QTest::addColumn<QByteArray>("group");
        QTest::addColumn<QString>("error");
        const QString bad = QStringLiteral(
            "В конфигурационном файле в секции [authserver] указаны недопустимые значения host[%1] и port[%2].");
        // Accepted ports run from 1 to 65534: 65535, 0 and a non-numeric value are refused, as is
        // a missing host; with no group both host and port show empty in the message.
        QTest::newRow("valid") << QByteArray("[authserver]\nhost=auth.local\nport=8081\n") << QString();
        QTest::newRow("highest port") << QByteArray("[AUTHSERVER]\nHOST=h\nPORT=65534\n") << QString();
        QTest::newRow("port 65535") << QByteArray("[authserver]\nhost=h\nport=65535\n") << bad.arg("h", "65535");
        QTest::newRow("port 0") << QByteArray("[authserver]\nhost=h\nport=0\n") << bad.arg("h", "0");
        QTest::newRow("port not a number") << QByteArray("[authserver]\nhost=h\nport=80x\n") << bad.arg("h", "80x");
        QTest::newRow("no host") << QByteArray("[authserver]\nport=8081\n") << bad.arg("", "8081");
        QTest::newRow("no group") << QByteArray("[other]\nx=1\n") << bad.arg("", "");
    }

    void initChecksHostAndPort()
    {
        QFETCH(QByteArray, group);
        QFETCH(QString, error);
        QSettings settings(writeSettings(m_dir, group), QSettings::IniFormat);
        // No database manager is passed, so this check runs without a database.
        AuthManagerNetwork manager(&settings, nullptr);
        QString text;
        // init must return true exactly when no error text is expected, and the text must match
        // the row byte for byte.
        QCOMPARE(manager.init(text), error.isEmpty());
        QCOMPARE(text, error);
        QVERIFY(!manager.isLocal());
    }

    void loginRelaysAnswerAndRestoresSession()
    {
        AXL_REQUIRE_DATABASE();
        const QByteArray reply = loginReply(modules({1, 4}));
        m_peer->setHandler([reply](const FakeHttpPeer::Received &) { return peerLoginAnswer(reply); });
        // Expiry is switched off before login; the later isExpiryEnabled() check shows that a
        // successful login turns it back on.
        m_store->setExpiryEnabled(false);

        // Cookie and X-Client are end-to-end and must reach the peer; Keep-Alive, TE and Upgrade
        // are hop-by-hop and must be dropped, and br must not be offered in Accept-Encoding.
        const Answer answer = login({"Cookie: language=ru", "X-Client: desk", "Keep-Alive: timeout=5",
                                     "TE: trailers", "Upgrade: websocket", "Accept-Encoding: br"});
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.body, reply);
        QCOMPARE(answer.header("auth-token"), peerToken());
        QCOMPARE(answer.header("content-type"), QByteArray("application/json; charset=UTF-8"));
        // Only failed or ended logins answer with Clear-Site-Data.
        QVERIFY(answer.header("clear-site-data").isEmpty());
        const QList<QByteArray> cookies = answer.headerValues("set-cookie");
        QCOMPARE(cookies.size(), 2);
        QVERIFY(cookies.join('\n').contains("sessionid=" + kPeerSessionId));

        // The peer got the client's end-to-end headers, cookies and body.
        QCOMPARE(m_peer->receivedCount(), 1);
        const FakeHttpPeer::Received sent = m_peer->received().first();
        QCOMPARE(sent.method, QByteArray("PUT"));
        QCOMPARE(sent.target, QByteArray("/api/login"));
        QCOMPARE(sent.body, kLoginBody);
        QCOMPARE(sent.header("x-client"), QByteArray("desk"));
        QCOMPARE(sent.header("cookie"), QByteArray("language=ru"));
        // Host names the peer's address and port, not the client's host.
        QCOMPARE(sent.header("host"), QByteArray("127.0.0.1:") + QByteArray::number(m_peer->port()));
        for (const char *name : {"keep-alive", "te", "upgrade"})
            QVERIFY2(!sent.hasHeader(name), name);
        QVERIFY(!sent.header("accept-encoding").contains("br"));
        QCOMPARE(sent.header("content-length"), QByteArray::number(kLoginBody.size()));

        // The session is known here, holds the user's profile and expires.
        const Handle session = m_store->getSessionById(kPeerSessionId);
        QVERIFY(!session.isNull());
        QVERIFY(session.profile());
        QCOMPARE(session.login(), QStringLiteral("ivanov"));
        QVERIFY(session.profile()->hasModule(1));
        QVERIFY(session.profile()->hasModule(4));
        QVERIFY(!session.profile()->hasModule(2));
        // The profile's user owns its module list, built from the prog_modules array.
        QVERIFY(session.profile()->user()->ownsModules());
        // The peer's address is stored on the session as peer_address.
        QCOMPARE(session.value("peer_address").toString(), QStringLiteral("127.0.0.1"));
        QVERIFY(m_store->isExpiryEnabled());

        // Either the cookie or the token authorizes; a token for an unknown id and a request with
        // neither are refused.
        QVERIFY(authorized("Cookie: sessionid=" + kPeerSessionId));
        QVERIFY(authorized("Auth-Token: " + peerToken()));
        QVERIFY(!authorized("Auth-Token: " + peerToken("{00000000-0000-4000-8000-000000000001}")));
        QVERIFY(!authorized("X-None: 1"));

        // 60001 ms ahead is 1 ms past the 60000 ms expiration from the ini, so the session must be
        // gone and its token refused.
        m_store->expireSessions(QDateTime::currentMSecsSinceEpoch() + 60001);
        QVERIFY(m_store->getSessionById(kPeerSessionId).isNull());
        QVERIFY(!authorized("Auth-Token: " + peerToken()));
    }

    void loginRefusedByPeerEnvelopeIsRelayed()
    {
        AXL_REQUIRE_DATABASE();
        m_peer->setHandler([](const FakeHttpPeer::Received &) {
            FakeHttpPeer::Answer answer = peerLoginAnswer(kFailureEnvelope);
            // The Auth-Token header is removed so that the refusal carries no token.
            answer.headers.removeAll({"Auth-Token", peerToken()});
            return answer;
        });
        const qint64 errors = authServerErrors();
        const Answer answer = login();
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.body, kFailureEnvelope);
        // A refused login tells the client to clear its site data.
        QCOMPARE(answer.header("clear-site-data"), QByteArray("\"*\""));
        QVERIFY(answer.header("auth-token").isEmpty());
        QCOMPARE(m_store->sessionCount(), 0);
        // The peer answered, so a refusal inside the envelope is not an authentication-server
        // error.
        QCOMPARE(authServerErrors(), errors);
        QCOMPARE(m_peer->receivedCount(), 1);
    }

    void unusableLoginReplyFailsAndLogsOutAtPeer_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("error");
        // Three replies the manager cannot use: an unknown module id, an empty data object and a
        // non-JSON body; the last two share one message.
        QTest::newRow("unknown module") << loginReply(modules({1, 99}))
                                        << QStringLiteral("В справочниках не найден программный модуль с номером 99");
        QTest::newRow("no user") << QByteArray(R"({"data":{},"status":{"error_code":0}})")
                                 << QStringLiteral("Ответ сервера аутентификации не содержит данных пользователя.");
        QTest::newRow("not json") << QByteArray("<html>ok</html>")
                                  << QStringLiteral("Ответ сервера аутентификации не содержит данных пользователя.");
    }

    void unusableLoginReplyFailsAndLogsOutAtPeer()
    {
        AXL_REQUIRE_DATABASE();
        QFETCH(QByteArray, reply);
        QFETCH(QString, error);
        // Login gets the scripted reply and any other path gets "{}", so the second request
        // recorded is the manager's logout.
        m_peer->setHandler([reply](const FakeHttpPeer::Received &request) {
            return request.path == "/api/login" ? peerLoginAnswer(reply) : envelopeAnswer("{}");
        });
        const Answer answer = login();
        QCOMPARE(answer.status, 200);
        QVERIFY(answer.header("auth-token").isEmpty());
        QCOMPARE(answer.header("clear-site-data"), QByteArray("\"*\""));
        // The manager answers HTTP 200 with its own error envelope carrying error_code 1 and the
        // row's message.
        const QJsonObject status = answer.json().value("status").toObject();
        QCOMPARE(status.value("error_code").toInt(), 1);
        QCOMPARE(status.value("error_message").toString(), error);
        QCOMPARE(m_store->sessionCount(), 0);

        // The session the peer opened is closed there again.
        QCOMPARE(m_peer->receivedCount(), 2);
        // The logout sends back the cookie and token from the peer's login answer, closing the
        // session the peer had opened.
        const FakeHttpPeer::Received logout = m_peer->received().at(1);
        QCOMPARE(logout.method, QByteArray("PUT"));
        QCOMPARE(logout.path, QByteArray("/api/logout"));
        QCOMPARE(logout.header("cookie"), "sessionid=" + kPeerSessionId);
        QCOMPARE(logout.header("auth-token"), peerToken());
    }

    void failedCallsAnswerStatusAndCount_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<QString>("peer");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reason");
        const QByteArray internal = "Internal Server Error (Service Unavailable)";
        // 501 maps to 501 with "Authorization required", 400 to 400 with "Bad Request"; a 500, an
        // unreachable peer and a silent peer all become 500 with the internal reason, and the
        // peer's own "Refused" reason is never relayed.
        QTest::newRow("login, peer 501") << int(Login) << "501" << 501 << QByteArray("Authorization required");
        QTest::newRow("login, peer 400") << int(Login) << "400" << 400 << QByteArray("Bad Request");
        QTest::newRow("login, peer 500") << int(Login) << "500" << 500 << internal;
        QTest::newRow("login, peer down") << int(Login) << "down" << 500 << internal;
        QTest::newRow("login, peer hangs") << int(Login) << "hang" << 500 << internal;
        QTest::newRow("logout, peer down") << int(Logout) << "down" << 500 << internal;
        QTest::newRow("session list, peer down") << int(ReadSessions) << "down" << 500 << internal;
        QTest::newRow("session list, peer 501") << int(ReadSessions) << "501" << 501 << QByteArray("Authorization required");
        QTest::newRow("removal, peer down") << int(RemoveSession) << "down" << 500 << internal;
        QTest::newRow("removal, peer hangs") << int(RemoveSession) << "hang" << 500 << internal;
    }

    void failedCallsAnswerStatusAndCount()
    {
        AXL_REQUIRE_DATABASE();
        QFETCH(int, operation);
        QFETCH(QString, peer);
        QFETCH(int, status);
        QFETCH(QByteArray, reason);

        // "down": a port nobody listens on.
        const QByteArray port = QByteArray::number(peer == "down" ? Axl::Test::freeTcpPort() : m_peer->port());
        // Its own settings file and manager, so that the port and timeout can differ per row
        // without touching the shared manager.
        QSettings settings(writeSettings(m_dir, "[authserver]\nhost=127.0.0.1\nport=" + port + "\n"),
                           QSettings::IniFormat);
        AuthManagerNetwork manager(&settings, &m_fixture->manager);
        QString error;
        QVERIFY(manager.init(error));
        // Only a peer that never answers waits out the call's time; one that
        // answers gets time enough on a busy machine to be heard.
        manager.setCallTimeout(peer == "hang" ? 300 : 30000);
        // run() calls through m_manager; it is restored before any QCOMPARE, because a failing
        // compare returns early and would otherwise leave the member pointing at the destroyed
        // local manager.
        AuthManagerNetwork *saved = m_manager;
        m_manager = &manager;

        m_peer->setHandler([peer](const FakeHttpPeer::Received &) {
            FakeHttpPeer::Answer answer;
            if (peer == "hang") {
                // With hang set the peer never answers, so the 300 ms timeout ends the call.
                answer.hang = true;
            } else {
                answer.status = peer.toInt();
                answer.reason = "Refused";
                answer.body = "{}";
            }
            return answer;
        });
        const qint64 errors = authServerErrors();
        // Method and path are chosen to match each operation's route; kLoginBody goes with all of
        // them.
        Exchange exchange(raw(operation == ReadSessions ? "GET" : operation == RemoveSession ? "DELETE" : "PUT",
                              operation == Login    ? "/api/login"
                              : operation == Logout ? "/api/logout"
                              : operation == ReadSessions ? "/api/session"
                                                          : "/api/session/delete",
                              {}, kLoginBody));
        const Answer answer = run(Operation(operation), exchange);
        m_manager = saved;

        QCOMPARE(answer.status, status);
        QCOMPARE(answer.reason, reason);
        QVERIFY(answer.body.isEmpty());
        // Each failed call raises the error counter by exactly one and answers with an empty body.
        QCOMPARE(authServerErrors(), errors + 1);
        QCOMPARE(m_store->sessionCount(), 0);
    }

    void forwardedHeaderNamesThisHop_data()
    {
        QTest::addColumn<QList<QByteArray>>("headers");
        QTest::addColumn<QByteArray>("forwarded");
        // With no client header, the hop's own entry names host, client address and proto=http; a
        // client's Forwarded value is kept first and the hop's entry is appended after a comma,
        // without proto.
        QTest::newRow("client sent none")
            << QList<QByteArray>() << QByteArray("host=localhost:8080;for=127.0.0.1;proto=http");
        QTest::newRow("client's own kept, this hop appended")
            << QList<QByteArray>{"Forwarded: for=10.1.2.3;proto=https"}
            << QByteArray("for=10.1.2.3;proto=https, host=localhost:8080;for=127.0.0.1");
    }

    void forwardedHeaderNamesThisHop()
    {
        AXL_REQUIRE_DATABASE();
        QFETCH(QList<QByteArray>, headers);
        QFETCH(QByteArray, forwarded);
        // The refusal envelope keeps login from creating a session.
        m_peer->setHandler([](const FakeHttpPeer::Received &) { return envelopeAnswer(kFailureEnvelope); });
        login(headers);
        QCOMPARE(m_peer->receivedCount(), 1);
        QCOMPARE(m_peer->received().first().headerValues("forwarded"), QList<QByteArray>{forwarded});
        // Cookies the peer set on earlier answers are never sent back on their own.
        QVERIFY(!m_peer->received().first().hasHeader("cookie"));
    }

    void sessionCallsForwardedWithUpdateHeaders()
    {
        AXL_REQUIRE_DATABASE();
        const QByteArray listBody = R"({"data":[],"status":{"error_code":0,"total_rows":0}})";
        // Login opens the peer session; every later call gets the same empty list envelope,
        // captured by reference while the test runs.
        m_peer->setHandler([&](const FakeHttpPeer::Received &request) {
            return request.path == "/api/login" ? peerLoginAnswer(loginReply(modules({4}))) : envelopeAnswer(listBody);
        });
        QCOMPARE(login().status, 200);
        // Clears the login request so that only the three session calls are counted below.
        m_peer->clear();
        const QByteArray cookie = "Cookie: sessionid=" + kPeerSessionId;
        const QByteArray token = "Auth-Token: " + peerToken();

        {
            // The query holds percent-encoded brackets and an encoded "&" and "#" inside a value,
            // which must reach the peer re-encoded the same way.
            Exchange exchange(raw("GET", "/api/session?page=2&per_page=5&filtervalue%5Bses_user%5D=a%26b%23c",
                                  {cookie, token, "X-Client: desk"}));
            const Answer answer = run(ReadSessions, exchange);
            QCOMPARE(answer.status, 200);
            QCOMPARE(answer.body, listBody);
        }
        {
            const QByteArray body = R"({"arguments":{"ses_id":"x"}})";
            // Removal carries only the cookie, and unlike the list call its X-Client header is
            // forwarded.
            Exchange exchange(raw("DELETE", "/api/session/delete", {cookie, "X-Client: desk"}, body));
            const Answer answer = run(RemoveSession, exchange);
            QCOMPARE(answer.status, 200);
            QCOMPARE(answer.body, listBody);
        }
        {
            // A control character in the path cannot start a header of its own.
            Exchange exchange(raw("PUT", "/api/logout%0D%0AX-Evil:%201", {cookie}));
            // Logout clears the client's site data and ends the local session even though the peer
            // answered with a list envelope.
            const Answer answer = run(Logout, exchange);
            QCOMPARE(answer.status, 200);
            QCOMPARE(answer.header("clear-site-data"), QByteArray("\"*\""));
            QCOMPARE(answer.body, listBody);
        }
        const QList<FakeHttpPeer::Received> sent = m_peer->received();
        QCOMPARE(sent.size(), 3);

        QCOMPARE(sent.at(0).method, QByteArray("GET"));
        // A decoded "&" or "#" of a value stays inside the value.
        QCOMPARE(sent.at(0).target, QByteArray("/api/session?page=2&per_page=5&filtervalue%5Bses_user%5D=a%26b%23c"));
        QCOMPARE(sent.at(0).header("cookie"), "sessionid=" + kPeerSessionId);
        QCOMPARE(sent.at(0).header("auth-token"), peerToken());
        QVERIFY(!sent.at(0).hasHeader("x-client"));  // only cookies and token go with the list

        QCOMPARE(sent.at(1).method, QByteArray("DELETE"));
        QCOMPARE(sent.at(1).target, QByteArray("/api/session/delete"));
        QCOMPARE(sent.at(1).body, QByteArray(R"({"arguments":{"ses_id":"x"}})"));
        QCOMPARE(sent.at(1).header("x-client"), QByteArray("desk"));

        QCOMPARE(sent.at(2).target, QByteArray("/api/logout"));
        QVERIFY(!sent.at(2).hasHeader("x-evil"));
        // The header keeps the encoded CR LF as text, while %20 appears decoded as a space.
        QCOMPARE(sent.at(2).header("updatelastaccesspath"), QByteArray("/api/logout%0D%0AX-Evil: 1"));

        // Every forwarded session call carries updatelastaccess=true; for the GET and DELETE calls
        // the path header equals the request path, while logout's holds the raw path checked
        // above.
        for (const FakeHttpPeer::Received &request : sent) {
            QCOMPARE(request.header("updatelastaccess"), QByteArray("true"));
            if (request.method != "PUT")
                QCOMPARE(request.header("updatelastaccesspath"), request.path);
        }
        // Logout ended the session here too.
        QVERIFY(m_store->getSessionById(kPeerSessionId).isNull());
    }

    void sessionListWithoutLocalSessionFails()
    {
        AXL_REQUIRE_DATABASE();
        // No login precedes this call, so the store holds no session for the cookie.
        m_peer->setHandler([](const FakeHttpPeer::Received &) { return envelopeAnswer("{\"data\":[]}"); });
        Exchange exchange(raw("GET", "/api/session", {"Cookie: sessionid=" + kPeerSessionId}));
        const Answer answer = run(ReadSessions, exchange);
        // Without a local session the list call fails with 500 and no body; the manager then logs
        // the unknown session out at the peer, making the second request recorded.
        QCOMPARE(answer.status, 500);
        QVERIFY(answer.body.isEmpty());
        QCOMPARE(m_store->sessionCount(), 0);
        // The session unknown here is logged out at the peer.
        QCOMPARE(m_peer->receivedCount(), 2);
        QCOMPARE(m_peer->received().at(1).path, QByteArray("/api/logout"));
    }
};

QTEST_GUILESS_MAIN(tst_AuthManagerNetwork)
#include "tst_authmanagernetwork.moc"
