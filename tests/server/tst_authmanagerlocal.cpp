/*
 * Tests AuthManagerLocal directly, without an HTTP server, against a scratch database that
 * initTestCase seeds with users whose stored hashes are plain, salted or upper-cased. The login
 * helper replays the built-in route: it gets or creates a session from the store, hands it to the
 * manager, and drops it again when no profile was set. Before each test, init clears the
 * fault-limiter entries of every login used and restores the derivation gate's wait; it also calls
 * aboutToQuit on the store, and the session counts the tests check assume this leaves the store
 * empty. The LoginFaultLimiter tests use their own instances with explicit millisecond times.
 * Without a test database every test is skipped.
 */
#include "server/accessmanager.h"
#include "server/authmanagerlocal.h"

#include "lib/restdb/databasemanager.h"
#include "lib/serverdata/authtoken.h"
#include "lib/serverdata/passwordhash.h"
#include "lib/serverdata/serverdata.h"
#include "lib/serverdata/useraccount.h"
#include "lib/serverdata/usersessionstore.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QSet>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>
#include <vector>

#include "common/derivationslots.h"
#include "tst_sessionsupport.h"

using namespace Axl::Server;
using SessionTest::Answer;
using SessionTest::makeRequest;
using SessionTest::ResponseCapture;
using Axl::Test::BackgroundCall;
using Axl::Test::holdAllDerivationSlots;

namespace {

using Handle = UserSession<SecurityProfile>;

// This is the client-side form: SHA-256 of the login followed by the password, in lower-case hex.
// Most users are also stored in exactly this form.
QString clientHash(const QString &login, const QString &password)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(login.toUtf8() + password.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QByteArray loginBody(const QString &login, const QString &hash)
{
    // The login and hash are pasted in without escaping, so they must not contain quotes or
    // backslashes.
    return QStringLiteral(R"({"arguments":{"login":"%1","hash":"%2"}})").arg(login, hash).toUtf8();
}

// This is every login the tests use; init clears each one from the limiter so that a lockout never
// carries over into the next test.
const QStringList kLogins{"ivanov", "petrov", "upper", "badmod", "legacy", "limited", "reset", "nobody"};

} // namespace

class tst_AuthManagerLocal : public QObject
{
    Q_OBJECT

    Axl::Test::ScratchDatabase *m_db = nullptr;
    // The directory holds the ini file for the whole run and is removed when the test object is
    // destroyed.
    QTemporaryDir m_dir;
    SessionTest::DbFixture *m_fixture = nullptr;
    QSettings *m_sessionSettings = nullptr;
    ServerData *m_serverData = nullptr;
    UserSessionStore *m_store = nullptr;
    AuthManagerLocal *m_manager = nullptr;

    // A login as the built-in login route runs it: a session is created
    // when the request has none, and dropped again when the login failed.
    Answer login(const QByteArray &body, const QList<QByteArray> &headers = {}, Handle *out = nullptr)
    {
        // A null body, as opposed to an empty one, builds a request with no body at all; the "no
        // body" row relies on this.
        auto request = body.isNull() ? makeRequest("PUT", "/api/login", headers)
                                     : makeRequest("PUT", "/api/login", headers, body);
        ResponseCapture capture;
        // The request carries no cookie unless the caller adds one, so this normally creates a new
        // session in the store.
        Handle session = m_store->getSession(*request, capture.response(), m_manager->isLocal());
        m_manager->login(*request, capture.response(), m_serverData, session, m_store);
        // A session left without a profile means the login failed; removing it is what keeps
        // sessionCount at zero after a refusal.
        if (!session.isNull() && !session.profile())
            m_store->removeSession(session);
        if (out)
            *out = session;
        return capture.finish();
    }

    // login() on a thread of its own.
    BackgroundCall<Answer> loginAside(const QByteArray &body)
    {
        // The lambda copies the body and uses this. It lets the test thread hold or release
        // derivation slots while the login waits on the gate.
        return BackgroundCall<Answer>([this, body] { return login(body); });
    }

    static QJsonObject status(const Answer &answer) { return answer.json().value(QStringLiteral("status")).toObject(); }

