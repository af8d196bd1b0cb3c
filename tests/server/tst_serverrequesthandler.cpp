/*
 * Exercises ServerRequestHandler end to end. Each test sends raw HTTP bytes through serve(), which
 * parses them into a request, runs service() and reads the answer back from a loopback socket. The
 * handler is built once over two FakeModule route tables and a UserSessionStore. When a test
 * database is available, it also gets a scratch database holding one user, its NSI data and an
 * AuthManagerLocal; without one, the manager and fixture stay null and the tests that need them
 * skip. loggedIn() plants finished sessions straight into the store, and init() calls
 * aboutToQuit() on the store before every test, since the tests that count sessions expect to
 * start from none.
 */
#include "server/serverrequesthandler.h"

#include "lib/module/httpdbrequestinterface.h"
#include "lib/restdb/abstracthandler.h"
#include "server/authmanagerlocal.h"
#include "lib/serverdata/passwordhash.h"
#include "lib/serverdata/serverdata.h"
#include "lib/serverdata/session.h"
#include "lib/serverdata/useraccount.h"
#include "lib/serverdata/usersessionstore.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QtTest>

#include "tst_routesupport.h"

using namespace Axl::Server;
using RouteTest::Exchange;
using RouteTest::rawRequest;
using SessionTest::Answer;

namespace {

using Handle = UserSession<SecurityProfile>;

// A request module as the server sees it: a base path, a version and a
// route table.
class FakeModule : public Axl::Module::HttpDbRequestInterface
{
public:
    FakeModule(const QString &basePath, const QList<QPair<QString, QString>> &routes)
        : HttpDbRequestInterface(basePath)
    {
        auto *handler = new Axl::RestDb::AbstractHandler;
        for (const auto &route : routes)
            handler->addRoute(route.first, QStringLiteral("Маршрут %1").arg(route.first), route.second,
                              Axl::RestDb::RestDataStruct(QStringLiteral("carriage"), QStringLiteral("Вагон")),
                              nullptr);
        addHandler(handler);
    }
    // Reports exactly the one base path given to the constructor.
    QStringList basePaths() const override { return {basePath()}; }
    // Succeeds without using its arguments, because the test builds the module directly rather
    // than through start-up.
    bool init(ServerData *, Axl::RestDb::DataBaseManager *, QString &) override { return true; }
};

// Returns the hex SHA-256 of the login's UTF-8 bytes followed by the password's. For example,
// "ivanov" and "secret" hash the twelve bytes "ivanovsecret". The login route's "hash" argument
// and the stored password are both built from this value.
QString clientHash(const QString &login, const QString &password)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(login.toUtf8() + password.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Yields the envelope's "status" object, or an empty object when the body is not JSON or has no
// such member.
QJsonObject status(const Answer &answer)
{
    return answer.json().value(QStringLiteral("status")).toObject();
}

// Collects each route's "url" in answer order; a record with no url contributes an empty string.
QStringList urls(const QJsonArray &routes)
{
    QStringList list;
    for (const QJsonValue &route : routes)
        list.append(route.toObject().value(QStringLiteral("url")).toString());
    return list;
}

} // namespace

class tst_ServerRequestHandler : public QObject
{
    Q_OBJECT

    Axl::Test::ScratchDatabase *m_db = nullptr;
    // Holds every INI file the tests write; QTemporaryDir removes it when the test object is
    // destroyed.
    QTemporaryDir m_dir;
    // Stays null when no database is available, and the handler then gets a null database manager.
    SessionTest::DbFixture *m_fixture = nullptr;
    QSettings *m_sessionSettings = nullptr;
    ServerData *m_serverData = nullptr;
    UserSessionStore *m_store = nullptr;
    AuthManagerLocal *m_manager = nullptr;
    FakeModule *m_wear = nullptr;
    FakeModule *m_account = nullptr;
    ServerRequestHandler *m_handler = nullptr;

    // The optional handler lets a test serve through its own handler while sharing m_store.
    // finish() ends the response if service() did not, then waits for the whole answer.
    Answer serve(const QByteArray &method, const QByteArray &path, const QList<QByteArray> &headers = {},
                 const QByteArray &body = QByteArray(), ServerRequestHandler *handler = nullptr)
    {
        Exchange exchange(rawRequest(method, path, headers, body));
        (handler ? handler : m_handler)->service(*exchange.request, exchange.response());
        return exchange.finish();
    }

