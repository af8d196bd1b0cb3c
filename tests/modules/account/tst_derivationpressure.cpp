// The password derivation slots of a running axleon-server: logins and the
// account module's password changes wait for the same slots, and a flood of
// logins or password changes from one connection address neither takes
// every waiting place nor keeps the others out. The probe plug-in looks at
// (and holds) the slots through the server data, as every request module
// sees them.
#include "serverprocess.h"

#include "common/testsupport.h"
#include "lib/serverdata/passwordhash.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QtTest>

#include <memory>
#include <vector>

using namespace Axl::Test;
using Axl::Server::PasswordHash;

namespace {

// The exact error_message of the status object when the server turns a request away for lack of a
// waiting place; every busy check below compares against it verbatim.
const QString kBusy = QStringLiteral("Сервер занят. Повторите попытку позже.");
// The failed-login message. Every login of a slowN user ends with it once its derivation
// completes, and so does every login of an unknown name.
const QString kWrongLogin = QStringLiteral("Неправильно указано имя регистрации или пароль пользователя.");
// A stored password form whose check costs this many PBKDF2 rounds: long
// enough for the test to see the slots taken while it runs.
constexpr int kSlowRounds = 1000000;
// The server runs on these cores, so its slow derivations share them.
const QStringList kLauncher{QStringLiteral("taskset"), QStringLiteral("-c"), QStringLiteral("0,1")};

// The client-side hash of a login and password as Latin-1 text. It is the form that usr_hash
// carries in a request body and that PasswordHash::makeStored takes in initTestCase.
QString hashOf(const QString &login, const QString &password)
{
    return QString::fromLatin1(clientHash(login, password));
}

// A well-formed stored form with a key no password gives.
QString slowStoredForm()
{
    // Fields joined by '$': scheme, round count, a base64 salt of sixteen bytes and a base64 key
    // of thirty-two 'k' bytes. Every slowN user gets this same string, so each of their logins
    // holds a slot for all kSlowRounds rounds and then fails.
    return QStringLiteral("pbkdf2-sha256$%1$%2$%3")
        .arg(kSlowRounds)
        .arg(QString::fromLatin1(QByteArray("saltsaltsaltsalt").toBase64()),
             QString::fromLatin1(QByteArray(32, 'k').toBase64()));
}

// Builds the compact {"arguments": {...}} body that the user endpoint takes for both a change
// (PUT) and a creation (POST). usr_hash is the client hash of the new password, so the server must
// derive a stored form from it, and that derivation is what takes a slot.
QByteArray changeBody(const QString &login, const QString &password)
{
    const QJsonObject user{{QStringLiteral("usr_login"), login},
                           {QStringLiteral("usr_last_name"), QStringLiteral("Петров")},
                           {QStringLiteral("usr_first_name"), QStringLiteral("Пётр")},
                           {QStringLiteral("usr_hash"), hashOf(login, password)}};
    return QJsonDocument(QJsonObject{{QStringLiteral("arguments"), user}}).toJson(QJsonDocument::Compact);
}

// One request on a connection of its own from a given loopback address,
// answered while the test's event loop runs.
class Exchange
{
public:
    // Binds the socket to `from` before connecting, so the server sees that connection address.
    // The request is written at once and nothing waits for it. A failed QVERIFY returns from the
    // constructor early and leaves an exchange that never answers.
    Exchange(quint16 port, const QString &from, const QByteArray &method, const QByteArray &path,
             const QByteArray &body, const QByteArray &token = QByteArray(),
             const QByteArray &forwardedFor = QByteArray())
    {
        QVERIFY(m_client.socket()->bind(QHostAddress(from)));
        QVERIFY(m_client.connectTo(port));
        // The request is written by hand. Content-Length is always sent, and is zero for an empty
        // body, so the server never waits for more bytes.
        QByteArray request = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        if (!token.isEmpty())
            request += "Auth-Token: " + token + "\r\n";
        // The forwarded header is sent only when given. The flood tests use it to show that a
        // claimed address does not change which address the gate counts.
        if (!forwardedFor.isEmpty())
            request += "X-Forwarded-For: " + forwardedFor + "\r\n";
        request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        m_client.send(request);
    }

