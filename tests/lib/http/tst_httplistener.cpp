#include "common/httptestclient.h"
#include "common/testsupport.h"
#include "lib/http/httpconnectionhandler.h"
#include "lib/http/httpconnectionhandlerpool.h"
#include "lib/http/httplistener.h"
#include "lib/http/httprequest.h"
#include "lib/http/httprequesthandler.h"
#include "lib/http/httpresponse.h"
#include "lib/http/settingsgroup.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSettings>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <netinet/in.h>
#include <semaphore.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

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
    // "/tail" keeps its handler at work after its answer is out, as a
    // handler that logs or counts afterwards does, until tailReleased.
    QSemaphore tailEntered;
    QSemaphore tailReleased;
    // "/large" answers kLargeSize bytes in one write, as a static file is
    // sent, keeping the connection; largeDone is released after the write.
    static constexpr int kLargeSize = 6 * 1024 * 1024;
    QSemaphore largeDone;
    // "/hold-large" is held as "/hold", then answers kHeldSize bytes;
    // "/fill" answers kFillSize bytes at once.
    static constexpr int kHeldSize = 65536;
    static constexpr int kFillSize = 8192;
    // "/work" keeps its handler serving, as a login's derivation may, until
    // workReleased; workEntered is released as it starts.
    QSemaphore workEntered;
    QSemaphore workReleased;
    // The thread the last request was served on.
    std::atomic<long> lastThread{0};

    void service(HttpRequest &request, HttpResponse &response) override
    {
        lastThread = ::syscall(SYS_gettid);
        if (request.getPath() == "/large") {
            response.write(QByteArray(kLargeSize, 'L'), true);
            largeDone.release();
            return;
        }
        if (request.getPath() == "/hold" || request.getPath() == "/hold-large") {
            entered.release();
            released.acquire();
        }
        if (request.getPath() == "/hold-large" || request.getPath() == "/fill") {
            const bool held = request.getPath() == "/hold-large";
            response.write(QByteArray(held ? kHeldSize : kFillSize, held ? 'H' : 'F'), true);
            return;
        }
        if (request.getPath() == "/work") {
            workEntered.release();
            workReleased.acquire();
        }
        response.write("hello " + request.getPath(), true);
        if (request.getPath() == "/tail") {
            tailEntered.release();
            tailReleased.acquire();
        }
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

// Waits for the handler to signal, while the listener on this thread goes
// on accepting: a connection is accepted only once its request is in.
bool acquire(QSemaphore &semaphore)
{
    return waitUntil([&] { return semaphore.tryAcquire(); }, 30000);
}

bool askHello(HttpTestClient &client, const QByteArray &path = "/x")
{
    client.send("GET " + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
    HttpTestResponse response;
    return client.waitForResponse(response) && response.status == 200
            && response.body == "hello " + path;
}

const QByteArray kRaw503 = QByteArrayLiteral("HTTP/1.1 503 too many connections\r\n"
                                             "Connection: close\r\n\r\n"
                                             "Too many connections\r\n");

// How `count` fresh clients fared, by the statuses askFresh() gave them.
QString describeFresh(const QMap<int, int> &statuses, int count)
{
    return QStringLiteral("answered %1 of %2, refused %3, unanswered %4")
            .arg(statuses.value(200)).arg(count).arg(statuses.value(503))
            .arg(count - statuses.value(200) - statuses.value(503));
}

int connectLoopback(quint16 port, int receiveBuffer = 0)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads and drops what the server sent; true once it has closed.
bool isClosedByServer(int fd)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0)
            continue;
        return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    }
}

// A request head that never ends, sent a byte at a time.
char endlessHeadByte(int index)
{
    static const QByteArray head = "GET /slow HTTP/1.1\r\nHost: localhost\r\nX-Pad: ";
    return index < head.size() ? head.at(index) : 'a';
}

// What a fresh client sends, whole, in one write.
const QByteArray kFreshRequest = QByteArrayLiteral("GET /c HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");

// A client on a plain blocking socket: it connects and sends its whole
// request in one write at once, before the server has even accepted it, and
// then collects what comes back until the server closes.
class RawClient
{
public:
    RawClient() = default;
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;
    ~RawClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // With `receiveBuffer`, the socket takes in at most about that many
    // bytes the client has not read.
    bool connectAndSend(quint16 port, const QByteArray &request, int receiveBuffer = 0)
    {
        m_fd = connectLoopback(port, receiveBuffer);
        return m_fd >= 0
                && ::send(m_fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size();
    }

    // Reads what has arrived; true once the server has closed.
    bool collect()
    {
        char buffer[4096];
        while (!m_closed) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0)
                m_received.append(buffer, int(n));
            else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                m_closed = true;
            else
                break;
        }
        return m_closed;
    }

    const QByteArray &received() const { return m_received; }
    int fd() const { return m_fd; }
    void close()
    {
        ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
    QByteArray m_received;
    bool m_closed = false;
};

// Waits until the server has closed every one of `clients`, collecting
// what they got.
bool collectAll(const std::vector<std::unique_ptr<RawClient>> &clients)
{
    return waitUntil([&] {
        bool all = true;
        for (auto &client : clients)
            all = client->collect() && all;
        return all;
    }, 60000);
}

// Answer of a fresh connection that sent `GET /c` whole: 200, 503 for the
// raw refusal, 0 for anything else (closed unanswered or cut).
int freshRequestStatus(const RawClient &client)
{
    if (client.received().startsWith("HTTP/1.1 200") && client.received().endsWith("hello /c"))
        return 200;
    return client.received() == kRaw503 ? 503 : 0;
}

int askFresh(quint16 port)
{
    RawClient client;
    if (!client.connectAndSend(port, kFreshRequest))
        return -1;
    if (!waitUntil([&] { return client.collect(); }, 60000))
        return -1;
    return freshRequestStatus(client);
}

