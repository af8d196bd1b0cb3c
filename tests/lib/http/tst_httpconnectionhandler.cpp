#include "common/httptestclient.h"
#include "common/testsupport.h"
#include "lib/http/httpconnectionhandlerpool.h"
#include "lib/http/httplistener.h"
#include "lib/http/httprequest.h"
#include "lib/http/httprequesthandler.h"
#include "lib/http/httpresponse.h"
#include "lib/http/settingsgroup.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <stdexcept>

using namespace Axl::Http;
using Axl::Test::HttpTestClient;
using Axl::Test::HttpTestResponse;
using Axl::Test::waitUntil;

namespace {

// Answers by path, in the ways a request handler can write.
class ScriptedHandler : public HttpRequestHandler
{
public:
    void service(HttpRequest &request, HttpResponse &response) override
    {
        const QByteArray path = request.getPath();
        if (path == "/one") {
            // The write is marked as the last part, so the whole body is known before sending and,
            // as the tests below expect, goes out with Content-Length.
            response.write("hello", true);
        } else if (path == "/parts") {
            // Two writes without the last flag: chunked on a kept connection, unframed on one that
            // closes.
            response.write("hel");
            response.write("lo");
        } else if (path == "/parts-close") {
            response.setHeader("Connection", "close");
            response.write("hel");
            response.write("lo");
        } else if (path == "/nothing") {
        } else if (path == "/throw") {
            // This header must not reach the client, because the 500 answer replaces everything
            // set before the throw.
            response.setHeader("X-Before-Throw", "1");
            throw std::runtime_error("handler failed");
        } else if (path == "/throw-after-write") {
            // The status line is already on the wire after this write, so once the handler throws,
            // the server can only drop the connection.
            response.write("partial");
            throw std::runtime_error("handler failed");
        } else if (path == "/big") {
            // Writes up to 512 blocks of 64 KiB, 32 MiB in all. The loop ends as soon as a write
            // fails, so a departed client frees the handler early.
            const QByteArray block(65536, 'x');
            for (int i = 0; i < 512 && !response.hasWriteFailed(); ++i)
                response.write(block);
        } else if (path.startsWith("/echo")) {
            response.write(path + '|' + request.getBody(), true);
        } else {
            response.setStatus(404, "Not found");
            response.write("missing", true);
        }
    }
};

// Members are destroyed in reverse order, so the listener goes first while the handler and
// settings it was built with still exist; keep this order.
struct Server
{
    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    ScriptedHandler handler;
    std::unique_ptr<HttpListener> listener;

    explicit Server(const QByteArray &keys = QByteArray())
    {
        const QString ini = dir.filePath(QStringLiteral("server.ini"));
        // Extra keys are appended under [listener], each ending in a newline, as in
        // maxRequestSize=300\n.
        Axl::Test::writeFile(ini, "[listener]\nhost=127.0.0.1\n" + keys);
        settings = std::make_unique<QSettings>(ini, QSettings::IniFormat);
        // The group is entered before the listener is built, so its keys are looked up inside
        // [listener].
        beginGroupIgnoreCase(*settings, QStringLiteral("listener"));
        listener = std::make_unique<HttpListener>(settings.get(), &handler);
    }
    quint16 port() const { return listener->serverPort(); }
};

// Builds a request head with a Host header and the closing empty line; each extra header must end
// in CRLF.
QByteArray get(const QByteArray &path, const QByteArray &version = "HTTP/1.1",
               const QByteArray &extraHeaders = QByteArray())
{
    return "GET " + path + ' ' + version + "\r\nHost: localhost\r\n" + extraHeaders + "\r\n";
}

} // namespace

class TestHttpConnectionHandler : public QObject
{
    Q_OBJECT
private slots:
    void keepAliveFollowsVersionHeaderAndFraming_data();
    void keepAliveFollowsVersionHeaderAndFraming();
    void pipelinedRequestsAreAnsweredInOrder();
    void refusedRequestsGetExactAnswerAndClose_data();
    void refusedRequestsGetExactAnswerAndClose();
    void incompleteRequestIsClosedWithoutAnswer_data();
    void incompleteRequestIsClosedWithoutAnswer();
    void slowBodyIsReadUntilWholeRequestBound_data();
    void slowBodyIsReadUntilWholeRequestBound();
    void exceptionBeforeAnyOutputAnswers500AndKeepsConnection();
    void exceptionAfterPartialOutputAbortsConnection();
    void defaultServiceAnswers503NotImplemented();
    void handlerIsFreedWhenClientLeavesMidAnswer();
};