    // Polls with a zero time-out, so it never blocks. Once a response has arrived it stays true
    // without touching the socket again. It only turns true while the caller runs the event loop,
    // as waitUntil and the QTRY macros do.
    bool answered()
    {
        if (!m_answered)
            m_answered = m_client.waitForResponse(m_response, 0);
        return m_answered;
    }
    const HttpTestResponse &response() const { return m_response; }
    // An empty object when the body is not a JSON object, so error() then gives an empty string.
    QJsonObject envelope() const { return QJsonDocument::fromJson(m_response.body).object(); }
    QString error() const
    {
        // status.error_message of the envelope. An empty result is what the tests take as success.
        return envelope().value(QStringLiteral("status")).toObject().value(QStringLiteral("error_message")).toString();
    }
    HttpTestClient &client() { return m_client; }

private:
    HttpTestClient m_client;
    HttpTestResponse m_response;
    bool m_answered = false;
};

using Exchanges = std::vector<std::unique_ptr<Exchange>>;

// Calls answered() on every exchange on each pass, so counting also advances every pending
// exchange, not only the ones it counts.
int answeredCount(Exchanges &exchanges)
{
    int count = 0;
    for (auto &exchange : exchanges)
        count += exchange->answered() ? 1 : 0;
    return count;
}

bool allAnswered(Exchanges &exchanges)
{
    return answeredCount(exchanges) == int(exchanges.size());
}

} // namespace

class TstDerivationPressure : public QObject
{
    Q_OBJECT

private:
    // One scratch database for the whole test case, filled once in initTestCase. Each test
    // function changes only passwords and adds fresh users.
    std::unique_ptr<ScratchDatabase> m_db;
    // Rebuilt by startServer at the start of each test function and stopped in cleanup.
    std::unique_ptr<ServerProcess> m_server;
    // The admin session used for the probe requests and for the first test's password change.
    QByteArray m_token; // admin's

    // hashIterations becomes the round count of every stored form the server writes. pinned starts
    // the server under kLauncher. The result is false when the process does not start or the admin
    // login yields no token.
    bool startServer(int hashIterations, bool pinned)
    {
        m_server = std::make_unique<ServerProcess>();
        ServerOptions options;
        options.databaseGroup = m_db->iniGroup();
        // Only the account module and the probe plug-in are loaded.
        options.withModule = false;
        options.moduleFiles = QStringList{QStringLiteral(AXL_ACCOUNTMODULE_FILE), QStringLiteral(AXL_GATEPROBE_FILE)};
        // numberLoginFault=3 is the failed-attempt allowance that the last test's one-at-a-time
        // logins rely on.
        options.sessionsGroup =
            QStringLiteral("[sessions]\nexpirationTime=3600000\nnumberLoginFault=3\nhashIterations=%1\n")
                .arg(hashIterations);
        // One hundred request threads, well above the 64 users any test can put in flight at once.
        options.listenerKeys = QStringLiteral("maxThreads=100\n");
        // This libpq variable makes the server's database connections skip GSS encryption
        // negotiation.
        options.environment.insert(QStringLiteral("PGGSSENCMODE"), QStringLiteral("disable"));
        if (pinned)
            options.launcher = kLauncher;
        if (!m_server->start(options))
            return false;
        m_token = login(QStringLiteral("admin"), QStringLiteral("adminpw"));
        return !m_token.isEmpty();
    }

    // A blocking login that waits up to sixty seconds. It returns an empty token on time-out or on
    // failure, and callers check for that.
    QByteArray login(const QString &user, const QString &password, const QString &from = QStringLiteral("127.0.0.1"),
                     const QByteArray &forwardedFor = QByteArray())
    {
        Exchange exchange(m_server->port(), from, "PUT", "/api/login", loginBody(user, password), QByteArray(),
                          forwardedFor);
        if (!waitUntil([&] { return exchange.answered(); }, 60000))
            return QByteArray();
        return exchange.response().header("Auth-Token");
    }