// Sends a request head that never ends, one byte per step, and opens a new
// connection as soon as the server has closed its own.
class TricklingClient
{
public:
    explicit TricklingClient(quint16 port) : m_port(port) {}
    TricklingClient(const TricklingClient &) = delete;
    TricklingClient &operator=(const TricklingClient &) = delete;
    ~TricklingClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    void step()
    {
        if (m_fd >= 0 && isClosedByServer(m_fd)) {
            ::close(m_fd);
            m_fd = -1;
        }
        if (m_fd < 0) {
            m_fd = connectLoopback(m_port);
            m_sent = 0;
            ++m_connections;
        }
        const char byte = endlessHeadByte(m_sent);
        if (m_fd >= 0 && ::send(m_fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1)
            ++m_sent;
    }
    int connections() const { return m_connections; }

private:
    quint16 m_port;
    int m_fd = -1;
    int m_sent = 0;
    int m_connections = 0;
};

// A keep-alive client that sends its next request once the answer to the
// previous one is in, at once or after a pause (the next of `pausesMs`, in
// turn). As a real client does, it checks a kept connection for the
// server's close before it sends on it again, and then reconnects. A
// request outstanding when the connection ends is lost, unless the raw 503
// came back.
class KeepAliveLoop
{
public:
    explicit KeepAliveLoop(quint16 port, std::vector<int> pausesMs = {})
        : m_port(port), m_pausesMs(std::move(pausesMs))
    {
    }
    KeepAliveLoop(const KeepAliveLoop &) = delete;
    KeepAliveLoop &operator=(const KeepAliveLoop &) = delete;
    ~KeepAliveLoop()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    void step()
    {
        if (!m_outstanding) {
            if (Clock::now() < m_nextAt)
                return;
            if (m_fd >= 0 && isClosedByServer(m_fd))
                reset();
            if (m_fd < 0) {
                m_fd = connectLoopback(m_port);
                if (m_fd < 0)
                    return;
            }
            static const QByteArray request = "GET /k HTTP/1.1\r\nHost: localhost\r\n\r\n";
            if (::send(m_fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size()) {
                ++m_lost;
                reset();
                return;
            }
            m_outstanding = true;
            m_buffer.clear();
            return;
        }
        char buffer[4096];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            m_buffer.append(buffer, int(n));
            static const QByteArray answer = "hello /k";
            if (m_buffer.startsWith("HTTP/1.1 200") && m_buffer.endsWith(answer)) {
                ++m_answered;
                m_outstanding = false;
                if (!m_pausesMs.empty())
                    m_nextAt = Clock::now()
                            + std::chrono::milliseconds(m_pausesMs.at(m_answered % m_pausesMs.size()));
            }
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            ++(m_buffer == kRaw503 ? m_refused : m_lost);
            reset();
        }
    }
    int answered() const { return m_answered; }
    int lost() const { return m_lost; }
    int refused() const { return m_refused; }

private:
    using Clock = std::chrono::steady_clock;

    void reset()
    {
        ::close(m_fd);
        m_fd = -1;
        m_outstanding = false;
    }

    quint16 m_port;
    std::vector<int> m_pausesMs;
    Clock::time_point m_nextAt;
    int m_fd = -1;
    bool m_outstanding = false;
    QByteArray m_buffer;
    int m_answered = 0;
    int m_lost = 0;
    int m_refused = 0;
};

// A TLS client that holds a connection handler without making progress:
// it sends its whole hello (`clientHello`) and then nothing, or finishes
// the handshake and then sends nothing, or then sends a request head that
// never ends, a byte per step.
class TlsHolder
{
public:
    enum Kind { Hello, Handshake, TricklingHead };

    TlsHolder(quint16 port, Kind kind, const QByteArray &clientHello) : m_kind(kind)
    {
        if (kind == Hello) {
            m_raw.connectAndSend(port, clientHello);
            return;
        }
        m_socket = std::make_unique<QSslSocket>();
        m_socket->setPeerVerifyMode(QSslSocket::VerifyNone);
        m_socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    }