// HTTP/1.1 stays open unless the request's Connection header says close, in any capitals, or the
// handler sets it. HTTP/1.0 always closes, even with keep-alive. One last write, or none, gives
// Content-Length. Several writes give chunked on an open connection and no framing on a closing
// one, where the close marks the end.
void TestHttpConnectionHandler::keepAliveFollowsVersionHeaderAndFraming_data()
{
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<QByteArray>("connectionHeader");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("framing"); // length, chunked or raw
    QTest::addColumn<bool>("closed");

    QTest::newRow("1.1 one write") << QByteArray("HTTP/1.1") << QByteArray() << QByteArray("/one")
                                   << QByteArray("length") << false;
    QTest::newRow("1.1 nothing written") << QByteArray("HTTP/1.1") << QByteArray()
                                         << QByteArray("/nothing") << QByteArray("length") << false;
    QTest::newRow("1.1 parts") << QByteArray("HTTP/1.1") << QByteArray() << QByteArray("/parts")
                               << QByteArray("chunked") << false;
    QTest::newRow("1.1 keep-alive header") << QByteArray("HTTP/1.1") << QByteArray("keep-alive")
                                           << QByteArray("/one") << QByteArray("length") << false;
    QTest::newRow("1.1 close, one write") << QByteArray("HTTP/1.1") << QByteArray("close")
                                          << QByteArray("/one") << QByteArray("length") << true;
    QTest::newRow("1.1 CLOSE, parts") << QByteArray("HTTP/1.1") << QByteArray("CLOSE")
                                      << QByteArray("/parts") << QByteArray("raw") << true;
    QTest::newRow("1.1 handler sets close, parts")
            << QByteArray("HTTP/1.1") << QByteArray() << QByteArray("/parts-close")
            << QByteArray("raw") << true;
    QTest::newRow("1.0 one write") << QByteArray("HTTP/1.0") << QByteArray() << QByteArray("/one")
                                   << QByteArray("length") << true;
    QTest::newRow("1.0 parts") << QByteArray("HTTP/1.0") << QByteArray() << QByteArray("/parts")
                               << QByteArray("raw") << true;
    QTest::newRow("1.0 keep-alive header") << QByteArray("HTTP/1.0") << QByteArray("keep-alive")
                                           << QByteArray("/one") << QByteArray("length") << true;
}

void TestHttpConnectionHandler::keepAliveFollowsVersionHeaderAndFraming()
{
    QFETCH(QByteArray, version);
    QFETCH(QByteArray, connectionHeader);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, framing);
    QFETCH(bool, closed);

    Server server;
    QVERIFY(server.listener->isListening());
    HttpTestClient client;
    QVERIFY(client.connectTo(server.port()));
    const QByteArray extra = connectionHeader.isEmpty()
            ? QByteArray()
            : "Connection: " + connectionHeader + "\r\n";
    client.send(get(path, version, extra));

    HttpTestResponse response;
    QVERIFY(client.waitForResponse(response));
    QCOMPARE(response.status, 200);
    QCOMPARE(response.body, path == "/nothing" ? QByteArray() : QByteArray("hello"));
    QCOMPARE(response.chunked, framing == "chunked");
    QCOMPARE(response.hasHeader("Content-Length"), framing == "length");
    // An open connection carries no Connection header at all, not even keep-alive.
    QCOMPARE(response.header("Connection").toLower(), closed ? QByteArray("close") : QByteArray());

    if (closed) {
        QVERIFY(client.waitForClosed());
        return;
    }
    // Still open: the next request is served on the same connection.
    client.send(get("/echo/second"));
    QVERIFY(client.waitForResponse(response));
    // No body was sent, so the echo ends at the bar.
    QCOMPARE(response.body, QByteArray("/echo/second|"));
    QVERIFY(!client.isClosed());
}

void TestHttpConnectionHandler::pipelinedRequestsAreAnsweredInOrder()
{
    Server server;
    HttpTestClient client;
    QVERIFY(client.connectTo(server.port()));
    // Four requests go out in one write, among them a POST whose four-byte body sits between heads
    // and one chunked answer, so each request must be cut at its exact end.
    client.send(get("/echo/1") + "POST /echo/2 HTTP/1.1\r\nContent-Length: 4\r\n\r\nbody"
                + get("/parts") + get("/echo/3"));

    const QList<QByteArray> expected{"/echo/1|", "/echo/2|body", "hello", "/echo/3|"};
    for (const QByteArray &body : expected) {
        HttpTestResponse response;
        QVERIFY2(client.waitForResponse(response), body.constData());
        QCOMPARE(response.body, body);
    }
    QVERIFY(!client.isClosed());
}

