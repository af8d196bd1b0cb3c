/*
 * Tests UserSessionStore in two parts. Without a database, it checks finding a session by cookie
 * or Auth-Token header, creating a session with its cookies, language and access updates, expiry,
 * handle lifetime after removal and the Clear-Site-Data header. With a scratch PostgreSQL
 * database, it sends pg_notify messages from a second connection and checks which sessions the
 * store ends, and that listening resumes after its backend is killed. Each test builds its own
 * store from a StoreSettings file and, for database tests, a SessionTest::DbFixture manager.
 * Signals are observed with QSignalSpy, and requests and responses come from the shared session
 * test support.
 */
#include "lib/serverdata/usersessionstore.h"

#include "lib/http/httprequest.h"
#include "lib/http/httpresponse.h"
#include "lib/restdb/databasemanager.h"
#include "lib/serverdata/authtoken.h"
#include "lib/serverdata/securityprofile.h"
#include "lib/serverdata/useraccount.h"

#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include "tst_sessionsupport.h"

using namespace Axl::Server;
using Axl::Http::HttpRequest;
using SessionTest::makeRequest;

namespace {

using Handle = UserSession<SecurityProfile>;

// A profile that reports its deletion.
class TrackedProfile : public SecurityProfile
{
public:
    // The flag must outlive the profile, because the destructor writes through the pointer; each
    // test keeps the bool in its own frame for the whole test.
    explicit TrackedProfile(bool *deleted) : m_deleted(deleted) {}
    ~TrackedProfile() override { *m_deleted = true; }

private:
    bool *m_deleted;
};

// Builds a profile whose user account carries the given login; the notification tests use it to
// tie sessions a and b to ivanov and session c to petrov.
SecurityProfile *profileFor(const QString &login)
{
    auto *profile = new SecurityProfile;
    auto *account = new UserAccount(true);
    account->setLogin(login);
    profile->setUser(account);
    return profile;
}

// The settings of a store, positioned on [sessions].
struct StoreSettings
{
    // Writes more, then a [sessions] header, then sessionsGroup into s.ini inside a fresh
    // temporary directory, so keys in sessionsGroup belong to the sessions group. With both
    // arguments empty the group exists but holds no keys, which gives the store its defaults.
    // QSettings is opened only after the file is written, then enters the group so the store sees
    // relative keys.
    explicit StoreSettings(const QByteArray &sessionsGroup = QByteArray(), const QByteArray &more = QByteArray())
    {
        const QString path = dir.filePath(QStringLiteral("s.ini"));
        Axl::Test::writeFile(path, more + "\n[sessions]\n" + sessionsGroup);
        settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
        settings->beginGroup(QStringLiteral("sessions"));
    }
    // Declared before settings, so the directory is created first and destroyed after the
    // QSettings that points into it.
    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
};

// The token wraps a null QUuid and the given session id; the lookup test expects the store to take
// the session id from the decoded token.
QByteArray tokenHeader(const QByteArray &sessionId)
{
    return "Auth-Token: " + AuthToken(QUuid(), sessionId).toBase64();
}

// Session ids in notification payloads are sent as the hex text of the id's bytes, braces
// included; the data rows add a \x or 0x prefix to this text for the other accepted forms.
QByteArray hexText(const QByteArray &bytes)
{
    return bytes.toHex();
}

} // namespace