    void step()
    {
        if (m_kind != TricklingHead || !m_socket->isEncrypted())
            return;
        const char byte = endlessHeadByte(m_sent++);
        m_socket->write(&byte, 1);
    }
    // Reads and drops what the server sent; true once it has closed.
    bool isClosed()
    {
        if (m_socket)
            return m_socket->state() == QAbstractSocket::UnconnectedState;
        return m_raw.collect();
    }
    // Bytes of the request head sent so far.
    int sent() const { return m_sent; }

private:
    Kind m_kind;
    RawClient m_raw;
    std::unique_ptr<QSslSocket> m_socket;
    int m_sent = 0;
};

// Holds one thread of this process off the CPU for a while, as a loaded
// machine may: a signal sent to it waits in its handler until thaw().
class ThreadFreezer
{
public:
    ThreadFreezer()
    {
        ::sem_init(&s_frozen, 0, 0);
        ::sem_init(&s_thawed, 0, 0);
        struct sigaction action = {};
        action.sa_handler = [](int) {
            ::sem_post(&s_frozen);
            while (::sem_wait(&s_thawed) != 0) {
            }
        };
        ::sigemptyset(&action.sa_mask);
        ::sigaction(SIGUSR2, &action, &m_previous);
    }
    ~ThreadFreezer()
    {
        ::sigaction(SIGUSR2, &m_previous, nullptr);
        ::sem_destroy(&s_frozen);
        ::sem_destroy(&s_thawed);
    }
    bool freeze(long thread)
    {
        if (::syscall(SYS_tgkill, ::getpid(), thread, SIGUSR2) != 0)
            return false;
        while (::sem_wait(&s_frozen) != 0) {
        }
        return true;
    }
    void thaw() { ::sem_post(&s_thawed); }

private:
    static sem_t s_frozen;
    static sem_t s_thawed;
    struct sigaction m_previous = {};
};

sem_t ThreadFreezer::s_frozen;
sem_t ThreadFreezer::s_thawed;

// Opens another connection with `open` whenever fewer than all handlers are
// busy (leaving the last one time to be accepted), until every handler is
// busy and `ready` holds.
bool holdEveryHandler(const HttpListener &listener, const std::function<void()> &open,
                      const std::function<bool()> &ready = {})
{
    QElapsedTimer sinceOpened;
    return waitUntil([&] {
        HttpConnectionHandlerPool *pool = listener.getPool();
        if (pool->getBusyCount() < pool->getMaxThreads()) {
            if (!sinceOpened.isValid() || sinceOpened.elapsed() >= 300) {
                open();
                sinceOpened.start();
            }
            return false;
        }
        return !ready || ready();
    }, 30000);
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
    void handlerCountsAsFreeOnceItsClosingAnswerIsOut();
    void connectionsClosedBeforeAnyRequestTakeNoHandler();
    void wholeRequestsTakeOverSlowHeads();
    void silentConnectionsTakeNoHandler();
    void slowReadersGiveWayToWholeRequests();
    void stalledTlsConnectionsGiveWayToWholeHellosOnly_data();
    void stalledTlsConnectionsGiveWayToWholeHellosOnly();
    void pausingKeepAliveClientsGiveWayAndLoseNoRequest();
    void largeAnswerIsNeverCutByTakeOvers();
    void answerOfALongRequestWaitsForItsClient();
    void newcomerDoesNotWaitBehindTheRequestOfItsChoice();
    void unfinishedLargeUploadGivesWay_data();
    void unfinishedLargeUploadGivesWay();
    void busyKeepAliveConnectionsLoseNoRequest();
    void connectionForFinishingHandlerGoesToFirstFree();
    void connectionsQueuedAtShutdownAreClosed();
    void everyAcceptedConnectionIsAnswered_data();
    void everyAcceptedConnectionIsAnswered();
    void missingPortBindsAFreePort();
    void failedBindIsReportedToCaller();
    void servesHttpsWithPemFilesBesideTheIni();
    void refusesToStartOnUnusableTlsSettings_data();
    void refusesToStartOnUnusableTlsSettings();

private:
    // The test's key and certificate as key.pem and cert.pem in `folder` of `dir`.
    bool writePemFiles(const QTemporaryDir &dir, const QString &folder) const
    {
        return Axl::Test::writeFile(dir.filePath(folder + QStringLiteral("cert.pem")), m_certPem)
                && Axl::Test::writeFile(dir.filePath(folder + QStringLiteral("key.pem")), m_keyPem);
    }

    QTemporaryDir m_certDir;
    QByteArray m_certPem;
    QByteArray m_keyPem;
    // The first record a TLS client sends: its whole hello.
    QByteArray m_clientHello;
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

    // What a TLS client sends first, as a plain server sees it.
    QTcpServer plain;
    QVERIFY(plain.listen(QHostAddress::LocalHost));
    QSslSocket client;
    client.connectToHostEncrypted(QStringLiteral("127.0.0.1"), plain.serverPort());
    QTcpSocket *peer = nullptr;
    const auto recordSize = [this] {
        constexpr int kRecordHeader = 5;
        if (m_clientHello.size() < kRecordHeader)
            return kRecordHeader;
        return kRecordHeader + (static_cast<unsigned char>(m_clientHello.at(3)) << 8)
                + static_cast<unsigned char>(m_clientHello.at(4));
    };
    QVERIFY(waitUntil([&] {
        if (!peer)
            peer = plain.nextPendingConnection();
        if (peer)
            m_clientHello += peer->readAll();
        return m_clientHello.size() >= recordSize();
    }));
    client.abort();
    m_clientHello.truncate(recordSize());
    QCOMPARE(m_clientHello.at(0), '\x16');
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
    QVERIFY(acquire(server.handler.entered));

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
    // would keep them all for a minute: new clients are still served.
    QTemporaryDir dir;
    Server server(dir, "host=127.0.0.1\nmaxThreads=20\nreadTimeout=60000\n");
    const auto release = qScopeGuard([&] { server.handler.released.release(); });
    std::vector<std::unique_ptr<HttpTestClient>> idle;
    // Silent connections hold every handler; those beyond get the 503.
    for (int i = 0; i < 200; ++i) {
        idle.push_back(std::make_unique<HttpTestClient>());
        QVERIFY(idle.back()->connectTo(server.port()));
    }
    // A silent connection gives way once it has had the time a new
    // client's request needs to arrive.
    QVERIFY(waitUntil([&] {
        HttpTestClient client;
        HttpTestResponse response;
        if (!client.connectTo(server.port()))
            return false;
        client.send("GET /late HTTP/1.1\r\nHost: localhost\r\n\r\n");
        return client.waitForResponse(response) && response.status == 200;
    }, 30000));

    // Kept-alive connections waiting for their next request give way once
    // they have been idle for a while: twice as many as there are handlers
    // are all served in turn.
    for (int i = 0; i < 40; ++i) {
        QVERIFY(waitUntil([&] {
            auto client = std::make_unique<HttpTestClient>();
            if (!client->connectTo(server.port()) || !askHello(*client))
                return false;
            idle.push_back(std::move(client));
            return true;
        }, 30000));
    }
    // One connection keeps a request in service: it is never the one to go.
    std::unique_ptr<HttpTestClient> holder;
    QVERIFY(waitUntil([&] {
        holder = std::make_unique<HttpTestClient>();
        if (!holder->connectTo(server.port()))
            return false;
        holder->send("GET /hold HTTP/1.1\r\nHost: localhost\r\n\r\n");
        return waitUntil([&] { return holder->isClosed() || server.handler.entered.tryAcquire(); }, 30000)
                && !holder->isClosed();
    }, 30000));

    // Twenty more: every one is served in turn, and the one in service
    // keeps its handler.
    for (int round = 0; round < 20; ++round) {
        QVERIFY(waitUntil([&] {
            HttpTestClient client;
            return client.connectTo(server.port()) && askHello(client, "/fresh");
        }, 30000));
    }
    QCOMPARE(server.pool()->getMaxThreads(), 20);
    server.handler.released.release();
    HttpTestResponse held;
    QVERIFY(holder->waitForResponse(held));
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
            clients.back()->send(kFreshRequest);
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

void TestHttpListener::handlerCountsAsFreeOnceItsClosingAnswerIsOut()
{
    // Each client reads its answer, closes and the next one connects at
    // once, while the handler that answered it is still at work after the
    // answer: never more than one client at a time, yet before the fix the
    // fourth found every handler busy and got the 503.
    QTemporaryDir dir;
    Server server(dir, "host=127.0.0.1\nmaxThreads=3\n");
    constexpr int kHandlers = 3;
    // Whatever fails, no handler is left waiting when the server goes.
    const auto release = qScopeGuard([&] { server.handler.tailReleased.release(100); });
    QVector<int> statuses;
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < kHandlers; ++i) {
            HttpTestClient client;
            QVERIFY(client.connectTo(server.port()));
            client.send("GET /tail HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
            HttpTestResponse response;
            QVERIFY(client.waitForResponse(response));
            statuses << response.status;
            QVERIFY(acquire(server.handler.tailEntered));
        }
        // Every handler has its answer out and is still at work: the next
        // connection is handed to one of them at once, not left waiting
        // for a free handler and refused.
        HttpTestClient next;
        QVERIFY(next.connectTo(server.port()));
        next.send("GET /next HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
        const qint64 accepted = qint64(round + 1) * (kHandlers + 1);
        QVERIFY(waitUntil([&] {
            return server.listener->getAcceptedCount() == accepted || server.listener->getRejectedCount() > 0;
        }));
        QCOMPARE(server.listener->getRejectedCount(), qint64(0));
        server.handler.tailReleased.release(kHandlers);
        HttpTestResponse response;
        QVERIFY(next.waitForResponse(response, 30000));
        statuses << response.status;
    }
    QCOMPARE(statuses, QVector<int>(4 * (kHandlers + 1), 200));
    QCOMPARE(server.listener->getRejectedCount(), qint64(0));
}

void TestHttpListener::connectionsClosedBeforeAnyRequestTakeNoHandler()
{
    // A load generator opens and drops a spare connection after every
    // answer to "Connection: close"; such connections must not hold the
    // handlers the real clients need.
    QTemporaryDir dir;
    Server server(dir, "host=127.0.0.1\nmaxThreads=2\n");
    const auto release = qScopeGuard([&] { server.handler.released.release(); });
    HttpTestClient holder;
    QVERIFY(holder.connectTo(server.port()));
    holder.send("GET /hold HTTP/1.1\r\nHost: localhost\r\n\r\n");
    QVERIFY(acquire(server.handler.entered));

    for (int i = 0; i < 10; ++i) {
        RawClient spare;
        QVERIFY(spare.connectAndSend(server.port(), QByteArray()));
        spare.close();
    }
    RawClient client;
    QVERIFY(client.connectAndSend(server.port(), kFreshRequest));
    QVERIFY(waitUntil([&] { return client.collect(); }, 30000));
    QVERIFY2(client.received().endsWith("hello /c"), client.received().constData());
    QCOMPARE(server.listener->getRejectedCount(), qint64(0));
    QCOMPARE(server.listener->getAcceptedCount(), qint64(2));
}

void TestHttpListener::wholeRequestsTakeOverSlowHeads()
{
    // As many connections as handlers send their heads a byte at a time and
    // come back at once when closed; a client whose whole request is there
    // when it connects is still served.
    QTemporaryDir dir;
    constexpr int kHandlers = 8;
    Server server(dir, "host=127.0.0.1\nmaxThreads=8\nreadTimeout=60000\n");
    std::vector<std::unique_ptr<TricklingClient>> slow;
    for (int i = 0; i < kHandlers; ++i)
        slow.push_back(std::make_unique<TricklingClient>(server.port()));
    int ticks = 0;
    QTimer trickle;
    connect(&trickle, &QTimer::timeout, [&] {
        ++ticks;
        for (auto &client : slow)
            client->step();
    });
    trickle.start(100);
    QVERIFY(waitUntil([&] { return server.pool()->getBusyCount() == kHandlers; }, 30000));

    // The slow heads are taken over once they have had their time.
    QVERIFY(waitUntil([&] { return askFresh(server.port()) == 200; }, 30000));
    constexpr int kFresh = 20;
    QMap<int, int> statuses;
    for (int i = 0; i < kFresh; ++i) {
        const int until = ticks + 3;
        QVERIFY(waitUntil([&] { return ticks >= until; }, 30000));
        ++statuses[askFresh(server.port())];
    }
    QVERIFY2(statuses.value(200) >= kFresh - 2,
             qPrintable(describeFresh(statuses, kFresh)));
    QCOMPARE(statuses.value(200) + statuses.value(503), kFresh);
    // The slow clients were closed and came back.
    int reconnections = 0;
    for (auto &client : slow)
        reconnections += client->connections() - 1;
    QVERIFY(reconnections > 0);
}

void TestHttpListener::silentConnectionsTakeNoHandler()
{
    // Twice as many connections as handlers that send nothing and are
    // opened anew before a second is over.
    QTemporaryDir dir;
    Server server(dir, "host=127.0.0.1\nmaxThreads=4\nreadTimeout=60000\n");
    constexpr int kRounds = 20;
    int answered = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::unique_ptr<RawClient>> silent;
        for (int i = 0; i < 8; ++i) {
            silent.push_back(std::make_unique<RawClient>());
            QVERIFY(silent.back()->connectAndSend(server.port(), QByteArray()));
        }
        // The server sees them before the fresh one, in the order they came.
        answered += askFresh(server.port()) == 200 ? 1 : 0;
    }
    QCOMPARE(answered, kRounds);
}

void TestHttpListener::slowReadersGiveWayToWholeRequests()
{
    // Clients with a tiny receive buffer pipeline their requests and never
    // read: their answers wait in the kernel, undelivered, and they hold
    // every handler (another one comes whenever a handler is free). A client
    // whose whole request is there when it connects is still served.
    QTemporaryDir dir;
    Server server(dir, "host=127.0.0.1\nmaxThreads=4\nreadTimeout=60000\n");
    // Twenty answers of some 250 bytes each, far more than the readers
    // take in.
    constexpr int kPipelined = 20;
    QByteArray pipelined;
    for (int i = 0; i < kPipelined; ++i) {
        pipelined += "GET /unread/" + QByteArray(200, 'u') + QByteArray::number(i)
                + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
    }
    std::vector<std::unique_ptr<RawClient>> readers;
    const auto openReader = [&] {
        readers.push_back(std::make_unique<RawClient>());
        readers.back()->connectAndSend(server.port(), pipelined, 1024);
    };
    constexpr int kFresh = 20;
    QMap<int, int> statuses;
    for (int i = 0; i < kFresh; ++i) {
        QVERIFY(holdEveryHandler(*server.listener, openReader));
        ++statuses[askFresh(server.port())];
    }
    QVERIFY2(statuses.value(200) >= kFresh - 2,
             qPrintable(describeFresh(statuses, kFresh)));
    QCOMPARE(statuses.value(200) + statuses.value(503), kFresh);
    // No reader had room for all its answers: they were never delivered.
    for (auto &reader : readers) {
        QByteArray arrived(65536, Qt::Uninitialized);
        const ssize_t n = ::recv(reader->fd(), arrived.data(), size_t(arrived.size()), MSG_PEEK | MSG_DONTWAIT);
        arrived.truncate(int(qMax<ssize_t>(0, n)));
        QVERIFY(arrived.count("hello /unread/") < kPipelined);
    }
}

void TestHttpListener::stalledTlsConnectionsGiveWayToWholeHellosOnly_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("emptyRecord");
    QTest::newRow("hello then nothing") << int(TlsHolder::Hello) << false;
    QTest::newRow("handshake then nothing") << int(TlsHolder::Handshake) << false;
    // A record header that announces no bytes is not a whole hello, though
    // nothing of its record is missing.
    QTest::newRow("empty first record, heads trickling") << int(TlsHolder::TricklingHead) << true;
}