// Each refused request gets one fixed answer with Content-Length 0 and Connection: close. Where
// bytes follow the request, their absence from the received data shows they were not served.
void TestHttpConnectionHandler::refusedRequestsGetExactAnswerAndClose_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer");

    const QByteArray tooLarge("HTTP/1.1 413 Entity too large\r\nConnection: close\r\n"
                              "Content-Length: 0\r\n\r\n");
    const QByteArray badRequest("HTTP/1.1 400 Bad Request\r\nConnection: close\r\n"
                                "Content-Length: 0\r\n\r\n");
    // Nothing after the refused request may be read as a request of its own.
    const QByteArray smuggled = get("/echo/smuggled");

    // With maxRequestSize=300, the 400-byte header alone is too large.
    QTest::newRow("head over maxRequestSize")
            << QByteArray("GET /one HTTP/1.1\r\nX-Pad: " + QByteArray(400, 'a') + "\r\n\r\n")
            << tooLarge;
    // The body is refused by its announced length before any of it arrives.
    QTest::newRow("announced body over maxRequestSize")
            << QByteArray("POST /one HTTP/1.1\r\nContent-Length: 1000\r\n\r\n") << tooLarge;
    // The request line has no version.
    QTest::newRow("malformed request line") << QByteArray("GET /one\r\n\r\n" + smuggled)
                                            << badRequest;
    QTest::newRow("content-length not a number")
            << QByteArray("POST /one HTTP/1.1\r\nContent-Length: 1x\r\n\r\n" + smuggled)
            << badRequest;
    // Transfer-Encoding is refused with 501 even when the chunked body is well formed.
    QTest::newRow("transfer-encoding")
            << QByteArray("POST /one HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"
                          + smuggled)
            << QByteArray("HTTP/1.1 501 Not Implemented\r\nConnection: close\r\n"
                          "Content-Length: 0\r\n\r\n");
}

void TestHttpConnectionHandler::refusedRequestsGetExactAnswerAndClose()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);

    Server server("maxRequestSize=300\n");
    HttpTestClient client;
    QVERIFY(client.connectTo(server.port()));
    client.send(request);
    QVERIFY(client.waitForClosed());
    // Comparing all received bytes shows nothing came before or after the refusal.
    QCOMPARE(client.received(), answer);
}

// With readTimeout=200, the server closes a connection that stays silent or unfinished without
// writing anything. A connection left idle after one full answer gets that answer and nothing
// more.
void TestHttpConnectionHandler::incompleteRequestIsClosedWithoutAnswer_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("answered");

    QTest::newRow("nothing sent") << QByteArray() << QByteArray();
    QTest::newRow("head unfinished") << QByteArray("GET /one HTTP/1.1\r\nHost: x\r\n")
                                     << QByteArray();
    QTest::newRow("body unfinished")
            << QByteArray("POST /echo HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc") << QByteArray();
    QTest::newRow("idle after an answer") << get("/one") << QByteArray("hello");
}

void TestHttpConnectionHandler::incompleteRequestIsClosedWithoutAnswer()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, answered);

    Server server("readTimeout=200\n");
    HttpTestClient client;
    QVERIFY(client.connectTo(server.port()));
    if (!bytes.isEmpty())
        client.send(bytes);
    QVERIFY(client.waitForClosed());
    if (answered.isEmpty()) {
        QCOMPARE(client.received(), QByteArray());
    } else {
        HttpTestResponse response;
        // The answer is already buffered once the connection is closed, so no waiting is needed.
        QVERIFY(client.waitForResponse(response, 0));
        QCOMPARE(response.body, answered);
        // No second answer, such as a timeout error, follows the first.
        QVERIFY(!client.waitForResponse(response, 0));
    }
}

void TestHttpConnectionHandler::slowBodyIsReadUntilWholeRequestBound_data()
{
    QTest::addColumn<int>("readTimeout");
    QTest::addColumn<int>("chunk");      // bytes sent every readTimeout / 10 ms
    QTest::addColumn<int>("bodySize");
    QTest::addColumn<bool>("answered");  // else 408 and closed

    // Both bodies take longer than readTimeout. The first comes at 1000
    // bytes a second, above the least rate of 500; the second at 100.
    QTest::newRow("longer than readTimeout, fast enough") << 1000 << 100 << 2000 << true;
    QTest::newRow("slower than 500 bytes a second") << 1000 << 10 << 2000 << false;
    // The third row sends one byte every 30 ms, about 33 bytes a second, so it must get 408.
    QTest::newRow("one byte at a time") << 300 << 1 << 10000 << false;
}