    // The probe's view of the slots.
    QJsonObject gate(const QByteArray &method = "GET", const QByteArray &path = "/state")
    {
        // A GET carries no body; other methods send an empty arguments object. A failed probe
        // request gives an empty "data" object.
        const QByteArray body = method == "GET" ? QByteArray() : QByteArray(R"({"arguments":{}})");
        const HttpTestResponse response =
            httpRequest(m_server->port(), method, "/api/gateprobe" + path, {{"Auth-Token", m_token}}, body);
        return QJsonDocument::fromJson(response.body).object().value(QStringLiteral("data")).toObject();
    }
    // Gives -1 for a missing key, so a failed probe request is never mistaken for a real zero.
    int gateValue(const char *name) { return gate().value(QLatin1String(name)).toInt(-1); }
    int waitingFrom(const QString &address)
    {
        // waiting_by maps each connection address to the number of its requests now waiting. An
        // address that has none gives -1.
        return gate().value(QStringLiteral("waiting_by")).toObject().value(address).toInt(-1);
    }

    QString storedHash(const QString &login)
    {
        // Reads over its own connection named "check". The result is empty when the login has no
        // row.
        QSqlQuery query(m_db->open(QStringLiteral("check")));
        query.exec(QStringLiteral("select usr_hash from axl.users where usr_login = '%1'").arg(login));
        return query.next() ? query.value(0).toString() : QString();
    }

    bool addUser(const QString &login, const QString &stored)
    {
        return m_db->exec(QStringLiteral("insert into axl.users (usr_login, usr_last_name, usr_first_name, usr_hash) "
                                         "values ('%1', 'Тестов', 'Тест', '%2')")
                              .arg(login, stored));
    }

private slots:
    // The admin and ivanov users get one-round stored forms, so their logins cost almost nothing.
    // Each of the 64 slowN users gets the slow form, and each targetN user gets the old password.
    // 64 is the upper bound the tests accept for the slot count.
    void initTestCase()
    {
        AXL_REQUIRE_DATABASE();
        m_db = std::make_unique<ScratchDatabase>(QStringLiteral("derivationgate"));
        QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
        const auto fast = [](const QString &login, const QString &password) {
            return PasswordHash::makeStored(hashOf(login, password), 1, QByteArray("0123456789abcdef"));
        };
        QVERIFY2(addUser(QStringLiteral("admin"), fast(QStringLiteral("admin"), QStringLiteral("adminpw"))),
                 qPrintable(m_db->error()));
        QVERIFY(m_db->exec(QStringLiteral("insert into axl.user_rights (usr_login, pmd_id) values ('admin', 4)")));
        QVERIFY(addUser(QStringLiteral("ivanov"), fast(QStringLiteral("ivanov"), QStringLiteral("secret"))));
        for (int i = 0; i < 64; ++i) {
            QVERIFY(addUser(QStringLiteral("slow%1").arg(i), slowStoredForm()));
            QVERIFY(addUser(QStringLiteral("target%1").arg(i), fast(QStringLiteral("target%1").arg(i), QStringLiteral("old"))));
        }
    }

    // stop() gives the server's exit status, and zero is expected. The reset makes the next
    // startServer build a fresh process.
    void cleanup()
    {
        if (m_server)
            QCOMPARE(m_server->stop(), 0);
        m_server.reset();
    }