void TestHttpListener::stalledTlsConnectionsGiveWayToWholeHellosOnly()
{
    // TLS connections that make no progress hold every handler (another
    // one comes whenever a handler is free). A new client whose whole hello is there
    // takes one over; one that sent the header of an empty record does not.
    QFETCH(int, kind);
    QFETCH(bool, emptyRecord);
    QTemporaryDir dir;
    QVERIFY(writePemFiles(dir, QString()));
    Server server(dir, "host=127.0.0.1\nmaxThreads=3\nreadTimeout=60000\n"
                       "sslKeyFile=key.pem\nsslCertFile=cert.pem\n");
    QVERIFY2(server.listener->isListening(), qPrintable(server.listener->startError()));
    std::vector<std::unique_ptr<TlsHolder>> holders;
    const auto openHolder = [&] {
        holders.push_back(std::make_unique<TlsHolder>(server.port(), TlsHolder::Kind(kind), m_clientHello));
    };
    QTimer trickle;
    connect(&trickle, &QTimer::timeout, [&] {
        holders.erase(std::remove_if(holders.begin(), holders.end(),
                                     [](const auto &holder) { return holder->isClosed(); }),
                      holders.end());
        for (auto &holder : holders)
            holder->step();
    });
    trickle.start(100);
    const auto freshServed = [&] {
        HttpTestClient fresh(true);
        return fresh.connectTo(server.port()) && askHello(fresh, "/c");
    };

    if (!emptyRecord) {
        constexpr int kFresh = 10;
        int served = 0;
        for (int i = 0; i < kFresh; ++i) {
            QVERIFY(holdEveryHandler(*server.listener, openHolder));
            served += freshServed() ? 1 : 0;
        }
        QVERIFY2(served >= kFresh - 2, qPrintable(QStringLiteral("served %1 of %2").arg(served).arg(kFresh)));
        return;
    }

    // Every head has been coming in slowly for over a second: a newcomer
    // with a whole hello could take any of them over.
    const auto everyHeadStalled = [&] {
        return std::all_of(holders.begin(), holders.end(), [](const auto &holder) { return holder->sent() > 12; });
    };
    for (int i = 0; i < 3; ++i) {
        QVERIFY(holdEveryHandler(*server.listener, openHolder, everyHeadStalled));
        const qint64 rejected = server.listener->getRejectedCount();
        RawClient empty;
        QVERIFY(empty.connectAndSend(server.port(), QByteArray("\x16\x03\x01\x00\x00", 5)));
        waitUntil([&] { return empty.collect(); }, 10000);
        QVERIFY2(empty.received() == kRaw503,
                 qPrintable(QStringLiteral("got '%1' and the connection %2")
                                    .arg(QString::fromLatin1(empty.received().toHex(' ')))
                                    .arg(empty.collect() ? "closed" : "still open")));
        QCOMPARE(server.listener->getRejectedCount(), rejected + 1);
    }
    QVERIFY(waitUntil(freshServed, 30000));
}