void TestHttpConnectionHandler::slowBodyIsReadUntilWholeRequestBound()
{
    QFETCH(int, readTimeout);
    QFETCH(int, chunk);
    QFETCH(int, bodySize);
    QFETCH(bool, answered);

    Server server("readTimeout=" + QByteArray::number(readTimeout) + "\n");
    HttpTestClient client;
    QVERIFY(client.connectTo(server.port()));
    client.send("POST /echo HTTP/1.1\r\nContent-Length: " + QByteArray::number(bodySize)
                + "\r\n\r\n");
    int sent = 0;
    QTimer trickle;
    // Sending stops once the server has closed, so sent shows how much of the body got out before
    // the 408.
    QObject::connect(&trickle, &QTimer::timeout, &client, [&] {
        if (!client.isClosed() && sent < bodySize) {
            const int n = qMin(chunk, bodySize - sent);
            client.send(QByteArray(n, 'x'));
            sent += n;
        }
    });
    trickle.start(readTimeout / 10);

    if (answered) {
        HttpTestResponse response;
        // A generous limit; the fast row needs about two seconds.
        QVERIFY(client.waitForResponse(response, 60000));
        QCOMPARE(response.body, "/echo|" + QByteArray(bodySize, 'x'));
        QVERIFY(!client.isClosed());
    } else {
        QVERIFY(client.waitForClosed(60000));
        QCOMPARE(client.received(), QByteArray("HTTP/1.1 408 Request Timeout\r\nConnection: close\r\n"
                                               "Content-Length: 0\r\n\r\n"));
        // The server gave up before the whole body had been sent.
        QVERIFY(sent < bodySize);
    }
}

void TestHttpConnectionHandler::exceptionBeforeAnyOutputAnswers500AndKeepsConnection()
{
    Server server;
    HttpTestClient client;
    QVERIFY(client.connectTo(server.port()));
    client.send(get("/throw"));
    HttpTestResponse response;
    QVERIFY(client.waitForResponse(response));
    QCOMPARE(response.status, 500);
    QCOMPARE(response.header("Content-Length"), QByteArray("0"));
    // What the handler set before it failed does not reach the client.
    QVERIFY(!response.hasHeader("X-Before-Throw"));

    // The connection survives the failure and serves the next request.
    client.send(get("/one"));
    QVERIFY(client.waitForResponse(response));
    QCOMPARE(response.status, 200);
    QCOMPARE(response.body, QByteArray("hello"));
}

void TestHttpConnectionHandler::exceptionAfterPartialOutputAbortsConnection()
{
    Server server;
    HttpTestClient client;
    QVERIFY(client.connectTo(server.port()));
    client.send(get("/throw-after-write"));
    QVERIFY(client.waitForClosed());
    // The status line went out with the partial write before the handler threw.
    QVERIFY(client.received().startsWith("HTTP/1.1 200 OK\r\n"));
    // Never finished as if complete: the closing chunk is missing.
    QVERIFY(!client.received().endsWith("0\r\n\r\n"));
    HttpTestResponse response;
    // What arrived cannot be parsed as a whole answer.
    QVERIFY(!client.waitForResponse(response, 0));
}

// The base HttpRequestHandler serves every path with 503 and the reason Not implemented. The
// settings, handler and listener are locals declared in that order, so the listener is destroyed
// first.
void TestHttpConnectionHandler::defaultServiceAnswers503NotImplemented()
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("server.ini"));
    Axl::Test::writeFile(ini, "[listener]\nhost=127.0.0.1\n");
    QSettings settings(ini, QSettings::IniFormat);
    beginGroupIgnoreCase(settings, QStringLiteral("listener"));
    HttpRequestHandler handler;
    HttpListener listener(&settings, &handler);

    HttpTestClient client;
    QVERIFY(client.connectTo(listener.serverPort()));
    client.send(get("/anything"));
    HttpTestResponse response;
    QVERIFY(client.waitForResponse(response));
    QCOMPARE(response.status, 503);
    QCOMPARE(response.reason, QByteArray("Not implemented"));
    QCOMPARE(response.header("Content-Length"), QByteArray("0"));
}

void TestHttpConnectionHandler::handlerIsFreedWhenClientLeavesMidAnswer()
{
    // There is only one handler thread, so the follow-up client can be served only if this one is
    // released.
    Server server("maxThreads=1\n");
    {
        HttpTestClient client;
        QVERIFY(client.connectTo(server.port()));
        client.send(get("/big"));
        // At least one byte means the handler is already writing /big.
        QVERIFY(client.waitForBytes(1));
        // Aborting drops the socket at once, so the handler's next write fails mid-answer.
        client.socket()->abort();
    }
    HttpConnectionHandlerPool *pool = server.listener->getPool();
    // Allows up to 60000 for the handler to notice the failed write and return to the pool.
    QVERIFY(waitUntil([pool] { return pool->getBusyCount() == 0; }, 60000));

    // The one handler serves the next client.
    HttpTestClient next;
    QVERIFY(next.connectTo(server.port()));
    next.send(get("/one"));
    HttpTestResponse response;
    QVERIFY(next.waitForResponse(response));
    QCOMPARE(response.body, QByteArray("hello"));
    // The second client was served, not turned away for lack of a free handler.
    QCOMPARE(server.listener->getRejectedCount(), qint64(0));
}

QTEST_MAIN(TestHttpConnectionHandler)
#include "tst_httpconnectionhandler.moc"
