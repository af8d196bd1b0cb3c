/*
 * Checks HttpResponse against the exact bytes a loopback client receives. Most tests hand a fill
 * step to answer(), which builds a response on the server end of a SocketPair, lets the step set
 * status, headers and cookies and write the body, then returns what the client end got. The cases
 * cover the choice between Content-Length, chunked and unframed bodies, the byte order of headers
 * and cookies, refusal of late changes and of line breaks, a multi-megabyte body read on a second
 * thread, and writes to a peer that has gone away.
 */
#include "lib/http/httpresponse.h"

#include "common/socketpair.h"

#include <QTcpSocket>
#include <QtTest>

#include <functional>
#include <memory>

using namespace Axl::Http;

namespace {

using Axl::Test::SocketPair;

// One call to HttpResponse::write: the bytes, and whether they end the body.
struct Write
{
    QByteArray data;
    bool lastPart;
};

} // namespace

// Lets a test column and QFETCH carry a list of Write values.
Q_DECLARE_METATYPE(QList<Write>)

class tst_HttpResponse : public QObject
{
    Q_OBJECT

    QByteArray answer(const std::function<void(HttpResponse &)> &fill)
    {
        // A fresh pair per call keeps each case's bytes apart; 5000 is passed to received() as its
        // wait. A failed open returns a text that no expected wire in these tests matches, so the
        // case fails instead of writing to a socket that never connected.
        SocketPair pair;
        if (!pair.open())
            return "<no loopback connection>";
        HttpResponse response(pair.peer());
        fill(response);
        return pair.received(5000);
    }

private slots:
    // Each row gives the Connection header name to set (empty for none), the writes in order, and
    // the expected bytes. A single last-part write gets Content-Length, while several writes get
    // chunked framing in which an empty non-last write adds no chunk, because a zero-size chunk
    // would end the body early.
    void framesTheBody_data()
    {
        QTest::addColumn<QByteArray>("connection");
        QTest::addColumn<QList<Write>>("writes");
        QTest::addColumn<QByteArray>("wire");
        QTest::newRow("one last-part write")
            << QByteArray() << QList<Write>{{"hello", true}}
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
        QTest::newRow("empty last part only")
            << QByteArray() << QList<Write>{{"", true}}
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
        // The chunk size b is hex for the eleven bytes of " wide world"; the two empty writes add
        // nothing before the closing 0 chunk.
        QTest::newRow("parts then an empty last part")
            << QByteArray() << QList<Write>{{"hello", false}, {"", false}, {" wide world", false}, {"", true}}
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "5\r\nhello\r\nb\r\n wide world\r\n0\r\n\r\n");
        QTest::newRow("parts with data in the last part")
            << QByteArray() << QList<Write>{{"ab", false}, {"c", true}}
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n1\r\nc\r\n0\r\n\r\n");
        // With Connection: close and more than one write the body goes out unframed, as the
        // written bytes joined, with neither a length nor chunk lines.
        QTest::newRow("connection close in small letters sends raw")
            << QByteArray("connection") << QList<Write>{{"ab", false}, {"c", true}}
            << QByteArray("HTTP/1.1 200 OK\r\nconnection: close\r\n\r\nabc");
        QTest::newRow("Connection CLOSE sends raw")
            << QByteArray("Connection") << QList<Write>{{"ab", false}, {"", true}}
            << QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nab");
        // A close header alone does not drop the length: a single last-part write knows the whole
        // size before the headers go out.
        QTest::newRow("connection close with one write keeps the length")
            << QByteArray("Connection") << QList<Write>{{"abc", true}}
            << QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 3\r\n\r\nabc");
    }

    void framesTheBody()
    {
        QFETCH(QByteArray, connection);
        QFETCH(QList<Write>, writes);
        QFETCH(QByteArray, wire);
        const QByteArray received = answer([&](HttpResponse &response) {
            // The capitalised name is given the value CLOSE, so the header's name and value are
            // both recognised whatever their case; the lowercase row sends close as given.
            if (!connection.isEmpty())
                response.setHeader(connection, connection == "Connection" ? "CLOSE" : "close");
            for (const Write &write : writes)
                response.write(write.data, write.lastPart);
            QVERIFY(response.hasSentHeaders());
            QVERIFY(response.hasSentLastPart());
            QVERIFY(!response.hasWriteFailed());
        });
        // The rows spell "Connection: close", and replace is case-sensitive, so only the
        // capitalised rows are rewritten to the CLOSE that was set, while the lowercase row is
        // compared as written.
        QCOMPARE(received, QByteArray(wire).replace("Connection: close", "Connection: CLOSE"));
    }

    void writesHeadersAndCookiesInByteOrder()
    {
        // Headers come out sorted by bytes, so uppercase names precede x-lower and Content-Length
        // is slotted in among them. Setting Content-Type twice keeps the later value, a second sid
        // cookie replaces the first, the cookie with an empty name is not sent, and each cookie
        // line ends in Version=1.
        const QByteArray received = answer([](HttpResponse &response) {
            response.setStatus(404, "Not Found");
            response.setHeader("Content-Type", "text/plain");
            response.setHeader("Cache-Control", "no-cache");
            response.setHeader("x-lower", "1");
            response.setHeader("Access-Control-Allow-Origin", "*");
            response.setHeader("Content-Type", "application/json");
            response.setCookie(HttpCookie("sid", "first", 0));
            response.setCookie(HttpCookie("lang", "ru", 0, "/"));
            response.setCookie(HttpCookie("sid", "second", 0));
            response.setCookie(HttpCookie("", "nameless", 0));
            QCOMPARE(response.getStatusCode(), 404);
            response.write("{}", true);
        });
        QCOMPARE(received,
                 QByteArray("HTTP/1.1 404 Not Found\r\n"
                            "Access-Control-Allow-Origin: *\r\n"
                            "Cache-Control: no-cache\r\n"
                            "Content-Length: 2\r\n"
                            "Content-Type: application/json\r\n"
                            "x-lower: 1\r\n"
                            "Set-Cookie: lang=ru; Path=/; Version=1\r\n"
                            "Set-Cookie: sid=second; Version=1\r\n"
                            "\r\n{}"));
    }

    void refusesChangesAfterTheyWentOut()
    {
        // The first non-last write sends chunked headers. After that, setHeader, setCookie and
        // writeHeaders each log a critical message and change nothing, and once the last part is
        // out a further write is refused. Each ignoreMessage comes before its call so the expected
        // message is consumed instead of being printed.
        const QByteArray received = answer([](HttpResponse &response) {
            response.write("a", false);
            QTest::ignoreMessage(QtCriticalMsg, "HttpResponse: call setHeader after sent headers");
            response.setHeader("X-Late", "1");
            QTest::ignoreMessage(QtCriticalMsg, "HttpResponse: call setCookie after sent headers");
            response.setCookie(HttpCookie("late", "1", 0));
            QTest::ignoreMessage(QtCriticalMsg, "HttpResponse: call writeHeaders after sent headers");
            response.writeHeaders();
            response.write("", true);
            QTest::ignoreMessage(QtCriticalMsg, "HttpResponse: call write after sent last part response");
            response.write("more", true);
            QVERIFY(!response.getHeaders().contains("X-Late"));
        });
        QCOMPARE(received, QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n\r\n"));
    }

    // Each row feeds one forbidden byte to a header, a cookie or the status text; empty columns
    // skip their call, so every row must still answer with the plain 200 and a one-byte body.
    void refusesLineBreaksThatWouldSplitTheAnswer_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("cookieValue");
        QTest::addColumn<QByteArray>("statusText");
        QTest::newRow("CR LF in a header value") << QByteArray("X-A") << QByteArray("1\r\nSet-Cookie: evil=1")
                                                << QByteArray() << QByteArray();
        QTest::newRow("LF in a header name") << QByteArray("X-A\nX-B") << QByteArray("1") << QByteArray() << QByteArray();
        // The literal is split so \0 is not read together with the 2 as one octal escape; the
        // length 3 keeps the NUL inside the value.
        QTest::newRow("NUL in a header value") << QByteArray("X-A") << QByteArray("1\0" "2", 3) << QByteArray() << QByteArray();
        QTest::newRow("CR in a cookie value") << QByteArray() << QByteArray() << QByteArray("v\r\n\r\n<html>")
                                             << QByteArray();
        QTest::newRow("LF in the status text") << QByteArray() << QByteArray() << QByteArray()
                                              << QByteArray("OK\r\nX-Injected: 1");
    }

    void refusesLineBreaksThatWouldSplitTheAnswer()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, cookieValue);
        QFETCH(QByteArray, statusText);
        const QByteArray received = answer([&](HttpResponse &response) {
            if (!name.isEmpty()) {
                QTest::ignoreMessage(QtCriticalMsg, "HttpResponse: refusing a header with CR, LF or NUL");
                response.setHeader(name, value);
            }
            if (!cookieValue.isEmpty()) {
                QTest::ignoreMessage(QtCriticalMsg, "HttpResponse: refusing a cookie with CR, LF or NUL");
                response.setCookie(HttpCookie("c", cookieValue, 0));
            }
            if (!statusText.isEmpty()) {
                QTest::ignoreMessage(QtCriticalMsg, "HttpResponse: refusing a status text with CR, LF or NUL");
                response.setStatus(500, statusText);
            }
            response.write("x", true);
        });
        QCOMPARE(received, QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx"));
    }

    void writesLargeAnswersCompletely()
    {
        // 3 MiB written in one-million-byte parts gives three full chunks and a final one of
        // 3145728 - 3000000 = 145728 bytes.
        QByteArray body(3 * 1024 * 1024, 'b');
        for (int i = 0; i < body.size(); i += 4093)
            body[i] = char('a' + i % 26);
        SocketPair pair;
        QVERIFY(pair.open());
        // The client reads on its own thread, so the writer has to wait for it.
        QByteArray received;
        QTcpSocket *client = &pair.client();
        QThread *mainThread = QThread::currentThread();
        // Reads until the server end disconnects or ten seconds pass without data, then hands the
        // socket back; moveToThread has to be called from the socket's current thread, which at
        // that point is this one.
        std::unique_ptr<QThread> thread(QThread::create([client, mainThread, &received] {
            while (client->state() == QAbstractSocket::ConnectedState) {
                if (client->waitForReadyRead(10000))
                    received += client->readAll();
                else
                    break;
            }
            received += client->readAll();
            client->moveToThread(mainThread);
        }));
        // Moved before start so every read happens on the reader thread while this thread is busy
        // writing.
        client->moveToThread(thread.get());
        thread->start();
        {
            // Scoped so the response is destroyed before the server end disconnects.
            HttpResponse response(pair.peer());
            for (int i = 0; i < body.size(); i += 1000000)
                response.write(body.mid(i, 1000000), false);
            response.write(QByteArray(), true);
            QVERIFY(!response.hasWriteFailed());
            QVERIFY(response.hasSentLastPart());
        }
        // Disconnecting ends the reader's loop; the wait covers a close that is still in progress.
        pair.peer()->disconnectFromHost();
        if (pair.peer()->state() != QAbstractSocket::UnconnectedState)
            pair.peer()->waitForDisconnected(10000);
        QVERIFY(thread->wait(20000));
        // f4240 is 1000000 in hex, the size line of the first chunk.
        QVERIFY(received.startsWith("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nf4240\r\n"));
        QVERIFY(received.endsWith("\r\n0\r\n\r\n"));
        // 47 bytes of status line, header and blank line; per chunk a five-digit hex size, CRLF,
        // the data and CRLF (the last size, 23940, is five digits too); then the five bytes of 0
        // CRLF CRLF.
        QCOMPARE(received.size(), 47 + 3 * (5 + 2 + 1000000 + 2) + (5 + 2 + 145728 + 2) + 5);
    }

    void reportsAPeerThatWentAway()
    {
        SocketPair pair;
        QVERIFY(pair.open());
        // The client is aborted before anything is written, so the server end learns of it only
        // while writing; the loop writes at most eight 8 MiB parts and stops at the first failure.
        pair.client().abort();
        HttpResponse response(pair.peer());
        const QByteArray big(8 * 1024 * 1024, 'z');
        // The reset arrives while writing; from then on nothing more is sent.
        for (int i = 0; i < 8 && !response.hasWriteFailed(); ++i)
            response.write(big, false);
        QVERIFY(response.hasWriteFailed());
        // After a failure nothing more is written, and the empty last part is not counted as sent.
        QVERIFY(!response.writeToSocket("x"));
        response.write("", true);
        QVERIFY(!response.hasSentLastPart());

        // A second response over the same socket, aborted before its first write: the direct write
        // fails and is recorded.
        HttpResponse closed(pair.peer());
        pair.peer()->abort();
        QVERIFY(!closed.writeToSocket("x"));
        QVERIFY(closed.hasWriteFailed());
    }
};

QTEST_GUILESS_MAIN(tst_HttpResponse)
#include "tst_httpresponse.moc"
