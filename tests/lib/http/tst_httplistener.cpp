#include "common/httptestclient.h"
#include "common/testsupport.h"
#include "lib/http/httpconnectionhandlerpool.h"
#include "lib/http/httplistener.h"
#include "lib/http/httprequest.h"
#include "lib/http/httprequesthandler.h"
#include "lib/http/httpresponse.h"
#include "lib/http/settingsgroup.h"

#include <QProcess>
#include <QSemaphore>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

using namespace Axl::Http;
using Axl::Test::HttpTestClient;
using Axl::Test::HttpTestResponse;
using Axl::Test::waitUntil;

namespace {

class HelloHandler : public HttpRequestHandler
{
public:
    // "/hold" keeps its handler serving until release() is called.
    QSemaphore entered;
    QSemaphore released;

    void service(HttpRequest &request, HttpResponse &response) override
    {
        if (request.getPath() == "/hold") {
            entered.release();
            released.acquire();
        }
        response.write("hello " + request.getPath(), true);
    }
};

// A listener on an INI file of its own in `dir`.
struct Server
{
    std::unique_ptr<QSettings> settings;
    HelloHandler handler;
    std::unique_ptr<HttpListener> listener;

    Server(const QTemporaryDir &dir, const QByteArray &keys)
    {
        const QString ini = dir.filePath(QStringLiteral("server.ini"));
        Axl::Test::writeFile(ini, "[Listener]\n" + keys);
        settings = std::make_unique<QSettings>(ini, QSettings::IniFormat);
        beginGroupIgnoreCase(*settings, QStringLiteral("listener"));
        listener = std::make_unique<HttpListener>(settings.get(), &handler);
    }
    quint16 port() const { return listener->serverPort(); }
    HttpConnectionHandlerPool *pool() const { return listener->getPool(); }
};

bool askHello(HttpTestClient &client, const QByteArray &path = "/x")
{
    client.send("GET " + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
    HttpTestResponse response;
    return client.waitForResponse(response) && response.status == 200
            && response.body == "hello " + path;
}

} // namespace

class TestHttpListener : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void refusesConnectionsBeyondMaxThreadsWithExact503();
    void idleHandlersAreReleasedDownToMinThreads();
    void idleConnectionsGiveWayToNewOnes();
    void connectionCloseFreesTheHandlerAtOnce();
    void missingPortBindsAFreePort();
    void failedBindIsReportedToCaller();
    void servesHttpsWithPemFilesBesideTheIni();
    void refusesToStartOnUnusableTlsSettings_data();
    void refusesToStartOnUnusableTlsSettings();

private:
    QTemporaryDir m_certDir;
    QByteArray m_certPem;
    QByteArray m_keyPem;
};

void TestHttpListener::initTestCase()
{
    QVERIFY(m_certDir.isValid());
    QProcess openssl;
    openssl.setWorkingDirectory(m_certDir.path());
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                   "/CN=localhost", "-keyout", "key.pem", "-out", "cert.pem"});
    QVERIFY(openssl.waitForFinished(60000));
    QCOMPARE(openssl.exitCode(), 0);
    QFile cert(m_certDir.filePath(QStringLiteral("cert.pem")));
    QFile key(m_certDir.filePath(QStringLiteral("key.pem")));
    QVERIFY(cert.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly));
    m_certPem = cert.readAll();
    m_keyPem = key.readAll();
}

