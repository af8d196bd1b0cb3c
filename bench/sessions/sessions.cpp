// Throughput of the session code of the server.
//
// "auth": the path every module request takes before it reaches a module:
// the session id of the request (cookie), the lookup in the store and
// updateSession (last access, last route, the update signal), from 1, 8 and
// 32 threads over a store of 10 and 10000 logged-in sessions.
//
// "login": complete local logins (session created, password form checked
// against axl.users, rights loaded, reply written to a loopback socket, the
// session removed again as a logout would), per second, from 1 and 8
// threads, with the production iteration count of the salted password form
// and with a small one that shows the cost of everything else.
//
// The cluster is found through AXL_TEST_PGHOST, AXL_TEST_PGPORT,
// AXL_TEST_PGUSER and AXL_BENCH_PGDATABASE (a copy of the schema template).

#include "lib/http/httplistenersettings.h"
#include "lib/http/httprequest.h"
#include "lib/http/httpresponse.h"
#include "lib/restdb/databasemanager.h"
#include "server/accessmanager.h"
#include "server/authmanagerlocal.h"
#include "lib/serverdata/passwordhash.h"
#include "lib/serverdata/securityprofile.h"
#include "lib/serverdata/serverdata.h"
#include "lib/serverdata/useraccount.h"
#include "lib/serverdata/usersessionstore.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QSettings>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

using namespace Axl::Server;
using Axl::Http::HttpRequest;
using Axl::Http::HttpResponse;

namespace {

// Returns the variable as local 8-bit text, or the fallback when it is unset or empty.
QString env(const char *name, const char *fallback)
{
    const QByteArray value = qgetenv(name);
    return value.isEmpty() ? QString::fromLatin1(fallback) : QString::fromLocal8Bit(value);
}

// Drops debug and info messages, so only warnings and worse reach stderr and the tables stay
// readable.
void quietHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

// Parses raw request bytes from an in-memory buffer; the loop calls readFromSocket until the
// request reports complete or abort. The settings object is static and shared by every request.
std::unique_ptr<HttpRequest> makeRequest(const QByteArray &raw)
{
    static const Axl::Http::HttpListenerSettings settings;
    auto request = std::make_unique<HttpRequest>(settings);
    QBuffer buffer;
    buffer.setData(raw);
    buffer.open(QIODevice::ReadOnly);
    while (request->getStatus() != HttpRequest::complete && request->getStatus() != HttpRequest::abort)
        request->readFromSocket(&buffer);
    return request;
}

// Runs `body(threadIndex)` on `threads` threads until `seconds` passed;
// body returns the operations it did in one call. Gives operations/second.
template <typename Body>
double measure(int threads, double seconds, Body body)
{
    // Every worker is created before the timer starts and started after it; each adds its count
    // once after the loop, and the rate divides by the time including the wait for the last calls.
    std::atomic<bool> stop{false};
    std::atomic<qint64> total{0};
    std::vector<std::unique_ptr<QThread>> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back(QThread::create([&, t] {
            qint64 count = 0;
            while (!stop.load(std::memory_order_relaxed))
                count += body(t);
            total += count;
        }));
    }
    QElapsedTimer timer;
    timer.start();
    for (auto &w : workers)
        w->start();
    QThread::msleep(qint64(seconds * 1000));
    stop = true;
    for (auto &w : workers)
        w->wait();
    return double(total) / (double(timer.nsecsElapsed()) / 1e9);
}

// ------------------------------------------------------------ auth path