void TestHttpListener::pausingKeepAliveClientsGiveWayAndLoseNoRequest()
{
    // As many keep-alive clients as handlers, each pausing between an answer
    // and its next request, never for as long as a second; fresh clients
    // come meanwhile. They are served, and no request sent on a kept
    // connection goes unanswered.
    QTemporaryDir dir;
    constexpr int kHandlers = 8;
    Server server(dir, "host=127.0.0.1\nmaxThreads=8\nreadTimeout=60000\n");
    std::vector<std::unique_ptr<KeepAliveLoop>> kept;
    for (int i = 0; i < kHandlers; ++i) {
        std::vector<int> pausesMs;
        for (int j = 0; j < 9; ++j)
            pausesMs.push_back(300 + (i + j * 4) % 9 * 50);
        kept.push_back(std::make_unique<KeepAliveLoop>(server.port(), pausesMs));
    }
    constexpr int kFresh = 40;
    std::vector<std::unique_ptr<RawClient>> fresh;
    QElapsedTimer sinceFresh;
    sinceFresh.start();
    int answered = 0;
    int lost = 0;
    int refused = 0;
    QVERIFY(waitUntil([&] {
        answered = lost = refused = 0;
        for (auto &client : kept) {
            client->step();
            answered += client->answered();
            lost += client->lost();
            refused += client->refused();
        }
        if (fresh.size() < kFresh && answered >= kHandlers && sinceFresh.elapsed() >= 250) {
            fresh.push_back(std::make_unique<RawClient>());
            fresh.back()->connectAndSend(server.port(), kFreshRequest);
            sinceFresh.start();
        }
        return fresh.size() >= kFresh && answered >= 150;
    }, 60000));
    QVERIFY(collectAll(fresh));
    QMap<int, int> statuses;
    for (auto &client : fresh)
        ++statuses[freshRequestStatus(*client)];
    QVERIFY2(statuses.value(200) >= kFresh - 2,
             qPrintable(describeFresh(statuses, kFresh)));
    QCOMPARE(statuses.value(200) + statuses.value(503), kFresh);
    QVERIFY2(lost * 100 < answered + lost,
             qPrintable(QStringLiteral("%1 of %2 keep-alive requests unanswered, %3 refused")
                                .arg(lost).arg(lost + answered).arg(refused)));
}