void TestHttpListener::refusesConnectionsBeyondMaxThreadsWithExact503()
{
    QTemporaryDir dir;
    Server server(dir, "host=127.0.0.1\nmaxThreads=1\n");
    QVERIFY(server.listener->isListening());

    HttpTestClient first;
    QVERIFY(first.connectTo(server.port()));
    QVERIFY(askHello(first));
    // Its handler is serving a request now: it cannot be taken over.
    first.send("GET /hold HTTP/1.1\r\nHost: localhost\r\n\r\n");
    QVERIFY(server.handler.entered.tryAcquire(1, 30000));

    HttpTestClient second;
    QVERIFY(second.connectTo(server.port()));
    second.send("GET /x HTTP/1.1\r\nHost: localhost\r\n\r\n");
    QVERIFY(second.waitForClosed());
    QCOMPARE(second.received(), QByteArray("HTTP/1.1 503 too many connections\r\n"
                                           "Connection: close\r\n\r\n"
                                           "Too many connections\r\n"));

    QCOMPARE(server.listener->getAcceptedCount(), qint64(1));
    QCOMPARE(server.listener->getRejectedCount(), qint64(1));
    QCOMPARE(server.pool()->getMaxThreads(), 1);
    QCOMPARE(server.pool()->getBusyCount(), 1);
    QCOMPARE(server.pool()->getFreeCount(), 0);

    // Once the first client leaves, its handler serves the next one.
    server.handler.released.release();
    HttpTestResponse held;
    QVERIFY(first.waitForResponse(held));
    first.socket()->disconnectFromHost();
    QVERIFY(waitUntil([&] { return server.pool()->getFreeCount() == 1; }));
    QCOMPARE(server.pool()->getBusyCount(), 0);
    HttpTestClient third;
    QVERIFY(third.connectTo(server.port()));
    QVERIFY(askHello(third));
    QCOMPARE(server.listener->getAcceptedCount(), qint64(2));
    QCOMPARE(server.listener->getRejectedCount(), qint64(1));
}

void TestHttpListener::idleConnectionsGiveWayToNewOnes()
{
    // Far more idle connections than handlers, with a read time-out that
    // would keep them all for a minute: a new client is still served.
    QTemporaryDir dir;
    Server server(dir, "host=127.0.0.1\nmaxThreads=20\nreadTimeout=60000\n");
    std::vector<std::unique_ptr<HttpTestClient>> idle;
    for (int i = 0; i < 300; ++i) {
        idle.push_back(std::make_unique<HttpTestClient>());
        QVERIFY(idle.back()->connectTo(server.port()));
        if (i % 3 == 0)
            QVERIFY(askHello(*idle.back())); // kept alive between requests
    }
    // One connection keeps a request in service: it is never the one to go.
    HttpTestClient holder;
    QVERIFY(holder.connectTo(server.port()));
    holder.send("GET /hold HTTP/1.1\r\nHost: localhost\r\n\r\n");
    QVERIFY(server.handler.entered.tryAcquire(1, 30000));

    for (int round = 0; round < 5; ++round) {
        HttpTestClient client;
        QVERIFY(client.connectTo(server.port()));
        QVERIFY(askHello(client, "/fresh"));
    }
    QCOMPARE(server.listener->getRejectedCount(), qint64(0));
    QCOMPARE(server.pool()->getMaxThreads(), 20);
    server.handler.released.release();
    HttpTestResponse held;
    QVERIFY(holder.waitForResponse(held));
    QCOMPARE(held.body, QByteArray("hello /hold"));
}

void TestHttpListener::connectionCloseFreesTheHandlerAtOnce()
{
    // Sixty clients that close after each answer, many rounds, on a pool
    // larger than the clients: no request is refused.
    QTemporaryDir dir;
    Server server(dir, "host=127.0.0.1\nmaxThreads=100\n");
    constexpr int kClients = 60;
    constexpr int kRounds = 10;
    int answered = 0;
    int refused = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::unique_ptr<HttpTestClient>> clients;
        for (int i = 0; i < kClients; ++i) {
            clients.push_back(std::make_unique<HttpTestClient>());
            QVERIFY(clients.back()->connectTo(server.port()));
            clients.back()->send("GET /c HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
        }
        for (auto &client : clients) {
            QVERIFY(client->waitForClosed(30000));
            if (client->received().startsWith("HTTP/1.1 200"))
                ++answered;
            else if (client->received().startsWith("HTTP/1.1 503"))
                ++refused;
        }
    }
    QCOMPARE(refused, 0);
    QCOMPARE(answered, kClients * kRounds);
    QCOMPARE(server.listener->getRejectedCount(), qint64(0));
}

void TestHttpListener::idleHandlersAreReleasedDownToMinThreads()
{
    QTemporaryDir dir;
    Server server(dir, "host=127.0.0.1\nminThreads=2\ncleanupInterval=20\n");
    {
        HttpTestClient clients[4];
        for (HttpTestClient &client : clients) {
            QVERIFY(client.connectTo(server.port()));
            QVERIFY(askHello(client));
        }
        QCOMPARE(server.pool()->getBusyCount(), 4);
    }
    QVERIFY(waitUntil([&] { return server.pool()->getBusyCount() == 0; }));
    QVERIFY(waitUntil([&] { return server.pool()->getFreeCount() == 2; }));
    // ... and no further than minThreads.
    QTest::qWait(200);
    QCOMPARE(server.pool()->getFreeCount(), 2);
}