    // hashIterations is 1, so the password change derives quickly once it gets a slot. Only the
    // logins of the slow users are slow. Both run on the two pinned cores.
    void loginsHoldingEverySlotMakeAPasswordChangeWait()
    {
        QVERIFY(startServer(1, true));
        const int slotCount = gateValue("slots");
        QVERIFY(slotCount > 0 && slotCount <= 64);

        // Starts one slow login per slot, all at once from the same address. Each holds its slot
        // for the full slow derivation.
        Exchanges logins;
        for (int i = 0; i < slotCount; ++i)
            logins.push_back(std::make_unique<Exchange>(m_server->port(), QStringLiteral("127.0.0.1"), "PUT",
                                                        "/api/login", loginBody(QStringLiteral("slow%1").arg(i), "x")));
        // Waits until the probe sees every slot running before the change is sent, so the change
        // finds no free slot.
        QTRY_COMPARE_WITH_TIMEOUT(gateValue("running"), slotCount, 60000);

        const QString before = storedHash(QStringLiteral("target0"));
        // The change comes from a second address, so it does not count against the logins'
        // address.
        Exchange change(m_server->port(), QStringLiteral("127.0.0.2"), "PUT", "/api/usr/user",
                        changeBody(QStringLiteral("target0"), QStringLiteral("new")), m_token);
        // A count of one waiting, together with no answer, shows that the change is queued and not
        // refused.
        QTRY_COMPARE_WITH_TIMEOUT(gateValue("waiting"), 1, 60000);
        QVERIFY(!change.answered());

        // 120 seconds, because each slow derivation runs a million rounds and they all share two
        // cores.
        QVERIFY(waitUntil([&] { return allAnswered(logins) && change.answered(); }, 120000));
        for (auto &exchange : logins)
            QCOMPARE(exchange->error(), kWrongLogin);
        QCOMPARE(change.error(), QString());
        const QString after = storedHash(QStringLiteral("target0"));
        // The new form carries the server's round count of 1. For example it begins
        // "pbkdf2-sha256$1$" followed by the salt and the key.
        QVERIFY(after != before && after.startsWith(QLatin1String("pbkdf2-sha256$1$")));
    }

    void passwordChangesHoldingEverySlotMakeALoginWait()
    {
        // The reverse of the first test: every stored form the server writes now costs
        // kSlowRounds, so each password change holds its slot. The admin logins stay fast, because
        // the admin's existing form has one round.
        QVERIFY(startServer(kSlowRounds, true));
        const int slotCount = gateValue("slots");
        QVERIFY(slotCount > 0 && slotCount <= 64);

        // One session a change, so no two are the same request of one session.
        Exchanges changes;
        for (int i = 0; i < slotCount; ++i) {
            const QByteArray token = login(QStringLiteral("admin"), QStringLiteral("adminpw"));
            QVERIFY(!token.isEmpty());
            // Each change targets a distinct targetN user under its own session, from one address.
            changes.push_back(std::make_unique<Exchange>(m_server->port(), QStringLiteral("127.0.0.2"), "PUT",
                                                         "/api/usr/user",
                                                         changeBody(QStringLiteral("target%1").arg(i), "new"), token));
        }
        QTRY_COMPARE_WITH_TIMEOUT(gateValue("running"), slotCount, 60000);

        // ivanov's stored form is fast, yet the login must still wait, because every slot is held
        // by a change.
        Exchange login(m_server->port(), QStringLiteral("127.0.0.3"), "PUT", "/api/login",
                       loginBody(QStringLiteral("ivanov"), QStringLiteral("secret")));
        QTRY_COMPARE_WITH_TIMEOUT(gateValue("waiting"), 1, 60000);
        QVERIFY(!login.answered());

        // The changes run slow derivations, so the wait runs up to 120 seconds before the queued
        // login completes.
        QVERIFY(waitUntil([&] { return allAnswered(changes) && login.answered(); }, 120000));
        for (auto &exchange : changes)
            QCOMPARE(exchange->error(), QString());
        QCOMPARE(login.error(), QString());
        // A token in the answer shows that the queued login really signed in.
        QVERIFY(!login.response().header("Auth-Token").isEmpty());
    }