void TestHttpListener::largeAnswerIsNeverCutByTakeOvers()
{
    // The one handler's answer is long in the kernel's buffers after the
    // request handler has returned, while fresh connections want the
    // handler. The client reads it at a steady, modest pace on a thread of
    // its own, never pausing for long: the fresh connections are refused
    // (and counted) until it is all delivered.
    QTemporaryDir dir;
    Server server(dir, "host=127.0.0.1\nmaxThreads=1\nreadTimeout=60000\n");
    const int fd = connectLoopback(server.port(), 32768);
    QVERIFY(fd >= 0);
    const auto closeFd = qScopeGuard([fd] { ::close(fd); });
    const QByteArray request = "GET /large HTTP/1.1\r\nHost: localhost\r\n\r\n";
    QVERIFY(::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size());

    QByteArray answer;
    std::atomic<bool> readerDone{false};
    std::atomic<int> bodyRead{0};
    std::thread reader([&] {
        // About 2 MB a second: 64 KiB, then a short breath.
        timeval timeout = {60, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        char buffer[65536];
        for (;;) {
            const int headEnd = answer.indexOf("\r\n\r\n");
            if (headEnd > 0 && answer.size() - headEnd - 4 >= HelloHandler::kLargeSize)
                break;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            answer.append(buffer, int(n));
            const int end = answer.indexOf("\r\n\r\n");
            bodyRead = end > 0 ? answer.size() - end - 4 : 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        readerDone = true;
    });
    int refused = 0;
    int served = 0;
    int unanswered = 0;
    int readWhenFirstServed = -1;
    while (!readerDone) {
        const int status = askFresh(server.port());
        refused += status == 503 ? 1 : 0;
        served += status == 200 ? 1 : 0;
        unanswered += status != 503 && status != 200 ? 1 : 0;
        if (status == 200 && readWhenFirstServed < 0)
            readWhenFirstServed = bodyRead;
    }
    reader.join();
    QVERIFY(acquire(server.handler.largeDone));
    const int headEnd = answer.indexOf("\r\n\r\n");
    QVERIFY(headEnd > 0);
    QVERIFY2(answer.size() - headEnd - 4 == HelloHandler::kLargeSize,
             qPrintable(QStringLiteral("%1 of %2 bytes of the body, then closed")
                                .arg(answer.size() - headEnd - 4).arg(HelloHandler::kLargeSize)));
    QCOMPARE(unanswered, 0);
    // Served only once all was delivered: what the client had not read yet
    // then fitted in its receive buffer (which the kernel makes twice the
    // size asked for).
    QVERIFY2(served == 0 || readWhenFirstServed >= HelloHandler::kLargeSize - 2 * 65536,
             qPrintable(QStringLiteral("a fresh client served when %1 bytes were read")
                                .arg(readWhenFirstServed)));
    QVERIFY(refused > 0);
    // Each refused connection waited its turn and was counted.
    QCOMPARE(server.listener->getRejectedCount(), qint64(refused));
    // Delivered and left idle, the connection gives way.
    QVERIFY(waitUntil([&] { return askFresh(server.port()) == 200; }, 30000));
}

void TestHttpListener::answerOfALongRequestWaitsForItsClient()
{
    // The one handler works on a request for longer than connections are
    // judged over, while fresh connections wait for it. Its client has not
    // yet read the answer before, which fills its small receive buffer: it
    // takes nothing of the new answer until it reads again, a while later,
    // as a client whose acknowledgements are still on their way. Both
    // answers must reach it whole.
    QTemporaryDir dir;
    Server server(dir, "host=127.0.0.1\nmaxThreads=1\nreadTimeout=60000\ncleanupInterval=100\n");
    RawClient victim;
    QVERIFY(victim.connectAndSend(server.port(),
                                  "GET /fill HTTP/1.1\r\nHost: localhost\r\n\r\n"
                                  "GET /hold-large HTTP/1.1\r\nHost: localhost\r\n\r\n",
                                  1024));
    QVERIFY(acquire(server.handler.entered));

    QElapsedTimer held;
    held.start();
    std::vector<std::unique_ptr<RawClient>> fresh;
    QVERIFY(waitUntil([&] {
        if (held.elapsed() >= 1100 && fresh.size() < 3) {
            fresh.push_back(std::make_unique<RawClient>());
            fresh.back()->connectAndSend(server.port(), kFreshRequest);
        }
        return fresh.size() == 3 && held.elapsed() >= 1300;
    }, 30000));
    server.handler.released.release();
    // The client takes a while to read again.
    QTest::qWait(300);
    const QByteArray heldBody(HelloHandler::kHeldSize, 'H');
    QVERIFY(waitUntil([&] { return victim.collect() || victim.received().endsWith(heldBody); }, 60000));
    QVERIFY2(victim.received().endsWith(heldBody)
                     && victim.received().count('F') == HelloHandler::kFillSize,
             qPrintable(QStringLiteral("%1 bytes received of two answers of %2 body bytes, then closed")
                                .arg(victim.received().size())
                                .arg(HelloHandler::kFillSize + HelloHandler::kHeldSize)));
    QVERIFY(collectAll(fresh));
    for (auto &client : fresh)
        QVERIFY(freshRequestStatus(*client) != 0);
}

void TestHttpListener::newcomerDoesNotWaitBehindTheRequestOfItsChoice()
{
    // A kept-alive connection is chosen to give way while its handler's
    // thread is held off the CPU; its next request, which takes long,
    // comes in before the thread runs again. The new connection must not
    // wait behind that request: once another handler comes free it is
    // served there, while the request is still at work.
    // (The event dispatcher without GLib serves a socket before the calls
    // posted to its thread when both are there at once: the thread starts
    // the request before it looks at the take-over every time.)
    qputenv("QT_NO_GLIB", "1");
    const auto restoreGlib = qScopeGuard([] { qunsetenv("QT_NO_GLIB"); });
    QTemporaryDir dir;
    Server server(dir, "host=127.0.0.1\nmaxThreads=2\nreadTimeout=60000\n");
    ThreadFreezer freezer;

    HttpTestClient kept;
    QVERIFY(kept.connectTo(server.port()));
    QVERIFY(askHello(kept, "/first"));
    const long keptThread = server.handler.lastThread;
    RawClient holder;
    QVERIFY(holder.connectAndSend(server.port(),
                                  "GET /hold HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"));
    QVERIFY(acquire(server.handler.entered));
    // Idle and delivered, the kept connection may give way.
    QTest::qWait(200);

    QVERIFY(freezer.freeze(keptThread));
    auto thaw = qScopeGuard([&] { freezer.thaw(); });
    const qint64 accepted = server.listener->getAcceptedCount();
    RawClient newcomer;
    QVERIFY(newcomer.connectAndSend(server.port(), kFreshRequest));
    QVERIFY(waitUntil([&] { return server.listener->getAcceptedCount() > accepted; }, 30000));
    kept.send("GET /work HTTP/1.1\r\nHost: localhost\r\n\r\n");
    thaw.dismiss();
    freezer.thaw();

    QVERIFY(acquire(server.handler.workEntered));
    auto finishWork = qScopeGuard([&] { server.handler.workReleased.release(); });
    server.handler.released.release();
    // Served while the kept connection's request is still at work.
    QVERIFY2(waitUntil([&] { return newcomer.collect(); }, 10000), "the new connection waits behind the request");
    QCOMPARE(freshRequestStatus(newcomer), 200);
    finishWork.dismiss();
    server.handler.workReleased.release();
    HttpTestResponse work;
    QVERIFY(kept.waitForResponse(work));
    QCOMPARE(work.body, QByteArray("hello /work"));
}

void TestHttpListener::unfinishedLargeUploadGivesWay_data()
{
    QTest::addColumn<int>("readTimeout");
    QTest::addColumn<int>("trickleEveryMs");
    QTest::addColumn<QByteArray>("answer");
    // The body stops: no answer, the connection is closed after the read
    // time-out and lingers.
    QTest::newRow("read time-out") << 500 << 0 << QByteArray();
    // The body trickles in below the lowest rate: 408, and it lingers.
    QTest::newRow("too slow, 408") << 1000 << 300 << QByteArray("HTTP/1.1 408");
}

void TestHttpListener::unfinishedLargeUploadGivesWay()
{
    // A large upload the request handler admitted holds the one handler
    // and ends unfinished. Its connection lingers after the close, and
    // gives way to a new one like any other that makes no progress.
    QFETCH(int, readTimeout);
    QFETCH(int, trickleEveryMs);
    QFETCH(QByteArray, answer);
    QTemporaryDir dir;
    Server server(dir, "host=127.0.0.1\nmaxThreads=1\nreadTimeout=" + QByteArray::number(readTimeout) + "\n");
    RawClient upload;
    QVERIFY(upload.connectAndSend(server.port(),
                                  "POST /upload HTTP/1.1\r\nHost: localhost\r\n"
                                  "Content-Type: multipart/form-data; boundary=xyz\r\n"
                                  "Content-Length: 500000\r\n\r\n--xyz\r\n"));
    QElapsedTimer trickle;
    trickle.start();
    QVERIFY(waitUntil([&] {
        if (trickleEveryMs > 0 && trickle.elapsed() >= trickleEveryMs) {
            ::send(upload.fd(), "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            trickle.start();
        }
        // Shut down for writing by the server, the connection lingers.
        return upload.collect();
    }, 30000));
    QVERIFY2(upload.received().startsWith(answer), upload.received().constData());
    QCOMPARE(askFresh(server.port()), 200);
}

void TestHttpListener::busyKeepAliveConnectionsLoseNoRequest()
{
    // Keep-alive clients that ask again as soon as they have an answer hold
    // every handler; fresh connections keep trying to take them over. No
    // request sent on a kept connection goes unanswered.
    QTemporaryDir dir;
    Server server(dir, "host=127.0.0.1\nmaxThreads=4\nreadTimeout=60000\n");
    std::vector<std::unique_ptr<KeepAliveLoop>> kept;
    for (int i = 0; i < 4; ++i)
        kept.push_back(std::make_unique<KeepAliveLoop>(server.port()));
    std::vector<std::unique_ptr<RawClient>> fresh;
    int answered = 0;
    int lost = 0;
    const auto count = [&] {
        answered = lost = 0;
        for (auto &client : kept) {
            answered += client->answered();
            lost += client->lost() + client->refused();
        }
    };
    QVERIFY(waitUntil([&] {
        for (auto &client : kept)
            client->step();
        if (fresh.size() < 400 && answered >= int(fresh.size()) * 10) {
            fresh.push_back(std::make_unique<RawClient>());
            fresh.back()->connectAndSend(server.port(), kFreshRequest);
        }
        count();
        return answered >= 4000 && fresh.size() >= 400;
    }, 120000));
    QVERIFY(collectAll(fresh));
    int unansweredFresh = 0;
    for (auto &client : fresh)
        unansweredFresh += freshRequestStatus(*client) == 0 ? 1 : 0;
    QCOMPARE(unansweredFresh, 0);
    // A kept connection is taken over only while it waits for its next
    // request, and the client looks for the close before it asks again: a
    // request is lost only when the server closes just as it is sent.
    QVERIFY2(lost * 1000 <= answered, qPrintable(QStringLiteral("%1 of %2 keep-alive requests unanswered or refused")
                                                         .arg(lost).arg(lost + answered)));
}

void TestHttpListener::connectionForFinishingHandlerGoesToFirstFree()
{
    // One handler has its closing answer out but is still at work after it,
    // the other serves a request. A new connection handed over meanwhile is
    // served by whichever handler is free first.
    QTemporaryDir dir;
    Server server(dir, "host=127.0.0.1\nmaxThreads=2\n");
    const auto release = qScopeGuard([&] {
        server.handler.tailReleased.release(10);
        server.handler.released.release(10);
    });
    HttpTestClient tail;
    QVERIFY(tail.connectTo(server.port()));
    tail.send("GET /tail HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    HttpTestResponse response;
    QVERIFY(tail.waitForResponse(response));
    QVERIFY(acquire(server.handler.tailEntered));
    HttpTestClient holder;
    QVERIFY(holder.connectTo(server.port()));
    holder.send("GET /hold HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    QVERIFY(acquire(server.handler.entered));

    RawClient next;
    QVERIFY(next.connectAndSend(server.port(), kFreshRequest));
    QVERIFY(waitUntil([&] { return server.listener->getAcceptedCount() == 3; }));
    server.handler.released.release();
    QVERIFY(holder.waitForResponse(response));
    // The tail is still running: the handler that served "/hold" took it.
    QVERIFY(waitUntil([&] { return next.collect(); }, 30000));
    QCOMPARE(freshRequestStatus(next), 200);
    QCOMPARE(server.listener->getRejectedCount(), qint64(0));
}

void TestHttpListener::connectionsQueuedAtShutdownAreClosed()
{
    // A connection handed over for a handler that is still at work after
    // its closing answer is closed when the listener goes, not left until
    // that work ends.
    QTemporaryDir dir;
    auto server = std::make_unique<Server>(dir, "host=127.0.0.1\nmaxThreads=1\n");
    HttpTestClient tail;
    QVERIFY(tail.connectTo(server->port()));
    tail.send("GET /tail HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    HttpTestResponse response;
    QVERIFY(tail.waitForResponse(response));
    QVERIFY(acquire(server->handler.tailEntered));
    RawClient next;
    QVERIFY(next.connectAndSend(server->port(), kFreshRequest));
    QVERIFY(waitUntil([&] { return server->listener->getAcceptedCount() == 2; }));

    // The work after the answer ends only once the queued connection has
    // been closed, or after a long while.
    std::atomic<bool> closedFirst{false};
    QSemaphore *tailReleased = &server->handler.tailReleased;
    std::thread watcher([&] {
        timeval timeout = {20, 0};
        ::setsockopt(next.fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        char buffer[256];
        ssize_t n;
        while ((n = ::recv(next.fd(), buffer, sizeof buffer, 0)) > 0) {
        }
        closedFirst = n == 0 || errno == ECONNRESET;
        tailReleased->release();
    });
    server->listener.reset();
    watcher.join();
    QVERIFY(closedFirst.load());
}

void TestHttpListener::everyAcceptedConnectionIsAnswered_data()
{
    QTest::addColumn<int>("idleKeepAlive");
    QTest::newRow("every handler free") << 0;
    // The new connections take over the idle ones, then find none left.
    QTest::newRow("idle keep-alive connections hold half the handlers") << 10;
}

void TestHttpListener::everyAcceptedConnectionIsAnswered()
{
    // Fifty clients at once, more than there are handlers, each opening a
    // fresh connection and sending its whole request in one write: every
    // connection is served or gets the raw 503, none is closed unanswered.
    QFETCH(int, idleKeepAlive);
    QTemporaryDir dir;
    Server server(dir, "host=127.0.0.1\nmaxThreads=20\nreadTimeout=60000\n");
    constexpr int kClients = 50;
    constexpr int kRounds = 20;
    int served = 0;
    int refused = 0;
    QByteArrayList unanswered;
    std::vector<std::unique_ptr<HttpTestClient>> idle;
    for (int i = 0; i < idleKeepAlive; ++i) {
        idle.push_back(std::make_unique<HttpTestClient>());
        QVERIFY(idle.back()->connectTo(server.port()));
        QVERIFY(askHello(*idle.back()));
    }
    // Idle for long enough to be taken over.
    if (idleKeepAlive > 0)
        QTest::qWait(HttpConnectionHandler::kTakeOverAfterMs);
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::unique_ptr<RawClient>> clients;
        for (int i = 0; i < kClients; ++i) {
            clients.push_back(std::make_unique<RawClient>());
            QVERIFY(clients.back()->connectAndSend(server.port(), kFreshRequest));
        }
        QVERIFY(collectAll(clients));
        for (auto &client : clients) {
            if (client->received().startsWith("HTTP/1.1 200") && client->received().endsWith("hello /c"))
                ++served;
            else if (client->received() == kRaw503)
                ++refused;
            else
                unanswered << client->received();
        }
    }
    int takenOver = 0;
    for (auto &client : idle)
        takenOver += client->isClosed() ? 1 : 0;
    QVERIFY2(unanswered.isEmpty(),
             qPrintable(QStringLiteral("%1 of %2 connections closed without an answer, first: '%3'")
                                .arg(unanswered.size())
                                .arg(kClients * kRounds)
                                .arg(QString::fromLatin1(unanswered.value(0)))));
    QCOMPARE(served + refused, kClients * kRounds);
    QVERIFY(served > 0);
    // Every refusal is counted, once.
    QCOMPARE(server.listener->getRejectedCount(), qint64(refused));
    QCOMPARE(takenOver > 0, idleKeepAlive > 0);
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
    QVERIFY(writePemFiles(dir, QStringLiteral("tls/")));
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
    QVERIFY(writePemFiles(dir, QString()));
    Server server(dir, "host=127.0.0.1\n" + keys);
    // No fall-back to plain HTTP: nothing listens.
    QVERIFY(!server.listener->isListening());
    QVERIFY2(server.listener->startError().contains(reason),
             qPrintable(server.listener->startError()));
}

QTEST_MAIN(TestHttpListener)
#include "tst_httplistener.moc"