double authPath(int sessionCount, int threads, double seconds)
{
    // Each configuration gets its own temporary INI and store, so sessions from one row never
    // inflate the next.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("s.ini"));
    QSettings settings(path, QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("sessions"));
    UserSessionStore store(&settings, nullptr);
    QList<QByteArray> ids;
    for (int i = 0; i < sessionCount; ++i) {
        // Session ids are braced UUID strings, the same form the cookie carries below.
        auto session = store.addSession(QUuid::createUuid().toString(QUuid::WithBraces).toLatin1());
        auto *account = new UserAccount(true);
        account->setLogin(QStringLiteral("user%1").arg(i));
        auto *profile = new SecurityProfile;
        profile->setUser(account);
        session.setProfile(profile);
        ids.append(session.id());
    }
    // 64 prepared requests per thread, each naming a random session.
    std::vector<std::vector<std::unique_ptr<HttpRequest>>> requests(static_cast<size_t>(threads));
    for (auto &list : requests)
        for (int i = 0; i < 64; ++i)
            list.push_back(makeRequest("GET /api/ldm/carriage?page=1 HTTP/1.1\r\nHost: h\r\nCookie: language=RU; sessionid="
                                       + ids.at(int(QRandomGenerator::global()->bounded(ids.size()))) + "\r\n\r\n"));
    std::atomic<qint64> refused{0};
    // A call walks its own thread's 64 requests and returns 64; threads share only the store,
    // never a request.
    const double rate = measure(threads, seconds, [&](int t) {
        auto &list = requests[size_t(t)];
        for (auto &request : list) {
            const QByteArray id = store.sessionId(*request);
            const auto session = store.getSessionById(id);
            store.updateSession(session, *request);
            // Every created session has a profile, so a missing one means the lookup did not find
            // it.
            if (!session.profile())
                ++refused;
        }
        return qint64(list.size());
    });
    if (refused)
        std::fprintf(stderr, "auth: %lld lookups failed\n", static_cast<long long>(refused.load()));
    return rate;
}

// ------------------------------------------------------------ logins

struct LoginBench
{
    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<QSettings> sessionSettings;
    std::unique_ptr<Axl::RestDb::DataBaseManager> manager;
    std::unique_ptr<ServerData> serverData;
    std::unique_ptr<UserSessionStore> store;
    std::unique_ptr<AuthManagerLocal> auth;

    bool init(int threads, QString &error)
    {
        const QString path = dir.filePath(QStringLiteral("bench.ini"));
        {
            QSettings ini(path, QSettings::IniFormat);
            ini.beginGroup(QStringLiteral("database"));
            ini.setValue(QStringLiteral("LOGIN"), env("AXL_TEST_PGUSER", "postgres"));
            ini.setValue(QStringLiteral("PASSWORD"), env("AXL_TEST_PGPASSWORD", "trusted"));
            ini.setValue(QStringLiteral("HOSTNAME"), env("AXL_TEST_PGHOST", "127.0.0.1"));
            ini.setValue(QStringLiteral("PORT"), env("AXL_TEST_PGPORT", "5432"));
            ini.setValue(QStringLiteral("DATABASE"), env("AXL_BENCH_PGDATABASE", "axleon_bench"));
            ini.setValue(QStringLiteral("keepDbConnection"), "true");
            // Two more connections than worker threads, e.g. 10 for 8.
            ini.setValue(QStringLiteral("maxConnection"), threads + 2);
            ini.endGroup();
            // Written outside the database group, under sessions, where sessionSettings reads it.
            ini.setValue(QStringLiteral("sessions/numberLoginFault"), 3);
        }
        // Two QSettings on one file: settings sees the whole file, sessionSettings is positioned
        // inside the sessions group for the store.
        settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
        sessionSettings = std::make_unique<QSettings>(path, QSettings::IniFormat);
        sessionSettings->beginGroup(QStringLiteral("sessions"));
        manager = std::make_unique<Axl::RestDb::DataBaseManager>(settings.get());
        manager->setSearchPath(QStringLiteral("axl, pg_temp"));
        if (!manager->init(QStringLiteral("axl"), QStringLiteral("1.0.0.18"), error))
            return false;
        serverData = std::make_unique<ServerData>();
        serverData->init(settings.get());
        // Loading needs the manager's open database; a failure ends init with the error text.
        if (!serverData->loadNsiDataStore(manager->database(), error))
            return false;
        store = std::make_unique<UserSessionStore>(sessionSettings.get(), nullptr);
        auth = std::make_unique<AuthManagerLocal>(settings.get(), manager.get());
        return true;
    }
};

// Hex SHA-256 of the login followed by a fixed suffix; the same value is stored through makeStored
// and sent in the login body, so each login is expected to succeed.
QString clientHash(const QString &login)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(login.toUtf8() + "secret", QCryptographicHash::Sha256).toHex());
}