    void passwordFloodFromOneAddressTakesHalfThePlaces()
    {
        // Unpinned and with one round. The probe's hold keeps every slot taken instead, so the
        // waiting places fill without any timing race.
        QVERIFY(startServer(1, false));
        // Integer division. For example, seven places give three, and a single place gives zero,
        // which fails the check below.
        const int half = gateValue("places") / 2;
        QVERIFY(half > 0);

        // Sessions of one connection address, each logged in claiming
        // another forwarded address, as a proxy in front of a flood would
        // pass it on.
        const int extra = 3;
        // Gives a distinct forwarded address per index, numbered from 1.
        const auto forwarded = [](int i) { return "127.1.0." + QByteArray::number(i + 1); };
        QList<QByteArray> tokens;
        // half + extra sessions, all from the first address, each claiming its own forwarded
        // address.
        for (int i = 0; i < half + extra; ++i) {
            tokens << login(QStringLiteral("admin"), QStringLiteral("adminpw"), QStringLiteral("127.0.0.1"),
                            forwarded(i));
            QVERIFY(!tokens.last().isEmpty());
        }
        // Taken from a second address before the hold, so this login needs no waiting place.
        const QByteArray otherToken = login(QStringLiteral("admin"), QStringLiteral("adminpw"),
                                            QStringLiteral("127.0.0.2"));
        QVERIFY(!otherToken.isEmpty());
        const int slotCount = gateValue("slots");
        // The hold must take every slot; from here on each derivation waits or is refused.
        QCOMPARE(gate("PUT", "/hold").value(QStringLiteral("held")).toInt(), slotCount);

        // Password changes and user creations in turn: half the places
        // wait, the rest is answered busy at once.
        Exchanges flood;
        // Even indexes change targetN and odd ones create freshN; both need a derivation. Each
        // request goes from the first address with its own session and forwarded address.
        for (int i = 0; i < half + extra; ++i) {
            const bool create = i % 2 == 1;
            const QString login = QStringLiteral("%1%2").arg(create ? "fresh" : "target").arg(i);
            flood.push_back(std::make_unique<Exchange>(m_server->port(), QStringLiteral("127.0.0.1"),
                                                       create ? "POST" : "PUT", "/api/usr/user",
                                                       changeBody(login, QStringLiteral("new")), tokens.at(i),
                                                       forwarded(i)));
        }
        // The sum reaches half + extra once every flood request has reached the gate, whether it
        // waits or is refused.
        QTRY_COMPARE_WITH_TIMEOUT(gateValue("waiting") + gateValue("refused"), half + extra, 60000);
        // Exactly the requests past half are refused. For example, with half 3 the three requests
        // after the first three are refused.
        QCOMPARE(gateValue("refused"), extra);
        // The waiting places go to the first address up to half, and no further, even though each
        // request claims another forwarded address.
        QCOMPARE(waitingFrom(QStringLiteral("127.0.0.1")), half);
        // The refused requests are answered at once; the waiting ones stay open until release.
        QVERIFY(waitUntil([&] { return answeredCount(flood) == extra; }, 60000));
        for (auto &exchange : flood) {
            if (exchange->answered())
                QCOMPARE(exchange->error(), kBusy);
        }

        // Another connection address still finds a place.
        Exchange other(m_server->port(), QStringLiteral("127.0.0.2"), "PUT", "/api/usr/user",
                       changeBody(QStringLiteral("target63"), QStringLiteral("new")), otherToken);
        // The second address finds a place although the first address holds half of them.
        QTRY_COMPARE_WITH_TIMEOUT(waitingFrom(QStringLiteral("127.0.0.2")), 1, 60000);

        // Release frees as many slots as the hold took, so the waiting derivations run.
        QCOMPARE(gate("PUT", "/release").value(QStringLiteral("released")).toInt(), slotCount);
        QVERIFY(waitUntil([&] { return allAnswered(flood) && other.answered(); }, 60000));
        QCOMPARE(other.error(), QString());
        int done = 0;
        for (auto &exchange : flood)
            done += exchange->error().isEmpty() ? 1 : 0;
        // The waiting changes and creations succeed; the extra ones carry kBusy.
        QCOMPARE(done, half);
        // The probe counts no wait that ran out its time.
        QCOMPARE(gateValue("timed_out"), 0);
    }