    // The cookie header of a new logged-in session of `login`.
    QByteArray loggedIn(const QString &login, const QList<int> &modules, QByteArray *id = nullptr)
    {
        // A braced UUID, the same form Session::idToUuid later turns back into a QUuid for
        // comparison.
        const QByteArray sessionId = QUuid::createUuid().toString(QUuid::WithBraces).toLatin1();
        // Inserts the session directly, bypassing the login route, so logged-in routes can be
        // tested without a database or a password check.
        Handle session = m_store->addSession(sessionId);
        auto *account = new UserAccount(true);
        account->setLogin(login);
        account->setLastName(login);
        // Looks modules up by index in progModules(). Tests without a database pass an empty list,
        // and the session tests treat module 4 as the access-control module.
        for (int module : modules)
            account->addModule(m_serverData->progModules().value(module));
        auto *profile = new SecurityProfile;
        profile->setUser(account);
        session.setProfile(profile);
        if (id)
            *id = sessionId;
        return "Cookie: sessionid=" + sessionId;
    }

private slots:
    // Builds the shared handler. It must run before any test, because every test goes through
    // m_handler or m_store.
    void initTestCase()
    {
        m_serverData = new ServerData;
        QString ini = m_dir.filePath(QStringLiteral("plain.ini"));
        if (Axl::Test::haveDatabase()) {
            m_db = new Axl::Test::ScratchDatabase(QStringLiteral("routes"));
            QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
            // Stores the client hash of "secret" hashed once, so a login sending
            // clientHash("ivanov", "secret") matches and any other password fails.
            QVERIFY(m_db->exec(QStringLiteral("insert into axl.users values ('ivanov', 'Иванов', 'Иван', null, '%1')")
                                   .arg(PasswordHash::makeStored(clientHash("ivanov", "secret"), 1))));
            // hashIterations=1 matches the single iteration used for the stored password above.
            ini = SessionTest::writeIni(m_dir, *m_db, "[sessions]\nhashIterations=1\n");
            m_fixture = new SessionTest::DbFixture(ini);
            QVERIFY2(m_fixture->ok, qPrintable(m_fixture->error));
            m_serverData->init(&m_fixture->settings);
            QString error;
            QVERIFY2(m_serverData->loadNsiDataStore(m_fixture->manager.database(), error), qPrintable(error));
            m_manager = new AuthManagerLocal(&m_fixture->settings, &m_fixture->manager);
        } else {
            // Without a database the store still needs an INI file with a [sessions] group to
            // read.
            Axl::Test::writeFile(ini, "[sessions]\n");
        }
        m_sessionSettings = new QSettings(ini, QSettings::IniFormat);
        // The group is left open for the lifetime of the QSettings object, so the store reads its
        // keys relative to [sessions].
        m_sessionSettings->beginGroup(QStringLiteral("sessions"));
        m_store = new UserSessionStore(m_sessionSettings, nullptr);
        // "/api/ldm" serves GET and DELETE on the same "/carriage" path, giving two routes with
        // one url. "/api/usr" serves PUT on a wildcard path.
        m_wear = new FakeModule(QStringLiteral("/api/ldm"), {{"/carriage", "GET"}, {"/carriage", "DELETE"}});
        m_account = new FakeModule(QStringLiteral("/api/usr"), {{"/user/*", "PUT"}});
        m_handler = new ServerRequestHandler(m_fixture ? &m_fixture->manager : nullptr, m_manager, {m_wear, m_account},
                                             m_serverData, m_store);
    }

    // Runs before each test function so that sessions planted by one test do not leak into the
    // next.
    void init() { m_store->aboutToQuit(); }

    void cleanupTestCase()
    {
        // The handler goes first because it was given the modules, manager, data and store deleted
        // after it.
        delete m_handler;
        delete m_wear;
        delete m_account;
        delete m_manager;
        delete m_store;
        delete m_sessionSettings;
        delete m_serverData;
        delete m_fixture;
        delete m_db;
    }