    QString storedHash(const QString &login)
    {
        // This uses a connection of its own, so it reads the hash the manager has just written. It
        // returns an empty string when the login has no row.
        QSqlDatabase db = m_db->open(QStringLiteral("reader"));
        QSqlQuery query(db);
        query.exec(QStringLiteral("select usr_hash from axl.users where usr_login = '%1'").arg(login));
        return query.next() ? query.value(0).toString() : QString();
    }

private slots:
    void initTestCase()
    {
        // Returning here leaves m_manager null, which makes init skip every test.
        if (!Axl::Test::haveDatabase())
            return;
        m_db = new Axl::Test::ScratchDatabase(QStringLiteral("auth"));
        QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
        // ivanov is stored already salted with one iteration; upper is stored upper-cased; legacy
        // uses the password "old"; the other users are stored as their plain client hash. The
        // second value of each pair fills %1, and null means the statement is used as it is.
        const QList<QPair<QString, QString>> setup{
            {"insert into axl.users values ('ivanov', 'Иванов', 'иван', 'петрович', '%1')",
             PasswordHash::makeStored(clientHash("ivanov", "secret"), 1)},
            {"insert into axl.user_rights values ('ivanov', 1), ('ivanov', 4)", QString()},
            {"insert into axl.users values ('petrov', 'Петров', 'Пётр', null, '%1')", clientHash("petrov", "pw")},
            {"insert into axl.users values ('upper', 'U', 'U', null, upper('%1'))", clientHash("upper", "pw")},
            {"insert into axl.users values ('badmod', 'B', 'B', null, '%1')", clientHash("badmod", "pw")},
            {"insert into axl.users values ('legacy', 'L', 'L', null, '%1')", clientHash("legacy", "old")},
            {"insert into axl.users values ('limited', 'L', 'L', null, '%1')", clientHash("limited", "pw")},
            {"insert into axl.users values ('reset', 'R', 'R', null, '%1')", clientHash("reset", "pw")},
        };
        for (const auto &statement : setup) {
            const QString sql = statement.second.isNull() ? statement.first : statement.first.arg(statement.second);
            QVERIFY2(m_db->exec(sql), qPrintable(m_db->error()));
        }

        // hashIterations=1 keeps each derivation cheap. numberLoginFault=3 is the failure limit
        // the lockout tests count against. enableScopeFilter appears again as a login data field.
        const QString ini = SessionTest::writeIni(m_dir, *m_db,
                                                  "[sessions]\nhashIterations=1\nnumberLoginFault=3\n"
                                                  "[debug]\nenableScopeFilter=yes\n");
        m_fixture = new SessionTest::DbFixture(ini);
        QVERIFY2(m_fixture->ok, qPrintable(m_fixture->error));
        m_serverData = new ServerData;
        m_serverData->init(&m_fixture->settings);
        QString error;
        QVERIFY2(m_serverData->loadNsiDataStore(m_fixture->manager.database(), error), qPrintable(error));
        // A right on a module that the server's dictionary does not know.
        QVERIFY(m_db->exec("insert into axl.prog_modules values (9, 'Новый')"));
        QVERIFY(m_db->exec("insert into axl.user_rights values ('badmod', 9)"));

        m_sessionSettings = new QSettings(ini, QSettings::IniFormat);
        m_sessionSettings->beginGroup(QStringLiteral("sessions"));
        // The store reads its keys from the sessions group opened on the line above.
        m_store = new UserSessionStore(m_sessionSettings, nullptr);
        m_manager = new AuthManagerLocal(&m_fixture->settings, &m_fixture->manager);
        QVERIFY(m_manager->init(error));
    }

    void init()
    {
        if (!m_manager)
            QSKIP("no test database (run through scripts/test)");
        for (const QString &login : kLogins)
            LoginFaultLimiter::instance().clear(login);
        // This restores the wait that busyDerivationsAreNoFailedAttempts sets to zero.
        m_serverData->derivationGate()->setWaitMs(Axl::Server::DerivationGate::kDefaultWaitMs);
        m_store->aboutToQuit();
    }

    void cleanupTestCase()
    {
        // The manager and store are deleted before the settings, server data and fixture they were
        // built from.
        delete m_manager;
        delete m_store;
        delete m_sessionSettings;
        delete m_serverData;
        delete m_fixture;
        delete m_db;
    }