    void loginFloodFromOneAddressTakesHalfThePlacesAndOthersGetIn()
    {
        // The hold comes first here, so no flood login ever gets a slot before release.
        QVERIFY(startServer(1, false));
        const int slotCount = gateValue("slots");
        QCOMPARE(gate("PUT", "/hold").value(QStringLiteral("held")).toInt(), slotCount);
        const int half = gateValue("places") / 2;
        QVERIFY(half > 0);

        // Keep-alive logins of unknown names from one address: half the
        // places wait, the rest is refused at once and let go. Each claims
        // another forwarded address, which does not earn it a place.
        const int extra = 3;
        Exchanges flood;
        // Each login names an unknown ghostN user and claims its own forwarded address, all over
        // the same connection address.
        for (int i = 0; i < half + extra; ++i)
            flood.push_back(std::make_unique<Exchange>(m_server->port(), QStringLiteral("127.0.0.1"), "PUT",
                                                       "/api/login", loginBody(QStringLiteral("ghost%1").arg(i), "x"),
                                                       QByteArray(), "127.1.0." + QByteArray::number(i + 1)));
        // The first answers are the refused ones. They arrive while the waiting logins stay open.
        QVERIFY(waitUntil([&] { return answeredCount(flood) == extra; }, 60000));
        QCOMPARE(gateValue("refused"), extra);
        // The waiting count from that address settles at half.
        QTRY_COMPARE_WITH_TIMEOUT(waitingFrom(QStringLiteral("127.0.0.1")), half, 60000);
        // Checked again after the waiting count settled, to show that no waiting login was
        // answered meanwhile.
        QCOMPARE(answeredCount(flood), extra);

        // More from that address, of a real user with the right password:
        // busy each time, and none of them counts as a failed attempt. They
        // go one after another: the failed-login limiter checks no more of
        // one name at once than the attempts it still allows (three here)
        // and answers the rest "wrong login" before the gate sees them.
        // More attempts than that allowance, one at a time, also show that
        // a busy answer leaves the allowance whole.
        const int again = 5;
        // Each is sent only after the previous one is answered, as the comment above explains.
        Exchanges refused;
        for (int i = 0; i < again; ++i) {
            refused.push_back(std::make_unique<Exchange>(m_server->port(), QStringLiteral("127.0.0.1"), "PUT",
                                                         "/api/login",
                                                         loginBody(QStringLiteral("ivanov"), QStringLiteral("secret"))));
            QVERIFY(waitUntil([&] { return refused.back()->answered(); }, 60000));
            QCOMPARE(refused.back()->error(), kBusy);
            // The refused count grows by one each time. For example, with extra 3 the first pass
            // expects 4.
            QCOMPARE(gateValue("refused"), extra + i + 1);
        }
        // Every answered exchange from both lists is a busy refusal. It carries status 200 with
        // the error in the envelope and a close header, and the server then closes the kept-alive
        // connection.
        for (Exchanges *answered : {&flood, &refused}) {
            for (auto &exchange : *answered) {
                if (!exchange->answered())
                    continue;
                QCOMPARE(exchange->response().status, 200);
                QCOMPARE(exchange->error(), kBusy);
                QCOMPARE(exchange->response().header("Connection"), QByteArray("close"));
                QVERIFY(exchange->client().waitForClosed(30000));
            }
        }

        // Another address still finds a place.
        Exchange other(m_server->port(), QStringLiteral("127.0.0.2"), "PUT", "/api/login",
                       loginBody(QStringLiteral("ivanov"), QStringLiteral("secret")));
        // The second address still gets a waiting place while the first holds half.
        QTRY_COMPARE_WITH_TIMEOUT(waitingFrom(QStringLiteral("127.0.0.2")), 1, 60000);
        // half from the flood plus the one from the second address.
        QCOMPARE(gateValue("waiting"), half + 1);

        // Release lets the waiting ghost logins and the second address's login derive.
        QCOMPARE(gate("PUT", "/release").value(QStringLiteral("released")).toInt(), slotCount);
        QVERIFY(waitUntil([&] { return allAnswered(flood) && other.answered(); }, 60000));
        QCOMPARE(other.error(), QString());
        QVERIFY(!other.response().header("Auth-Token").isEmpty());
        // Exactly the waiting ghost logins end "wrong login"; the refused ones carry kBusy.
        int wrong = 0;
        for (auto &exchange : flood)
            wrong += exchange->error() == kWrongLogin ? 1 : 0;
        QCOMPARE(wrong, half);
        // Nothing waits after every request has been answered.
        QCOMPARE(gateValue("waiting"), 0);
        QCOMPARE(gateValue("timed_out"), 0);
    }
};

// Runs without a GUI, on a core application whose event loop serves the sockets.
QTEST_GUILESS_MAIN(TstDerivationPressure)
#include "tst_derivationpressure.moc"