void TestHttpListener::missingPortBindsAFreePort()
{
    QTemporaryDir dir;
    Server server(dir, "host=127.0.0.1\n");
    QVERIFY(server.listener->isListening());
    QVERIFY(server.port() != 0);
    HttpTestClient client;
    QVERIFY(client.connectTo(server.port()));
    QVERIFY(askHello(client));
}

void TestHttpListener::failedBindIsReportedToCaller()
{
    QTcpServer occupant;
    QVERIFY(occupant.listen(QHostAddress::LocalHost));
    QTemporaryDir dir;
    Server server(dir, "host=127.0.0.1\nport=" + QByteArray::number(occupant.serverPort()) + "\n");
    QVERIFY(!server.listener->isListening());
    QVERIFY2(server.listener->startError().contains(QStringLiteral("Cannot bind on port")),
             qPrintable(server.listener->startError()));
    QVERIFY(!server.listener->listen());
}

void TestHttpListener::servesHttpsWithPemFilesBesideTheIni()
{
    QTemporaryDir dir;
    QVERIFY(Axl::Test::writeFile(dir.filePath(QStringLiteral("tls/cert.pem")), m_certPem));
    QVERIFY(Axl::Test::writeFile(dir.filePath(QStringLiteral("tls/key.pem")), m_keyPem));
    // Relative names are found beside the INI file, not in the working folder.
    Server server(dir, "host=127.0.0.1\nsslKeyFile=tls/key.pem\nsslCertFile=tls/cert.pem\n");
    QVERIFY2(server.listener->isListening(), qPrintable(server.listener->startError()));

    HttpTestClient client(true);
    QVERIFY(client.connectTo(server.port()));
    auto *sslSocket = qobject_cast<QSslSocket *>(client.socket());
    QVERIFY(sslSocket->sessionProtocol() >= QSsl::TlsV1_2);
    QVERIFY(askHello(client, "/secure"));
    QVERIFY(askHello(client, "/again"));

    // A plain HTTP request on the TLS port gets no HTTP answer.
    HttpTestClient plain;
    QVERIFY(plain.connectTo(server.port()));
    plain.send("GET /x HTTP/1.1\r\nHost: localhost\r\n\r\n");
    QVERIFY(plain.waitForClosed());
    QVERIFY(!plain.received().contains("hello"));
}

void TestHttpListener::refusesToStartOnUnusableTlsSettings_data()
{
    QTest::addColumn<QByteArray>("keys");
    QTest::addColumn<QString>("reason");

    QTest::newRow("key only") << QByteArray("sslKeyFile=key.pem\n") << "sslCertFile";
    QTest::newRow("certificate only") << QByteArray("sslCertFile=cert.pem\n") << "sslKeyFile";
    QTest::newRow("certificate file missing")
            << QByteArray("sslKeyFile=key.pem\nsslCertFile=nothere.pem\n") << "cannot open sslCertFile";
    QTest::newRow("key file missing")
            << QByteArray("sslKeyFile=nothere.pem\nsslCertFile=cert.pem\n") << "cannot open sslKeyFile";
    QTest::newRow("key file holds the certificate")
            << QByteArray("sslKeyFile=cert.pem\nsslCertFile=cert.pem\n") << "sslKeyFile";
    QTest::newRow("certificate file holds the key")
            << QByteArray("sslKeyFile=key.pem\nsslCertFile=key.pem\n") << "sslCertFile";
}

void TestHttpListener::refusesToStartOnUnusableTlsSettings()
{
    QFETCH(QByteArray, keys);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    QVERIFY(Axl::Test::writeFile(dir.filePath(QStringLiteral("cert.pem")), m_certPem));
    QVERIFY(Axl::Test::writeFile(dir.filePath(QStringLiteral("key.pem")), m_keyPem));
    Server server(dir, "host=127.0.0.1\n" + keys);
    // No fall-back to plain HTTP: nothing listens.
    QVERIFY(!server.listener->isListening());
    QVERIFY2(server.listener->startError().contains(reason),
             qPrintable(server.listener->startError()));
}

QTEST_MAIN(TestHttpListener)
#include "tst_httplistener.moc"