    void refusesBadLogins_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        const QString wrong = QStringLiteral("Неправильно указано имя регистрации или пароль пользователя.");
        // QByteArray() is null, so login() sends a request without a body.
        QTest::newRow("no body") << QByteArray() << QStringLiteral("Body отсутствует в запросе");
        QTest::newRow("array body") << QByteArray("[1]") << QStringLiteral("Недопустимые аргументы для метода.");
        QTest::newRow("login only") << QByteArray(R"({"arguments": {"login": "admin"}})")
                                    << QStringLiteral("Некорректно заданы параметры для регистрации в системе.");
        QTest::newRow("hash not text") << QByteArray(R"({"arguments": {"login": "ivanov", "hash": 5}})")
                                       << QStringLiteral("Некорректно заданы параметры для регистрации в системе.");
        QTest::newRow("unknown login") << loginBody("nobody", clientHash("nobody", "x")) << wrong;
        QTest::newRow("wrong hash") << loginBody("ivanov", clientHash("ivanov", "guess")) << wrong;
        // An upper-case copy of the right hash is refused, so the comparison is case-sensitive.
        QTest::newRow("upper-case hash") << loginBody("ivanov", clientHash("ivanov", "secret").toUpper()) << wrong;
        // Sending the stored salted string itself does not log in; only the client hash it was
        // derived from does.
        QTest::newRow("salted form sent as hash")
            << loginBody("ivanov", PasswordHash::makeStored(clientHash("ivanov", "secret"), 1)) << wrong;
        // The stored value was upper-cased during setup, so the lower-case client hash no longer
        // matches it.
        QTest::newRow("stored upper-case") << loginBody("upper", clientHash("upper", "pw")) << wrong;
        QTest::newRow("NUL in the login")
            << QByteArray(R"({"arguments":{"login":"ivan\u0000ov","hash":")") + clientHash("ivanov", "secret").toLatin1()
                   + QByteArray(R"("}})")
            << wrong;
        // badmod's right names module 9, which the loaded dictionary does not contain.
        QTest::newRow("unknown module") << loginBody("badmod", clientHash("badmod", "pw"))
                                        << QStringLiteral("В справочниках не найден программный модуль с номером 9");
    }

    void refusesBadLogins()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        Handle session;
        const Answer answer = login(body, {}, &session);
        // A refused login still answers HTTP 200; the failure shows as error_code 1, together with
        // a clear-site-data header and no token.
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.header("clear-site-data"), QByteArray("\"*\""));
        QVERIFY(answer.header("auth-token").isEmpty());
        const QJsonObject status = answer.json().value(QStringLiteral("status")).toObject();
        QCOMPARE(status.value(QStringLiteral("error_code")).toInt(), 1);
        QCOMPARE(status.value(QStringLiteral("error_message")).toString(), error);
        QCOMPARE(answer.json().value(QStringLiteral("data")).toObject(), QJsonObject());
        // The browser got its cookies, but the session they name is gone.
        QCOMPARE(answer.headerValues("set-cookie").size(), 2);
        QCOMPARE(m_store->sessionCount(), 0);
        QVERIFY(m_store->getSessionById(session.id()).isNull());
    }

    void logsInWithModulesAndToken()
    {
        Handle session;
        const Answer answer = login(loginBody("ivanov", clientHash("ivanov", "secret")), {}, &session);
        QCOMPARE(answer.status, 200);
        QVERIFY(answer.header("clear-site-data").isEmpty());
        const QJsonObject json = answer.json();
        QCOMPARE(json.value(QStringLiteral("status")).toObject().value(QStringLiteral("error_code")).toInt(), 0);
        // A successful login reports a single row: the user's own data.
        QCOMPARE(json.value(QStringLiteral("status")).toObject().value(QStringLiteral("total_rows")).toInt(), 1);
        const QJsonObject data = json.value(QStringLiteral("data")).toObject();
        QCOMPARE(data.value(QStringLiteral("usr_login")).toString(), QStringLiteral("ivanov"));
        QCOMPARE(data.value(QStringLiteral("usr_name")).toString(), QStringLiteral("Иванов иван петрович"));
        QVERIFY(!data.contains(QStringLiteral("usr_hash")));
        QCOMPARE(data.value(QStringLiteral("enable_scope_filter")).toBool(), true);
        QCOMPARE(data.value(QStringLiteral("enable_user_route_filter")).toBool(), false);
        const QJsonArray modules = data.value(QStringLiteral("prog_modules")).toArray();
        QCOMPARE(modules.size(), 2);
        // Modules come back as ivanov's rights 1 and 4, in this order.
        QCOMPARE(modules.at(0).toObject().value(QStringLiteral("pmd_id")).toInt(), 1);
        QCOMPARE(modules.at(1).toObject().value(QStringLiteral("pmd_id")).toInt(), 4);
        QCOMPARE(modules.at(1).toObject().value(QStringLiteral("pmd_name")).toString(),
                 QStringLiteral("Управление доступом"));

        const QByteArray token = answer.header("auth-token");
        // The token is sent twice, once in the header and once as auth_token in the data, and both
        // must match.
        QCOMPARE(QString::fromLatin1(token), data.value(QStringLiteral("auth_token")).toString());
        QString error;
        // The token parses back to the id of the session that the login filled in.
        QCOMPARE(AuthToken::parse(token, error).sessId(), session.id());
        QCOMPARE(session.login(), QStringLiteral("ivanov"));
        // The display name is the last name, then the initials of the first and middle names, then
        // the login in brackets.
        QCOMPARE(session.displayName(), QStringLiteral("Иванов И.П. (ivanov)"));
        QCOMPARE(m_store->sessionCount(), 1);

        // The token alone authorises while the session lives.
        auto request = makeRequest("GET", "/api/ldm/carriage", {"Auth-Token: " + token});
        ResponseCapture capture;
        // Each authorised request is expected to emit exactly one session update and to record its
        // path as last_route.
        QSignalSpy updates(m_store, &UserSessionStore::signalUpdateSession);
        QVERIFY(m_manager->checkAuthorization(*request, capture.response(), m_serverData, m_store, true));
        QCOMPARE(updates.size(), 1);
        QCOMPARE(session.value("last_route").toByteArray(), QByteArray("/api/ldm/carriage"));

        // A second login on the logged-in session is refused without a body.
        auto again = makeRequest("PUT", "/api/login", {"Cookie: sessionid=" + session.id()},
                                 loginBody("petrov", clientHash("petrov", "pw")));
        ResponseCapture againCapture;
        Handle same = m_store->getSession(*again, againCapture.response(), true);
        QCOMPARE(same.id(), session.id());
        m_manager->login(*again, againCapture.response(), m_serverData, same, m_store);
        const Answer refused = againCapture.finish();
        QCOMPARE(refused.status, 400);
        QVERIFY(refused.body.isEmpty());
        QCOMPARE(session.login(), QStringLiteral("ivanov"));

        m_store->removeSession(session);
        // Once the session is removed, the same token no longer authorises.
        QVERIFY(!m_manager->checkAuthorization(*request, capture.response(), m_serverData, m_store, true));
    }

    void userWithoutRightsGetsEmptyModules()
    {
        const Answer answer = login(loginBody("petrov", clientHash("petrov", "pw")));
        const QJsonObject data = answer.json().value(QStringLiteral("data")).toObject();
        // A null usr_middle_name in the database comes out as JSON null, not as an empty string.
        QCOMPARE(data.value(QStringLiteral("usr_middle_name")), QJsonValue(QJsonValue::Null));
        QVERIFY(data.value(QStringLiteral("prog_modules")).isArray());
        QCOMPARE(data.value(QStringLiteral("prog_modules")).toArray().size(), 0);
    }

    void legacyHashIsSaltedAtFirstLogin()
    {
        const QString hash = clientHash("legacy", "old");
        QCOMPARE(storedHash("legacy"), hash);
        Handle first;
        // legacy is stored as its plain client hash; the first successful login replaces it with a
        // salted pbkdf2-sha256 value that uses one iteration, as set in the ini.
        QCOMPARE(login(loginBody("legacy", hash), {}, &first).json().value("status").toObject().value("error_code").toInt(),
                 0);
        const QString salted = storedHash("legacy");
        QVERIFY2(salted.startsWith(QLatin1String("pbkdf2-sha256$1$")), qPrintable(salted));
        QVERIFY(!salted.contains(hash));
        QVERIFY(PasswordHash::verify(hash, salted));

        // The salted form works from now on and stays as it is.
        m_store->aboutToQuit();
        QCOMPARE(login(loginBody("legacy", hash)).json().value("status").toObject().value("error_code").toInt(), 0);
        QCOMPARE(storedHash("legacy"), salted);
        // A different password is still refused after the upgrade.
        QCOMPARE(login(loginBody("legacy", clientHash("legacy", "other")))
                     .json().value("status").toObject().value("error_code").toInt(),
                 1);
    }

    void failedLoginsLockTheLoginForAWhile()
    {
        const QByteArray good = loginBody("limited", clientHash("limited", "pw"));
        const QByteArray bad = loginBody("limited", clientHash("limited", "bad"));
        // Three failures reach numberLoginFault=3. The right password is then answered with the
        // same wrong-login text and no session is kept.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(login(bad).json().value("status").toObject().value("error_code").toInt(), 1);
        const Answer locked = login(good);
        QCOMPARE(locked.json().value("status").toObject().value("error_message").toString(),
                 AccessManager::wrongLoginText());
        QCOMPARE(m_store->sessionCount(), 0);
        // Another login name is not affected.
        QCOMPARE(login(loginBody("reset", clientHash("reset", "pw"))).json().value("status").toObject().value("error_code").toInt(),
                 0);
    }

    void successClearsTheFailureCount()
    {
        const QByteArray good = loginBody("reset", clientHash("reset", "pw"));
        const QByteArray bad = loginBody("reset", clientHash("reset", "bad"));
        // Each round makes two failures, one below the limit of 3, and then a success that resets
        // the count to 0. Without the reset, the six failures over three rounds would lock the
        // login.
        for (int round = 0; round < 3; ++round) {
            m_store->aboutToQuit();
            QCOMPARE(login(bad).json().value("status").toObject().value("error_code").toInt(), 1);
            QCOMPARE(login(bad).json().value("status").toObject().value("error_code").toInt(), 1);
            QCOMPARE(login(good).json().value("status").toObject().value("error_code").toInt(), 0);
            QCOMPARE(LoginFaultLimiter::instance().failures(QStringLiteral("reset")), 0);
        }
    }

    void unknownLoginCostsADerivationLikeAWrongPassword()
    {
        // A login that does not exist and a wrong password each raise the derivation count by
        // exactly one.
        const qint64 before = PasswordHash::derivationCount();
        login(loginBody("nobody", clientHash("nobody", "x")));
        QCOMPARE(PasswordHash::derivationCount(), before + 1);
        login(loginBody("ivanov", clientHash("ivanov", "guess")));
        QCOMPARE(PasswordHash::derivationCount(), before + 2);
    }

    void busyDerivationsAreNoFailedAttempts_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::newRow("right password") << "ivanov" << "secret";
        QTest::newRow("wrong password") << "ivanov" << "guess";
        QTest::newRow("unknown login") << "nobody" << "x";
    }

    void busyDerivationsAreNoFailedAttempts()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        // Every slot is held and the wait is set to 0, so each login finds the gate busy at once
        // instead of waiting for a slot.
        auto held = holdAllDerivationSlots(m_serverData->derivationGate());
        for (const auto &slot : held)
            QVERIFY(slot->isHeld());
        m_serverData->derivationGate()->setWaitMs(0);
        // More attempts than the limit allows failures: none of them counts,
        // and each answers the same busy text, whatever the password.
        for (int attempt = 0; attempt < 5; ++attempt) {
            // Five attempts exceed the limit of 3, yet the failure count stays at 0 and the login
            // is not locked. Each busy answer also asks the client to close the connection.
            const Answer answer = loginAside(loginBody(user, clientHash(user, password))).result();
            QCOMPARE(answer.status, 200);
            QCOMPARE(status(answer).value(QStringLiteral("error_code")).toInt(), 1);
            QCOMPARE(status(answer).value(QStringLiteral("error_message")).toString(),
                     QStringLiteral("Сервер занят. Повторите попытку позже."));
            QVERIFY(answer.header("auth-token").isEmpty());
            QCOMPARE(answer.header("connection"), QByteArray("close"));
            QCOMPARE(LoginFaultLimiter::instance().failures(user), 0);
        }
        QCOMPARE(m_store->sessionCount(), 0);
        QVERIFY(!LoginFaultLimiter::instance().isLocked(user, 3));

        // Once slots are free again, the right password logs in.
        held.clear();
        const Answer answer = login(loginBody("ivanov", clientHash("ivanov", "secret")));
        QCOMPARE(status(answer).value(QStringLiteral("error_code")).toInt(), 0);
    }

    void loginWaitsForASlotWithoutHoldingAConnection()
    {
        // The waiting login is counted by the gate while the number of database connections stays
        // unchanged, both during the wait and after it.
        const int connections = m_fixture->manager.connectDbCount();
        auto held = holdAllDerivationSlots(m_serverData->derivationGate());
        BackgroundCall<Answer> waiting = loginAside(loginBody("ivanov", clientHash("ivanov", "secret")));
        // This keeps polling until the background login has reached the gate.
        QTRY_COMPARE(m_serverData->derivationGate()->waiting(), 1);
        QCOMPARE(m_fixture->manager.connectDbCount(), connections);
        held.clear();
        const Answer answer = waiting.result();
        QCOMPARE(status(answer).value(QStringLiteral("error_code")).toInt(), 0);
        QCOMPARE(answer.json().value(QStringLiteral("data")).toObject().value(QStringLiteral("usr_login")).toString(),
                 QStringLiteral("ivanov"));
        QCOMPARE(m_fixture->manager.connectDbCount(), connections);
    }

    void limiterReservesAttemptsBeforeTheCheck()
    {
        // This is a private limiter rather than the shared instance, driven with explicit times in
        // milliseconds.
        LoginFaultLimiter limiter;
        const QString name = QStringLiteral("x");
        const qint64 t = 1000;
        // Three attempts may be checked at once, not a fourth, however
        // none of them has failed yet.
        QVERIFY(limiter.reserve(name, 3, t));
        QVERIFY(limiter.reserve(name, 3, t));
        QVERIFY(limiter.reserve(name, 3, t));
        QVERIFY(!limiter.reserve(name, 3, t));
        // A check the database broke off frees its place, counting nothing.
        limiter.finish(name, LoginFaultLimiter::Outcome::Aborted, 3, t);
        QCOMPARE(limiter.failures(name), 0);
        QVERIFY(limiter.reserve(name, 3, t));
        // One reservation is still held from before the abort and two more come from the new
        // reservation, so three Failure results reach the limit; the third one logs the warning
        // and starts the lock.
        limiter.finish(name, LoginFaultLimiter::Outcome::Failure, 3, t);
        limiter.finish(name, LoginFaultLimiter::Outcome::Failure, 3, t);
        // In the expected warning the login appears only as eight hex digits, never in clear.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                               "^AccessManager: login [0-9a-f]{8} locked out for 60 s after 3 failed attempts$")));
        limiter.finish(name, LoginFaultLimiter::Outcome::Failure, 3, t);
        QVERIFY(limiter.isLocked(name, 3, t));
        // One millisecond before kLockMs has passed, reserve is still refused.
        QVERIFY(!limiter.reserve(name, 3, t + LoginFaultLimiter::kLockMs - 1));
        // After the lock one attempt at a time is checked.
        QVERIFY(limiter.reserve(name, 3, t + LoginFaultLimiter::kLockMs));
        // With three failures still recorded after the lock, only one check may be in progress at
        // a time, until a success clears the count.
        QVERIFY(!limiter.reserve(name, 3, t + LoginFaultLimiter::kLockMs));
        limiter.finish(name, LoginFaultLimiter::Outcome::Success, 3, t + LoginFaultLimiter::kLockMs);
        QCOMPARE(limiter.failures(name), 0);
        QVERIFY(limiter.reserve(name, 3, t + LoginFaultLimiter::kLockMs));
    }

    void parallelAttemptsGetNoMoreChecksThanTheLimit()
    {
        LoginFaultLimiter limiter;
        std::atomic<int> reserved{0};
        std::atomic<bool> go{false};
        QList<QThread *> threads;
        for (int i = 0; i < 12; ++i) {
            // Twelve threads spin until go is set, so that their reservations race; exactly 3 may
            // succeed.
            threads << QThread::create([&] {
                while (!go.load()) {
                }
                if (limiter.reserve(QStringLiteral("target"), 3, 1000))
                    ++reserved;
            });
            threads.last()->start();
        }
        go = true;
        for (QThread *thread : qAsConst(threads)) {
            QVERIFY(thread->wait(30000));
            delete thread;
        }
        QCOMPARE(reserved.load(), 3);
    }

    void limiterTableStaysSmall()
    {
        LoginFaultLimiter limiter;
        // Each name is 200 characters long, and the times rise by 1 ms per name. After kMaxEntries
        // + 500 failures, the table is capped at kMaxEntries, name 0 (the oldest) is gone, and the
        // newest name still holds its one failure.
        const QString padding(200, QLatin1Char('n'));
        for (int i = 0; i < LoginFaultLimiter::kMaxEntries + 500; ++i)
            limiter.recordFailure(padding + QString::number(i), 1000 + i);
        QCOMPARE(limiter.size(), LoginFaultLimiter::kMaxEntries);
        // The names that gave way were the oldest.
        QCOMPARE(limiter.failures(padding + QString::number(0)), 0);
        QCOMPARE(limiter.failures(padding + QString::number(LoginFaultLimiter::kMaxEntries + 499)), 1);
        // Entries without a failure for the retention time go at the next check.
        QVERIFY(limiter.reserve(QStringLiteral("late"), 3, 1000 + LoginFaultLimiter::kMaxEntries + 500 + LoginFaultLimiter::kRetainMs));
        QCOMPARE(limiter.size(), 1);
    }

    void lockLastsSixtySecondsAfterTheLastFailure()
    {
        LoginFaultLimiter limiter;
        const QString name = QStringLiteral("x");
        // The third failure at 1000 locks until 60999 inclusive; the lock has ended at 61000, so
        // it lasts 60000 ms. With a limit of 5 the same three failures do not lock.
        limiter.recordFailure(name, 1000);
        limiter.recordFailure(name, 1000);
        QVERIFY(!limiter.isLocked(name, 3, 1000));
        limiter.recordFailure(name, 1000);
        QVERIFY(limiter.isLocked(name, 3, 1000));
        QVERIFY(limiter.isLocked(name, 3, 60999));
        QVERIFY(!limiter.isLocked(name, 3, 61000));
        QVERIFY(!limiter.isLocked(name, 5, 1000));
        // The lock is counted from the latest failure, so a failure at 61000 extends it to 120999.
        limiter.recordFailure(name, 61000); // a further failure locks again
        QVERIFY(limiter.isLocked(name, 3, 120999));
        limiter.clear(name);
        QVERIFY(!limiter.isLocked(name, 3, 61000));
    }

    void logoutAnswersWithAndWithoutSession()
    {
        Handle session;
        login(loginBody("petrov", clientHash("petrov", "pw")), {}, &session);
        QCOMPARE(m_store->sessionCount(), 1);
        // Logging out answers the same way whether or not a session is found, and in both cases
        // leaves the store empty.
        for (const bool withSession : {true, false}) {
            auto request = makeRequest("PUT", "/api/logout",
                                       withSession ? QList<QByteArray>{"Cookie: sessionid=" + session.id()}
                                                   : QList<QByteArray>{});
            ResponseCapture capture;
            Handle found = m_store->getSession(*request, capture.response(), false);
            QCOMPARE(found.isNull(), !withSession);
            m_manager->logout(*request, capture.response(), m_serverData, found, m_store);
            const Answer answer = capture.finish();
            QCOMPARE(answer.status, 200);
            QCOMPARE(answer.header("clear-site-data"), QByteArray("\"*\""));
            // The body is compared byte for byte, including an elapsed_time of 0.
            QCOMPARE(answer.body, QByteArray(R"({"data":{},"debug":{"elapsed_time":0},"status":{"error_code":0,)"
                                             R"("error_message":"","error_message_detail":"","total_rows":0}})"));
            QCOMPARE(m_store->sessionCount(), 0);
        }
    }

    void sessionListShowsWhatTheCallerMaySee_data()
    {
        QTest::addColumn<QString>("caller");   // "ivanov" holds module 4, "petrov" does not
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QStringList>("logins"); // of the listed sessions, in answer order
        QTest::addColumn<int>("current");        // how many are marked as the caller's
        QTest::addColumn<int>("total");
        // Sorting ascending puts the anonymous session's empty login first. In descending order,
        // page 1 with two rows per page holds petrov's sessions, so none of ivanov's sessions is
        // marked current, while total_rows still counts all 5.
        QTest::newRow("access control sees all") << "ivanov" << QByteArray("?order[ses_login]=asc")
                                                 << QStringList{"", "ivanov", "ivanov", "petrov", "petrov"} << 1 << 5;
        QTest::newRow("others see their own login") << "petrov" << QByteArray() << QStringList{"petrov", "petrov"}
                                                    << 1 << 2;
        QTest::newRow("order and page") << "ivanov" << QByteArray("?order[ses_login]=desc&per_page=2&page=1")
                                        << QStringList{"petrov", "petrov"} << 0 << 5;
    }

    void sessionListShowsWhatTheCallerMaySee()
    {
        QFETCH(QString, caller);
        QFETCH(QByteArray, query);
        QFETCH(QStringList, logins);
        QFETCH(int, current);
        QFETCH(int, total);
        Handle ivanov1, ivanov2, petrov1, petrov2;
        login(loginBody("ivanov", clientHash("ivanov", "secret")), {}, &ivanov1);
        login(loginBody("ivanov", clientHash("ivanov", "secret")), {}, &ivanov2);
        login(loginBody("petrov", clientHash("petrov", "pw")), {}, &petrov1);
        login(loginBody("petrov", clientHash("petrov", "pw")), {}, &petrov2);
        // This session is added straight to the store, so it has no login.
        Handle anonymous = m_store->addSession("{dddddddd-0000-0000-0000-000000000000}");
        Handle &me = caller == QLatin1String("ivanov") ? ivanov1 : petrov1;

        auto request = makeRequest("GET", "/api/session" + query, {"Cookie: sessionid=" + me.id()});
        ResponseCapture capture;
        m_manager->readSessions(*request, capture.response(), m_serverData, me, m_store);
        const QJsonObject json = capture.finish().json();
        const QJsonObject status = json.value(QStringLiteral("status")).toObject();
        QCOMPARE(status.value(QStringLiteral("error_message")).toString(), QString());
        const QJsonArray data = json.value(QStringLiteral("data")).toArray();
        QStringList listed;
        int marked = 0;
        // Store ids are braced UUIDs; mid(1, 36) strips the braces. Only the caller's own session
        // may show its real id, and every other row must show some other 36-character value.
        const QSet<QString> realIds{QString::fromLatin1(ivanov1.id().mid(1, 36)), QString::fromLatin1(ivanov2.id().mid(1, 36)),
                                    QString::fromLatin1(petrov1.id().mid(1, 36)), QString::fromLatin1(petrov2.id().mid(1, 36)),
                                    QStringLiteral("dddddddd-0000-0000-0000-000000000000")};
        for (const QJsonValue &value : data) {
            const QJsonObject s = value.toObject();
            listed << s.value(QStringLiteral("ses_login")).toString();
            const QString id = s.value(QStringLiteral("ses_id")).toString();
            QCOMPARE(id.size(), 36);
            if (s.value(QStringLiteral("ses_current")).toBool()) {
                ++marked;
                QCOMPARE(id, QString::fromLatin1(me.id().mid(1, 36)));
            } else {
                QVERIFY2(!realIds.contains(id), "another session's id is listed in clear");
            }
            QCOMPARE(s.value(QStringLiteral("ses_finish_reason")).toString(), QString());
        }
        QCOMPARE(listed, logins);
        QCOMPARE(marked, current);
        QCOMPARE(status.value(QStringLiteral("total_rows")).toInt(), total);
    }

    void sessionListRefusesUnknownFields()
    {
        Handle me;
        login(loginBody("ivanov", clientHash("ivanov", "secret")), {}, &me);
        // Ordering by a field the list does not have is refused with error_code 1.
        auto request = makeRequest("GET", "/api/session?order[nope]=asc", {"Cookie: sessionid=" + me.id()});
        ResponseCapture capture;
        m_manager->readSessions(*request, capture.response(), m_serverData, me, m_store);
        const QJsonObject status = capture.finish().json().value(QStringLiteral("status")).toObject();
        QCOMPARE(status.value(QStringLiteral("error_code")).toInt(), 1);
        QVERIFY(!status.value(QStringLiteral("error_message")).toString().isEmpty());
    }

    void sessionRemovalIsRefused()
    {
        Handle me;
        login(loginBody("ivanov", clientHash("ivanov", "secret")), {}, &me);
        // ivanov is not a superuser, so removal is refused and the caller's session stays.
        auto request = makeRequest("DELETE", "/api/session/delete", {}, "{\"arguments\":{}}");
        ResponseCapture capture;
        m_manager->removeSession(*request, capture.response(), m_serverData, me, m_store);
        const QJsonObject status = capture.finish().json().value(QStringLiteral("status")).toObject();
        QCOMPARE(status.value(QStringLiteral("error_message")).toString(),
                 QStringLiteral("Удаление сессий доступно только суперпользователю."));
        QCOMPARE(m_store->sessionCount(), 1);
    }

    void loginWithoutDatabaseAnswers500AndCounts()
    {
        QTemporaryDir dir;
        const QString ini = dir.filePath(QStringLiteral("down.ini"));
        // The ini points at a free port, a random database name and a 2-second timeout, so init
        // fails and the manager is built on a database it cannot reach.
        Axl::Test::writeFile(ini, QStringLiteral("[database]\nLOGIN=x\nPASSWORD=y\nHOSTNAME=127.0.0.1\nPORT=%1\n"
                                                 "DATABASE=down_%2\ndatabase/connectionTimeout=2\n")
                                      .arg(Axl::Test::freeTcpPort())
                                      .arg(QUuid::createUuid().toString(QUuid::Id128))
                                      .toUtf8());
        QSettings settings(ini, QSettings::IniFormat);
        Axl::RestDb::DataBaseManager down(&settings);
        QString error;
        QVERIFY(!down.init(QStringLiteral("axl"), QStringLiteral("1.0.0.18"), error));
        AuthManagerLocal manager(&settings, &down);
        const qint64 before = m_serverData->statistics().errorDbConnectCount;
        auto request = makeRequest("PUT", "/api/login", {}, loginBody("ivanov", clientHash("ivanov", "secret")));
        ResponseCapture capture;
        Handle session = m_store->getSession(*request, capture.response(), true);
        manager.login(*request, capture.response(), m_serverData, session, m_store);
        const Answer answer = capture.finish();
        // The login answers 500 with an empty body, raises errorDbConnectCount by exactly one, and
        // leaves the session without a profile.
        QCOMPARE(answer.status, 500);
        QVERIFY(answer.body.isEmpty());
        QCOMPARE(m_serverData->statistics().errorDbConnectCount, before + 1);
        QVERIFY(!session.profile());
    }
};

QTEST_GUILESS_MAIN(tst_AuthManagerLocal)
#include "tst_authmanagerlocal.moc"