    // A route counts as built-in only for its own method and exact path. Schema routes are found
    // by description name, so "settings/struct" matches but the route path "setting/struct" does
    // not. Module routes are not built-in.
    void recognisesBuiltInRoutes_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("builtIn");
        QTest::newRow("login") << QByteArray("PUT") << "/api/login" << true;
        QTest::newRow("login by GET") << QByteArray("GET") << "/api/login" << false;
        QTest::newRow("version") << QByteArray("GET") << "/api/version" << true;
        QTest::newRow("version by PUT") << QByteArray("PUT") << "/api/version" << false;
        QTest::newRow("version with an id") << QByteArray("GET") << "/api/version/5" << false;
        QTest::newRow("session removal") << QByteArray("DELETE") << "/api/session/delete" << true;
        QTest::newRow("route schema") << QByteArray("GET") << "/api/route/struct" << true;
        QTest::newRow("user schema") << QByteArray("GET") << "/api/user/struct" << true;
        QTest::newRow("settings schema by its name") << QByteArray("GET") << "/api/settings/struct" << true;
        QTest::newRow("schema by route path") << QByteArray("GET") << "/api/setting/struct" << false;
        QTest::newRow("module route") << QByteArray("GET") << "/api/ldm/carriage" << false;
    }

    void recognisesBuiltInRoutes()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(bool, builtIn);
        const auto request = SessionTest::makeRequest(method, path.toUtf8());
        QCOMPARE(m_handler->hasRoute(path, *request), builtIn);
    }

    void versionListsModulesAndServer()
    {
        // Sent without any cookie: the version route needs no login.
        const Answer answer = serve("GET", "/api/version");
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.header("content-type"), QByteArray("application/json; charset=UTF-8"));
        QJsonObject envelope = answer.json();
        // Dropped so that only "data" and "status" are compared. total_rows is 3: two modules plus
        // the server.
        envelope.remove(QStringLiteral("debug"));
        const QJsonObject expected = QJsonDocument::fromJson(
            R"({"data":{"/api/ldm":"1.0.0.18","/api/usr":"1.0.0.18","server_version":"1.0.0.18"},
                "status":{"error_code":0,"error_message":"","error_message_detail":"","total_rows":3}})").object();
        QCOMPARE(envelope, expected);
    }

    void loggedInRoutesRefuseOthers_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::newRow("route list") << QByteArray("GET") << QByteArray("/api/route");
        QTest::newRow("settings") << QByteArray("GET") << QByteArray("/api/setting");
        QTest::newRow("session list") << QByteArray("GET") << QByteArray("/api/session");
        QTest::newRow("all sessions") << QByteArray("GET") << QByteArray("/api/allsession");
        QTest::newRow("session removal") << QByteArray("DELETE") << QByteArray("/api/session/delete");
    }

    // Each logged-in route must answer 501 "Authorization required" with an empty body, whatever
    // the request body holds.
    void loggedInRoutesRefuseOthers()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        // No session; a session nobody logged into; an unknown session id.
        const QByteArray anonymous = QUuid::createUuid().toString(QUuid::WithBraces).toLatin1();
        // This session exists in the store but has no profile, so it stands for a session nobody
        // logged into.
        m_store->addSession(anonymous);
        for (const QList<QByteArray> &headers : {QList<QByteArray>(), QList<QByteArray>{"Cookie: sessionid=" + anonymous},
                                                 QList<QByteArray>{"Cookie: sessionid={unknown}"}}) {
            const Answer answer = serve(method, path, headers, "{\"arguments\":{\"x\":1}}");
            QCOMPARE(answer.status, 501);
            QCOMPARE(answer.reason, QByteArray("Authorization required"));
            QVERIFY(answer.body.isEmpty());
        }
    }

    void routeListFiltersOrdersAndPages()
    {
        const QByteArray cookie = loggedIn(QStringLiteral("ivanov"), {});
        const Answer all = serve("GET", "/api/route", {cookie});
        QCOMPARE(all.status, 200);
        const QJsonArray routes = all.json().value(QStringLiteral("data")).toArray();
        // Eight built-in routes, the schema routes of their five descriptions,
        // then the modules' routes (with their schema route) under their base paths.
        QCOMPARE(status(all).value(QStringLiteral("total_rows")).toInt(), 13 + 5);
        QCOMPARE(routes.size(), 18);
        const QStringList list = urls(routes);
        QCOMPARE(list.mid(0, 13),
                 QStringList({"/api/login", "/api/user/struct", "/api/logout", "/api/version", "/api/version/struct",
                              "/api/route", "/api/route/struct", "/api/setting", "/api/settings/struct",
                              "/api/session", "/api/session/struct", "/api/allsession", "/api/session/delete"}));
        // Compared as a set because module order is not fixed and the GET and DELETE carriage
        // routes share one url, so the set holds four entries for five rows.
        QCOMPARE(QSet<QString>(list.begin() + 13, list.end()),
                 QSet<QString>({"/api/ldm/carriage", "/api/ldm/carriage/struct", "/api/usr/user/*", "/api/usr/carriage/struct"}));
        // Index 3 is "/api/version" in the fixed order checked above.
        const QJsonObject version = routes.at(3).toObject();
        QCOMPARE(version,
                 QJsonDocument::fromJson(R"({"method":"GET","url":"/api/version","name":"Получить версии подключенных модулей и сервера приложений",
                                             "struct":"version","format":"list","options":"","parms":""})")
                     .object());
        // The login route is the only one here checked to require a request body.
        QCOMPARE(routes.at(0).toObject().value(QStringLiteral("options")).toString(), QStringLiteral("roBodyRequired"));

        // With per_page=5 and page=2, rows 5 to 9 of the full list come back. total_rows still
        // counts all 18 rows.
        const Answer page = serve("GET", "/api/route?per_page=5&page=2", {cookie});
        QCOMPARE(status(page).value(QStringLiteral("total_rows")).toInt(), 18);
        QCOMPARE(urls(page.json().value(QStringLiteral("data")).toArray()), list.mid(5, 5));

        // %5B and %5D are URL-encoded brackets. The filter keeps method equal to DELETE, and
        // descending url order puts "/api/session/delete" before "/api/ldm/carriage" because 's'
        // sorts after 'l'.
        const Answer deletes = serve(
            "GET", "/api/route?filterfield=method&filtertype%5Bmethod%5D=eq&filtervalue%5Bmethod%5D=DELETE&order%5Burl%5D=desc",
            {cookie});
        QCOMPARE(urls(deletes.json().value(QStringLiteral("data")).toArray()),
                 QStringList({"/api/session/delete", "/api/ldm/carriage"}));
        QCOMPARE(status(deletes).value(QStringLiteral("total_rows")).toInt(), 2);

        // An unknown filter field is reported inside the envelope: HTTP 200, error_code 1, a
        // non-empty message and an empty data object.
        const Answer refused = serve("GET", "/api/route?filterfield=bogus&filtervalue%5Bbogus%5D=1", {cookie});
        QCOMPARE(refused.status, 200);
        QCOMPARE(status(refused).value(QStringLiteral("error_code")).toInt(), 1);
        QVERIFY(!status(refused).value(QStringLiteral("error_message")).toString().isEmpty());
        QCOMPARE(refused.json().value(QStringLiteral("data")).toObject(), QJsonObject());
    }

    // Group and key names match regardless of case. maxRequestSize is capped at 2097152 while
    // maxMultiPartSize is not, and a value that is not a number falls back to the defaults of
    // 16000 and 1000000.
    void settingsReportListenerLimits_data()
    {
        QTest::addColumn<QByteArray>("listener");
        QTest::addColumn<int>("requestSize");
        QTest::addColumn<int>("multiPartSize");
        QTest::newRow("defaults") << QByteArray("[listener]\nport=8080\n") << 16000 << 1000000;
        QTest::newRow("no group") << QByteArray() << 16000 << 1000000;
        QTest::newRow("capped request size") << QByteArray("[Listener]\nMaxRequestSize=5000000\n") << 2097152 << 1000000;
        QTest::newRow("multipart not capped") << QByteArray("[listener]\nmaxRequestSize=5000\nmaxMultiPartSize=5000000\n")
                                              << 5000 << 5000000;
        // Such a file stops start-up; the answer never differs from what
        // the listener would apply.
        QTest::newRow("not a number") << QByteArray("[listener]\nmaxRequestSize=big\n") << 16000 << 1000000;
    }

    void settingsReportListenerLimits()
    {
        QFETCH(QByteArray, listener);
        QFETCH(int, requestSize);
        QFETCH(int, multiPartSize);
        // The data tag names the file, so each row reads its own INI text.
        const QString path = m_dir.filePath(QStringLiteral("settings-%1.ini").arg(QTest::currentDataTag()));
        QVERIFY(Axl::Test::writeFile(path, listener));
        QSettings settings(path, QSettings::IniFormat);
        ServerData data;
        data.init(&settings);
        // A handler with no database, no auth manager and no modules. It shares m_store so that
        // the loggedIn() cookie is accepted.
        ServerRequestHandler handler(nullptr, nullptr, {}, &data, m_store);
        const Answer answer = serve("GET", "/api/setting", {loggedIn(QStringLiteral("ivanov"), {})}, {}, &handler);
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.json().value(QStringLiteral("data")).toObject(),
                 QJsonObject({{"max_request_size", requestSize}, {"max_multi_part_size", multiPartSize}}));
        // The settings come back as a single record.
        QCOMPARE(status(answer).value(QStringLiteral("total_rows")).toInt(), 1);
    }

    void schemaRoutesAnswerDescriptions_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QStringList>("properties");
        QTest::newRow("route list") << QByteArray("/api/route/struct") << "array" << "Маршрут системы"
                                    << QStringList{"format", "method", "name", "options", "parms", "struct", "url"};
        // format=detail turns the array description into an object one with no properties.
        QTest::newRow("route detail") << QByteArray("/api/route/struct?format=detail") << "object"
                                      << "Маршрут системы" << QStringList();
        QTest::newRow("settings") << QByteArray("/api/settings/struct") << "array" << "Настройки сервера"
                                  << QStringList{"max_multi_part_size", "max_request_size"};
        QTest::newRow("version") << QByteArray("/api/version/struct") << "array" << "Версия системы"
                                 << QStringList{"module", "version"};
    }

    void schemaRoutesAnswerDescriptions()
    {
        QFETCH(QByteArray, path);
        QFETCH(QString, type);
        QFETCH(QString, description);
        QFETCH(QStringList, properties);
        // No cookie is sent: schema routes answer without a login.
        const Answer answer = serve("GET", path);
        QCOMPARE(answer.status, 200);
        QCOMPARE(status(answer).value(QStringLiteral("error_code")).toInt(), 0);
        const QJsonObject schema = answer.json().value(QStringLiteral("data")).toObject();
        QCOMPARE(schema.value(QStringLiteral("type")).toString(), type);
        QCOMPARE(schema.value(QStringLiteral("description")).toString(), description);
        // QJsonObject::keys() returns names sorted, which is why the expected property lists are
        // alphabetical.
        QCOMPARE(schema.value(QStringLiteral("properties")).toObject().keys(), properties);
    }

    void otherRequestsAnswerBadRequest_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::newRow("wrong method") << QByteArray("PUT") << QByteArray("/api/version");
        QTest::newRow("schema of no description") << QByteArray("GET") << QByteArray("/api/nothing/struct");
        // A module route served through this handler is expected to answer 400.
        QTest::newRow("unknown") << QByteArray("GET") << QByteArray("/api/ldm/carriage");
    }

    void otherRequestsAnswerBadRequest()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        // A body is sent so that the 400 cannot come from a missing body.
        const Answer answer = serve(method, path, {}, "{\"arguments\":{\"x\":1}}");
        QCOMPARE(answer.status, 400);
        QCOMPARE(answer.reason, QByteArray("Bad Request"));
        QVERIFY(answer.body.isEmpty());
    }

    void loginAndLogoutThroughRoutes()
    {
        // Skips the test when no database is available, since login checks the stored user.
        AXL_REQUIRE_DATABASE();
        const auto body = [](const QString &password) {
            return QStringLiteral(R"({"arguments":{"login":"ivanov","hash":"%1"}})")
                .arg(clientHash("ivanov", password))
                .toUtf8();
        };
        // A failed login leaves no session behind although it set the cookies.
        const Answer refused = serve("PUT", "/api/login", {}, body("guess"));
        QCOMPARE(status(refused).value(QStringLiteral("error_code")).toInt(), 1);
        // A refused login still sends two Set-Cookie headers, yet the store stays empty.
        QCOMPARE(refused.headerValues("set-cookie").size(), 2);
        QCOMPARE(m_store->sessionCount(), 0);

        const Answer accepted = serve("PUT", "/api/login", {}, body("secret"));
        QCOMPARE(accepted.status, 200);
        QCOMPARE(status(accepted).value(QStringLiteral("error_code")).toInt(), 0);
        // The auth-token header is the session credential that the next requests reuse in place of
        // the cookie.
        QVERIFY(!accepted.header("auth-token").isEmpty());
        QCOMPARE(m_store->sessionCount(), 1);
        const Handle session = m_store->sessions().first();
        QCOMPARE(session.login(), QStringLiteral("ivanov"));

        // The token alone opens the logged-in routes.
        const QByteArray token = "Auth-Token: " + accepted.header("auth-token");
        QCOMPARE(serve("GET", "/api/setting", {token}).status, 200);

        const Answer loggedOut = serve("PUT", "/api/logout", {token}, "{}");
        QCOMPARE(loggedOut.status, 200);
        // The header value is the quoted wildcard, "*" with its quotes.
        QCOMPARE(loggedOut.header("clear-site-data"), QByteArray("\"*\""));
        QCOMPARE(m_store->sessionCount(), 0);
        // Once logged out, the same token no longer opens logged-in routes and gets 501.
        QCOMPARE(serve("GET", "/api/setting", {token}).status, 501);
    }

    void sessionListShowsOnlyWhatTheCallerMaySee()
    {
        AXL_REQUIRE_DATABASE();
        QByteArray own, second, other, admin;
        const QByteArray ownCookie = loggedIn(QStringLiteral("ivanov"), {1}, &own);
        loggedIn(QStringLiteral("ivanov"), {1}, &second);
        loggedIn(QStringLiteral("petrov"), {1}, &other);
        const QByteArray adminCookie = loggedIn(QStringLiteral("admin"), {4}, &admin);
        // The real ids of all four sessions, used to tell an id shown in clear from a masked one.
        const QSet<QUuid> realIds{Session::idToUuid(own), Session::idToUuid(second), Session::idToUuid(other),
                                  Session::idToUuid(admin)};

        struct Row { QString login; QUuid id; bool current; };
        const auto rows = [this](const QByteArray &cookie) {
            const Answer answer = serve("GET", "/api/session", {cookie});
            QList<Row> list;
            for (const QJsonValue &value : answer.json().value(QStringLiteral("data")).toArray()) {
                const QJsonObject record = value.toObject();
                list.append({record.value(QStringLiteral("ses_login")).toString(),
                             QUuid(record.value(QStringLiteral("ses_id")).toString()),
                             record.value(QStringLiteral("ses_current")).toBool()});
            }
            return list;
        };

        // Without the access-control module: the caller's own login only.
        const QList<Row> mine = rows(ownCookie);
        QCOMPARE(mine.size(), 2);
        for (const Row &row : mine) {
            QCOMPARE(row.login, QStringLiteral("ivanov"));
            // Only the row whose id is the caller's own session is marked current.
            QCOMPARE(row.current, row.id == Session::idToUuid(own));
            if (!row.current)
                QVERIFY2(!realIds.contains(row.id), "another session's id is shown");
        }
        // With two rows, at least one must be the current session.
        QVERIFY(mine.at(0).current || mine.at(1).current);

        // With it: every session, and still only the caller's own id in clear.
        const QList<Row> everyone = rows(adminCookie);
        // The admin sees all four sessions, including the other login's.
        QCOMPARE(everyone.size(), 4);
        int clear = 0;
        for (const Row &row : everyone) {
            if (realIds.contains(row.id)) {
                ++clear;
                QCOMPARE(row.id, Session::idToUuid(admin));
                QVERIFY(row.current);
            }
        }
        // Exactly one real id appears, and it is the admin's own.
        QCOMPARE(clear, 1);
    }

    void allSessionsAndRemovalAnswers()
    {
        AXL_REQUIRE_DATABASE();
        const QByteArray cookie = loggedIn(QStringLiteral("ivanov"), {4});

        // Expected to list nothing here even though the caller's own session is in the store.
        const Answer empty = serve("GET", "/api/allsession?order%5Bses_login%5D=asc", {cookie});
        QCOMPARE(empty.json().value(QStringLiteral("data")).toArray(), QJsonArray());
        QCOMPARE(status(empty).value(QStringLiteral("error_code")).toInt(), 0);
        QCOMPARE(status(empty).value(QStringLiteral("total_rows")).toInt(), 0);

        // An unknown order field is refused inside the envelope, and the message names the field.
        const Answer refused = serve("GET", "/api/allsession?order%5Bbogus%5D=asc", {cookie});
        QCOMPARE(refused.status, 200);
        QCOMPARE(status(refused).value(QStringLiteral("error_code")).toInt(), 1);
        QVERIFY(status(refused).value(QStringLiteral("error_message")).toString().contains(QStringLiteral("bogus")));

        // A caller that is not a superuser gets HTTP 200 with a refusal message, and the store
        // keeps its one session.
        const Answer removal = serve("DELETE", "/api/session/delete", {cookie}, R"({"arguments":{"ses_id":"x"}})");
        QCOMPARE(removal.status, 200);
        QCOMPARE(status(removal).value(QStringLiteral("error_message")).toString(),
                 QStringLiteral("Удаление сессий доступно только суперпользователю."));
        QCOMPARE(m_store->sessionCount(), 1);
    }
};

// Runs the tests without a GUI application. The moc include is needed because the Q_OBJECT class
// is declared in this .cpp file.
QTEST_GUILESS_MAIN(tst_ServerRequestHandler)
#include "tst_serverrequesthandler.moc"