class tst_UserSessionStore : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives the request headers and which of the two stored sessions, a or b, the lookup
    // must return, with an empty tag meaning none.
    void findsSessionByCookieOrToken_data()
    {
        QTest::addColumn<QList<QByteArray>>("headers");
        QTest::addColumn<QString>("expected"); // "a", "b" or "" for none
        const QByteArray a = "{11111111-1111-1111-1111-111111111111}";
        const QByteArray b = "{22222222-2222-2222-2222-222222222222}";
        QTest::newRow("cookie only") << QList<QByteArray>{"Cookie: sessionid=" + a} << "a";
        QTest::newRow("token only") << QList<QByteArray>{tokenHeader(b)} << "b";
        QTest::newRow("both: cookie wins") << QList<QByteArray>{"Cookie: sessionid=" + a, tokenHeader(b)} << "a";
        // The test expects a cookie with the session name to decide the lookup even when it names
        // no session, so the valid token in the same request is not used.
        QTest::newRow("unknown cookie beats a good token")
            << QList<QByteArray>{"Cookie: sessionid={nope}", tokenHeader(b)} << "";
        QTest::newRow("undecodable token") << QList<QByteArray>{QByteArray("Auth-Token: %%%")} << "";
        QTest::newRow("token of a json array") << QList<QByteArray>{QByteArray("Auth-Token: WzEsMl0=")} << "";
        QTest::newRow("token of an unknown session") << QList<QByteArray>{tokenHeader("{x}")} << "";
        // The store here has no configured keys, so only the default cookie name sessionid is
        // looked for.
        QTest::newRow("other cookie name") << QList<QByteArray>{"Cookie: sid=" + a} << "";
        QTest::newRow("nothing") << QList<QByteArray>{} << "";
    }

    // Every row runs against a store holding exactly a and b. A lookup with create set to false
    // must neither add a session nor set a cookie, so the count stays 2 and the response has no
    // cookies. sessionId followed by getSessionById must agree with getSession.
    void findsSessionByCookieOrToken()
    {
        QFETCH(QList<QByteArray>, headers);
        QFETCH(QString, expected);
        StoreSettings settings;
        UserSessionStore store(settings.settings.get(), nullptr);
        const Handle a = store.addSession("{11111111-1111-1111-1111-111111111111}");
        const Handle b = store.addSession("{22222222-2222-2222-2222-222222222222}");
        auto request = makeRequest("GET", "/api/x", headers);
        SessionTest::ResponseCapture capture;
        const Handle found = store.getSession(*request, capture.response(), false);
        // An empty tag maps to a default Handle, so a failed lookup must give the same id as an
        // empty handle.
        const Handle expectedHandle = expected == QLatin1String("a") ? a : expected == QLatin1String("b") ? b : Handle();
        QCOMPARE(found.id(), expectedHandle.id());
        QCOMPARE(store.getSessionById(store.sessionId(*request)).id(), expectedHandle.id());
        QVERIFY(capture.response().getCookies().isEmpty());
        QCOMPARE(store.sessionCount(), 2);
    }

    // The defaults row expects the cookie name sessionid and a language cookie with value RU, both
    // with SameSite=none and Version=1. The configured row shows that name, path, comment, domain
    // and SameSite apply to both cookies. HttpOnly is expected only on the session cookie.
    void createsSessionWithBothCookies_data()
    {
        QTest::addColumn<QByteArray>("group");
        QTest::addColumn<QByteArray>("sessionCookie"); // %1 stands for the id
        QTest::addColumn<QByteArray>("languageCookie");
        QTest::newRow("defaults") << QByteArray() << QByteArray("sessionid=%1; HttpOnly; SameSite=none; Version=1")
                                  << QByteArray("language=RU; SameSite=none; Version=1");
        QTest::newRow("configured")
            << QByteArray("CookieName=sid\ncookiePath=/app\ncookieComment=c\ncookieDomain=example.org\n"
                          "cookieSameSite=Strict\n")
            << QByteArray("sid=%1; Comment=c; Domain=example.org; Path=/app; HttpOnly; SameSite=Strict; Version=1")
            << QByteArray("language=RU; Comment=c; Domain=example.org; Path=/app; SameSite=Strict; Version=1");
    }

    void createsSessionWithBothCookies()
    {
        QFETCH(QByteArray, group);
        QFETCH(QByteArray, sessionCookie);
        QFETCH(QByteArray, languageCookie);
        StoreSettings settings(group);
        UserSessionStore store(settings.settings.get(), nullptr);
        // The keys are read once, when the store is made: sessions are made
        // on connection threads, which never read the settings object.
        settings.settings->remove(QString());
        settings.settings->setValue(QStringLiteral("cookieName"), QStringLiteral("later"));
        settings.settings->setValue(QStringLiteral("cookiePath"), QStringLiteral("/later"));
        settings.settings->setValue(QStringLiteral("cookieSameSite"), QStringLiteral("Lax"));
        // X-Forwarded-For and the x-user-host headers feed the values the new session records,
        // checked below.
        auto request = makeRequest("PUT", "/api/login",
                                   {"X-Forwarded-For: 10.1.2.3", "x-user-hostip: 192.168.0.5", "x-user-hostname: pc7"});
        SessionTest::ResponseCapture capture;
        const Handle session = store.getSession(*request, capture.response(), true);
        QVERIFY(!session.isNull());
        // A braced UUID string is 38 characters: 32 hex digits, 4 hyphens and 2 braces; it must
        // also be all lowercase.
        QCOMPARE(session.id().size(), 38);
        QVERIFY(session.id().startsWith('{'));
        QCOMPARE(session.id(), session.id().toLower());
        QCOMPARE(store.sessionCount(), 1);
        QCOMPARE(store.totalSessionCount(), 1);
        QCOMPARE(session.value("language").toString(), QStringLiteral("RU"));
        QCOMPARE(session.value("user_ip_address").toByteArray(), QByteArray("192.168.0.5"));
        QCOMPARE(session.value("user_hostname").toByteArray(), QByteArray("pc7"));
        QCOMPARE(session.value("peer_address").toString(), request->getForwardedFor());
        // A freshly made session has equal creation and last-access times.
        QCOMPARE(session.created(), session.lastAccess());
        // The id can be read back from the response before it is finished, and matches the new
        // session.
        QCOMPARE(store.sessionIdFromResponse(capture.response()), session.id());

        const SessionTest::Answer answer = capture.finish();
        const QList<QByteArray> cookies = answer.headerValues("set-cookie");
        QCOMPARE(cookies.size(), 2);
        // The language cookie is sent first and the session cookie second; the %1 in the expected
        // session cookie is replaced by the new id.
        QCOMPARE(cookies.at(0), languageCookie);
        QCOMPARE(cookies.at(1), QByteArray(sessionCookie).replace("%1", session.id()));
    }

    // A language cookie on a found session overwrites the stored language without setting a
    // cookie. A later request without that cookie leaves the language as it was.
    void languageCookieUpdatesFoundSession()
    {
        StoreSettings settings;
        UserSessionStore store(settings.settings.get(), nullptr);
        const Handle session = store.addSession("{33333333-3333-3333-3333-333333333333}");
        const qint64 lastAccess = session.lastAccess();
        const QByteArray cookie = "Cookie: sessionid={33333333-3333-3333-3333-333333333333}";
        {
            auto request = makeRequest("GET", "/a", {cookie + "; language=EN"});
            SessionTest::ResponseCapture capture;
            QCOMPARE(store.getSession(*request, capture.response(), true).id(), session.id());
            QVERIFY(capture.response().getCookies().isEmpty());
        }
        QCOMPARE(session.value("language").toString(), QStringLiteral("EN"));
        // Lets the clock move on, so the lastAccess checks below can tell an update from no
        // update.
        QThread::msleep(3);
        {
            auto request = makeRequest("GET", "/a", {cookie});
            SessionTest::ResponseCapture capture;
            QCOMPARE(store.getSession(*request, capture.response(), true).id(), session.id());
        }
        QCOMPARE(session.value("language").toString(), QStringLiteral("EN"));
        // Finding a session does not count as an access; updateSession does.
        QCOMPARE(session.lastAccess(), lastAccess);
        QSignalSpy updates(&store, &UserSessionStore::signalUpdateSession);
        // The path is percent-encoded, and the record and last_route are expected to hold it
        // decoded, with %20 turned into a space.
        auto request = makeRequest("POST", "/api/ldm/carriage%20list", {cookie}, "{\"arguments\":{}}");
        store.updateSession(session, *request);
        QVERIFY(session.lastAccess() > lastAccess);
        QCOMPARE(session.value("last_route").toByteArray(), QByteArray("/api/ldm/carriage list"));
        QCOMPARE(updates.size(), 1);
        // signalUpdateSession carries a Session record built from the request: id, decoded route,
        // method and body, plus a valid last time.
        const auto record = updates.at(0).at(0).value<Session>();
        QCOMPARE(record.sesId(), QUuid(QStringLiteral("{33333333-3333-3333-3333-333333333333}")));
        QCOMPARE(record.sesLastRoute(), QStringLiteral("/api/ldm/carriage list"));
        QCOMPARE(record.requestMethod(), QStringLiteral("POST"));
        QCOMPARE(record.requestBody(), QStringLiteral("{\"arguments\":{}}"));
        QVERIFY(record.sesLastTime().isValid());
    }

    // With expirationTime=1000, a session last accessed at t is kept at t+1000 and removed at
    // t+1001, so the limit is inclusive. While expiry is disabled, even t+1000000 removes nothing.
    void expiresOnlyAfterTheExpirationTime()
    {
        StoreSettings settings("expirationTime=1000\n");
        UserSessionStore store(settings.settings.get(), nullptr);
        QCOMPARE(store.expirationTime(), 1000);
        QSignalSpy ended(&store, &UserSessionStore::signalEndSession);
        const QByteArray id = "{44444444-4444-4444-4444-444444444444}";
        qint64 lastAccess = 0;
        {
            const Handle session = store.addSession(id);
            lastAccess = session.lastAccess();
        }
        store.expireSessions(lastAccess + 1000);
        QCOMPARE(store.sessionCount(), 1);
        QCOMPARE(ended.size(), 0);

        store.setExpiryEnabled(false);
        store.expireSessions(lastAccess + 1000000);
        QCOMPARE(store.sessionCount(), 1);

        store.setExpiryEnabled(true);
        store.expireSessions(lastAccess + 1001);
        QCOMPARE(store.sessionCount(), 0);
        QCOMPARE(ended.size(), 1);
        const auto record = ended.at(0).at(0).value<Session>();
        QCOMPARE(record.sesId(), QUuid(QString::fromLatin1(id)));
        // An expired session ends through signalEndSession with reason Expired and a valid finish
        // time.
        QCOMPARE(record.sesFinishReason(), int(Session::Expired));
        QVERIFY(record.sesFinishTime().isValid());
    }

    // The store can forget a session while a handle still uses it. Values stay readable and
    // writable, copies and assignments share the same data, and the profile is deleted only when
    // the last handle goes.
    void heldHandleOutlivesRemoval()
    {
        StoreSettings settings;
        UserSessionStore store(settings.settings.get(), nullptr);
        bool deleted = false;
        {
            Handle held = store.addSession("{55555555-5555-5555-5555-555555555555}");
            QVERIFY(held.attachProfile(new TrackedProfile(&deleted)));
            auto *second = new SecurityProfile;
            QVERIFY(!held.attachProfile(second)); // already logged in: the caller keeps it
            delete second;
            store.removeSession(held);
            QCOMPARE(store.sessionCount(), 0);
            QVERIFY(store.getSessionById(held.id()).isNull());
            held.setValue("k", 1);
            QCOMPARE(held.value("k").toInt(), 1);
            QVERIFY(held.profile());
            // Copy construction and assignment must both keep the shared session alive, so the
            // profile is still undeleted afterwards.
            Handle copy = held;
            Handle assigned;
            assigned = copy;
            QVERIFY(!deleted);
        }
        // Leaving the block drops held, copy and assigned, the last three handles, which destroys
        // the TrackedProfile.
        QVERIFY(deleted);

        // Clearing the store at quit works the same way.
        deleted = false;
        Handle held = store.addSession("{66666666-6666-6666-6666-666666666666}");
        // setProfile is used here without a check, unlike attachProfile above, which refuses a
        // second profile.
        held.setProfile(new TrackedProfile(&deleted));
        // aboutToQuit empties the store, but the profile survives until the held handle is reset.
        store.aboutToQuit();
        QCOMPARE(store.sessionCount(), 0);
        QVERIFY(!deleted);
        held = Handle();
        QVERIFY(deleted);
    }

    void clearSiteDataHeader()
    {
        SessionTest::ResponseCapture capture;
        UserSessionStore::setClearSiteData(capture.response());
        QCOMPARE(capture.finish().header("clear-site-data"), QByteArray("\"*\""));
    }

    // Notifications on a real connection.

    void endsSessionsOnNotifications_data()
    {
        // Each row gives SQL run on a second connection, the sessions expected to remain, and how
        // many end signals with reason UserLocked must follow. Deleting the hex of the word clear
        // empties the store, but only with the delete operation.
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QStringList>("remaining"); // of a, b (ivanov), c (petrov), d (no profile)
        QTest::addColumn<int>("lockSignals");
        const QByteArray b = "{bbbbbbbb-0000-0000-0000-000000000000}";
        const auto sessionDelete = [](const QString &operation, const QString &sesId) {
            return QStringLiteral("select pg_notify('session_notify', "
                                  "json_build_object('object','session','operation','%1','ses_id','%2')::text)")
                .arg(operation, sesId);
        };
        const auto userNotify = [](const QString &object, const QString &login) {
            return QStringLiteral("select pg_notify('user_notify', "
                                  "json_build_object('object','%1','operation','update','usr_login','%2')::text)")
                .arg(object, login);
        };
        QTest::newRow("delete one by hex id") << sessionDelete("delete", QString::fromLatin1(hexText(b)))
                                              << QStringList{"a", "c", "d"} << 0;
        QTest::newRow("delete one, bytea form") << sessionDelete("delete", "\\x" + QString::fromLatin1(hexText(b)))
                                                << QStringList{"a", "c", "d"} << 0;
        QTest::newRow("delete one, 0x form") << sessionDelete("delete", "0x" + QString::fromLatin1(hexText(b)))
                                             << QStringList{"a", "c", "d"} << 0;
        QTest::newRow("clear") << sessionDelete("delete", QString::fromLatin1(hexText("clear"))) << QStringList{}
                               << 0;
        QTest::newRow("update is not a delete") << sessionDelete("update", QString::fromLatin1(hexText("clear")))
                                                << QStringList{"a", "b", "c", "d"} << 0;
        // A user_lock for ivanov ends both of his sessions, a and b, with one end signal each, so
        // lockSignals is 2. Session d has no profile, so no login can match it.
        QTest::newRow("user lock of one login") << userNotify("user_lock", "ivanov") << QStringList{"c", "d"} << 2;
        QTest::newRow("other object") << userNotify("user_edit", "ivanov") << QStringList{"a", "b", "c", "d"} << 0;
        // The user rows are inserted and deleted in the real users table, so the notification
        // comes from the database itself; it ends only petrov's session c, with one signal.
        QTest::newRow("deleted user, real trigger")
            << QStringLiteral("insert into axl.users (usr_login, usr_last_name, usr_first_name) values "
                              "('petrov', 'П', 'П'); delete from axl.users where usr_login = 'petrov'")
            << QStringList{"a", "b", "d"} << 1;
        // A user_lock payload with no usr_login ends nothing, and the store logs the warning
        // expected below.
        QTest::newRow("lock without login") << QStringLiteral("select pg_notify('user_notify', "
                                                              "'{\"object\":\"user_lock\",\"operation\":\"delete\"}')")
                                            << QStringList{"a", "b", "c", "d"} << 0;
        // A payload that is not JSON changes nothing.
        QTest::newRow("not json") << QStringLiteral("select pg_notify('session_notify', 'clear')")
                                  << QStringList{"a", "b", "c", "d"} << 0;
    }

    void endsSessionsOnNotifications()
    {
        AXL_REQUIRE_DATABASE();
        QFETCH(QString, sql);
        QFETCH(QStringList, remaining);
        QFETCH(int, lockSignals);
        Axl::Test::ScratchDatabase db(QStringLiteral("notify"));
        QVERIFY2(db.isValid(), qPrintable(db.error()));
        QTemporaryDir dir;
        SessionTest::DbFixture fixture(SessionTest::writeIni(dir, db, QByteArray()));
        QVERIFY2(fixture.ok, qPrintable(fixture.error));
        StoreSettings settings;
        UserSessionStore store(settings.settings.get(), &fixture.manager);
        QSignalSpy ended(&store, &UserSessionStore::signalEndSession);

        // sync is a marker session with no profile, so no lock row touches it; only an explicit
        // delete or a clear removes it.
        const QMap<QString, QByteArray> ids{{"a", "{aaaaaaaa-0000-0000-0000-000000000000}"},
                                            {"b", "{bbbbbbbb-0000-0000-0000-000000000000}"},
                                            {"c", "{cccccccc-0000-0000-0000-000000000000}"},
                                            {"d", "{dddddddd-0000-0000-0000-000000000000}"},
                                            {"sync", "{eeeeeeee-0000-0000-0000-000000000000}"}};
        store.addSession(ids["a"]).setProfile(profileFor(QStringLiteral("ivanov")));
        store.addSession(ids["b"]).setProfile(profileFor(QStringLiteral("ivanov")));
        store.addSession(ids["c"]).setProfile(profileFor(QStringLiteral("petrov")));
        store.addSession(ids["d"]);
        store.addSession(ids["sync"]);

        // Only this row may expect the warning: QTest fails a test whose ignored message never
        // arrives.
        if (QString::fromLatin1(QTest::currentDataTag()) == QLatin1String("lock without login"))
            QTest::ignoreMessage(QtWarningMsg,
                                 "UserSessionStore::slotNotyfyDataBase(): Невозможно получить логин пользователя "
                                 "usr_login[]");

        QSqlDatabase sender = db.open(QStringLiteral("sender"));
        QSqlQuery query(sender);
        // Rows with two statements are joined by "; " and run one at a time.
        for (const QString &statement : sql.split(QStringLiteral("; ")))
            QVERIFY2(query.exec(statement), qPrintable(query.lastError().text()));
        // A later notification that removes the "sync" session shows that
        // everything sent before it has been handled.
        QVERIFY(query.exec(QStringLiteral("select pg_notify('session_notify', "
                                          "json_build_object('object','s','operation','delete','ses_id','%1')::text)")
                               .arg(QString::fromLatin1(hexText(ids["sync"])))));
        // The clear row removes sync along with everything else, so an empty store also ends the
        // wait.
        QTRY_VERIFY(store.getSessionById(ids["sync"]).isNull() || store.sessionCount() == 0);

        // QMap iterates keys in order a, b, c, d, sync, so the list built here compares directly
        // with the sorted remaining list.
        QStringList left;
        for (auto it = ids.cbegin(); it != ids.cend(); ++it)
            if (it.key() != QLatin1String("sync") && !store.getSessionById(it.value()).isNull())
                left << it.key();
        QCOMPARE(left, remaining);
        QCOMPARE(ended.size(), lockSignals);
        // Every end signal must carry reason UserLocked; the delete and clear rows expect no end
        // signal at all.
        for (const auto &arguments : ended) {
            const auto record = arguments.at(0).value<Session>();
            QCOMPARE(record.sesFinishReason(), int(Session::UserLocked));
            QVERIFY(!record.sesId().isNull());
        }
    }

    void listeningRecoversAfterTheConnectionIsKilled()
    {
        AXL_REQUIRE_DATABASE();
        Axl::Test::ScratchDatabase db(QStringLiteral("relisten"));
        QVERIFY2(db.isValid(), qPrintable(db.error()));
        QTemporaryDir dir;
        SessionTest::DbFixture fixture(SessionTest::writeIni(dir, db, QByteArray()));
        QVERIFY2(fixture.ok, qPrintable(fixture.error));
        StoreSettings settings;
        UserSessionStore store(settings.settings.get(), &fixture.manager);
        const QByteArray id = "{aaaaaaaa-1111-0000-0000-000000000000}";
        store.addSession(id);

        // Asks the store's listen connection for its backend pid, so the admin connection can
        // terminate exactly that backend.
        QSqlQuery pidQuery(store.listenConnection());
        QVERIFY(pidQuery.exec(QStringLiteral("select pg_backend_pid()")) && pidQuery.next());
        const int pid = pidQuery.value(0).toInt();
        // Releases the result set before the connection is killed.
        pidQuery.finish();

        QSqlDatabase admin = db.open(QStringLiteral("admin"));
        QSqlQuery query(admin);
        QVERIFY(query.exec(QStringLiteral("select pg_terminate_backend(%1)").arg(pid)));
        // Waits until the manager sees the connection as down before driving recovery.
        QTRY_VERIFY(!Axl::RestDb::DataBaseManager::isConnected(store.listenConnection()));

        QTest::ignoreMessage(QtCriticalMsg,
                             "UserSessionStore::sessionTimerEvent(): потеряно соединение с БД. Восстановление.");
        // The timer slot is run by name instead of waiting for the timer; it must log the critical
        // message about a lost connection and reconnect.
        QVERIFY(QMetaObject::invokeMethod(&store, "sessionTimerEvent"));
        QVERIFY(Axl::RestDb::DataBaseManager::isConnected(store.listenConnection()));

        // A notification sent after reconnecting can only remove the session if the new connection
        // listens again.
        QVERIFY(query.exec(QStringLiteral("select pg_notify('session_notify', "
                                          "json_build_object('object','s','operation','delete','ses_id','%1')::text)")
                               .arg(QString::fromLatin1(hexText(id)))));
        QTRY_COMPARE(store.sessionCount(), 0);
    }
};

// The GUI-less main still runs an event loop, which the QTRY macros spin while notifications
// arrive.
QTEST_GUILESS_MAIN(tst_UserSessionStore)
#include "tst_usersessionstore.moc"