double logins(LoginBench &bench, int threads, int iterations, double seconds, qint64 &failures)
{
    QSqlDatabase db = bench.manager->database();
    QSqlQuery query(db);
    // Removes users left from earlier rows before inserting, so repeated runs do not collide; the
    // exec results are not checked.
    query.exec(QStringLiteral("delete from axl.users where usr_login like 'bench%'"));
    for (int t = 0; t < threads; ++t) {
        const QString login = QStringLiteral("bench%1").arg(t);
        // One user per thread (bench0, bench1, ...) with a password form at the given iteration
        // count and two rights rows.
        query.prepare(QStringLiteral("insert into axl.users values (:l, 'Бенч', 'Тест', null, :h)"));
        query.bindValue(QStringLiteral(":l"), login);
        query.bindValue(QStringLiteral(":h"), PasswordHash::makeStored(clientHash(login), iterations));
        query.exec();
        query.exec(QStringLiteral("insert into axl.user_rights values ('%1', 1), ('%1', 4)").arg(login));
    }
    std::atomic<qint64> failed{0};
    const double rate = measure(threads, seconds, [&](int t) {
        // Each thread keeps its own loopback pair for the replies.
        thread_local std::unique_ptr<QTcpServer> server;
        thread_local std::unique_ptr<QTcpSocket> client;
        thread_local QTcpSocket *serverSide = nullptr;
        thread_local std::unique_ptr<HttpRequest> request;
        if (!server) {
            server = std::make_unique<QTcpServer>();
            server->listen(QHostAddress::LocalHost, 0);
            client = std::make_unique<QTcpSocket>();
            client->connectToHost(QHostAddress::LocalHost, server->serverPort());
            server->waitForNewConnection(5000);
            serverSide = server->nextPendingConnection();
            client->waitForConnected(5000);
            const QString login = QStringLiteral("bench%1").arg(t);
            // The login request is built once per thread and reused on every call.
            const QByteArray body =
                QStringLiteral(R"({"arguments":{"login":"%1","hash":"%2"}})").arg(login, clientHash(login)).toUtf8();
            request = makeRequest("PUT /api/login HTTP/1.1\r\nHost: h\r\nContent-Length: "
                                  + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        }
        {
            HttpResponse response(serverSide);
            // true asks for a new session, which is removed again after the login so the store
            // size stays constant.
            auto session = bench.store->getSession(*request, response, true);
            bench.auth->login(*request, response, bench.serverData.get(), session, bench.store.get());
            if (!session.profile())
                ++failed;
            bench.store->removeSession(session);
            response.write(QByteArray(), true);
        }
        // Waits up to 100 ms for the reply and drains it, so the client's receive buffer does not
        // grow from call to call.
        client->waitForReadyRead(100);
        client->readAll();
        return qint64(1);
    });
    // Written only after measure has joined every worker.
    failures = failed;
    // Deletes the benchmark users again, so the next row starts clean.
    query.exec(QStringLiteral("delete from axl.users where usr_login like 'bench%'"));
    return rate;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(quietHandler);
    double seconds = 2;
    const QStringList args = app.arguments();
    // indexOf must be above 0, so the program name never counts as the option.
    const int at = args.indexOf(QStringLiteral("--seconds"));
    if (at > 0 && at + 1 < args.size())
        seconds = args.at(at + 1).toDouble();

    std::printf("authorised-request path (sessionId + lookup + updateSession), operations per second\n");
    std::printf("%-10s %8s %14s\n", "sessions", "threads", "ops/s");
    for (int sessions : {10, 10000})
        for (int threads : {1, 8, 32})
            std::printf("%-10d %8d %14.0f\n", sessions, threads, authPath(sessions, threads, seconds));
    std::fflush(stdout);
    // --auth-only ends the program after the auth table, so no database is needed.
    if (args.contains(QStringLiteral("--auth-only")))
        return 0;

    std::printf("\nlocal logins per second (session, password check, rights, reply, removal)\n");
    std::printf("%-12s %8s %12s %9s\n", "iterations", "threads", "logins/s", "failures");
    for (int iterations : {PasswordHash::kDefaultIterations, 1000}) {
        for (int threads : {1, 8}) {
            // Each row gets a new LoginBench, so the pool limit and the store fit that row's
            // thread count.
            LoginBench bench;
            QString error;
            if (!bench.init(threads, error)) {
                std::fprintf(stderr, "login bench: %s\n", qPrintable(error));
                return 1;
            }
            qint64 failures = 0;
            // Login rows run for twice the given seconds.
            const double rate = logins(bench, threads, iterations, seconds * 2, failures);
            std::printf("%-12d %8d %12.1f %9lld\n", iterations, threads, rate, static_cast<long long>(failures));
            std::fflush(stdout);
        }
    }
    return 0;
}
