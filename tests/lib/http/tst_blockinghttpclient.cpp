/*
 * Checks BlockingHttpClient against a FakeHttpPeer on the loopback interface. Sixteen threads
 * share one client, and each must get the reply to its own request. Failed calls come back as an
 * error code, a timeout flag and an error text in the reply, and the client still works
 * afterwards. The client neither stores cookies from answers nor follows a redirect. Each test
 * starts its own peer, sets a handler that builds the answer from what the peer received, and then
 * inspects both the replies and the peer's record of requests.
 */
#include "lib/http/blockinghttpclient.h"

#include <QNetworkReply>
#include <QtTest>

#include <thread>
#include <vector>

#include "common/fakehttppeer.h"
#include "common/testsupport.h"

using Axl::Http::BlockingHttpClient;
using Axl::Http::BlockingHttpReply;
using Axl::Test::FakeHttpPeer;

namespace {

QNetworkRequest requestTo(quint16 port, const QString &path)
{
    return QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)));
}

} // namespace

class tst_BlockingHttpClient : public QObject
{
    Q_OBJECT

private slots:
    void concurrentCallsGetTheirOwnAnswers()
    {
        FakeHttpPeer peer;
        QVERIFY(peer.start());
        // The handler echoes the path in a header and the method plus body in the body, so a reply
        // handed to the wrong caller would not match its index.
        peer.setHandler([](const FakeHttpPeer::Received &request) {
            FakeHttpPeer::Answer answer;
            answer.headers = {{"X-Path", request.path}};
            answer.body = request.method + ' ' + request.body;
            return answer;
        });
        BlockingHttpClient client;
        // The vector is sized before any thread starts, so it never reallocates and each thread
        // writes only its own slot.
        std::vector<BlockingHttpReply> replies(16);
        std::vector<std::thread> threads;
        for (int i = 0; i < int(replies.size()); ++i) {
            threads.emplace_back([&client, &peer, &replies, i] {
                replies[size_t(i)] = client.send("PUT", requestTo(peer.port(), QStringLiteral("/call/%1").arg(i)),
                                                 QByteArray::number(i), 10000);
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        for (int i = 0; i < int(replies.size()); ++i) {
            const BlockingHttpReply &reply = replies[size_t(i)];
            QCOMPARE(reply.error, 0);
            QCOMPARE(reply.httpStatus, 200);
            QCOMPARE(reply.body, "PUT " + QByteArray::number(i));
            // The test expects the lower-case name to find the X-Path header, so the reply's
            // header lookup ignores case.
            QCOMPARE(reply.header("x-path"), "/call/" + QByteArray::number(i));
        }
        QCOMPARE(peer.receivedCount(), 16);
    }

    void failuresAreReportedNotThrown_data()
    {
        QTest::addColumn<QString>("peerMode");
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("timedOut");
        // The down mode aims at a free port with nothing listening, hang gets no answer within the
        // 300 limit, and the numeric modes answer with that status.
        QTest::newRow("no server") << "down" << int(QNetworkReply::ConnectionRefusedError) << false;
        QTest::newRow("no answer in time") << "hang" << int(QNetworkReply::TimeoutError) << true;
        QTest::newRow("501") << "501" << int(QNetworkReply::OperationNotImplementedError) << false;
        QTest::newRow("400") << "400" << int(QNetworkReply::ProtocolInvalidOperationError) << false;
    }

    void failuresAreReportedNotThrown()
    {
        QFETCH(QString, peerMode);
        QFETCH(int, error);
        QFETCH(bool, timedOut);
        FakeHttpPeer peer;
        QVERIFY(peer.start());
        peer.setHandler([peerMode](const FakeHttpPeer::Received &) {
            FakeHttpPeer::Answer answer;
            answer.hang = peerMode == "hang";
            // Non-numeric modes convert to 0 and fall back to status 200.
            answer.status = peerMode.toInt() ? peerMode.toInt() : 200;
            return answer;
        });
        const quint16 port = peerMode == "down" ? Axl::Test::freeTcpPort() : peer.port();
        BlockingHttpClient client;
        const BlockingHttpReply reply = client.send("GET", requestTo(port, "/x"), QByteArray(), 300);
        QCOMPARE(reply.error, error);
        QCOMPARE(reply.timedOut, timedOut);
        QVERIFY(!reply.errorText.isEmpty());

        // The client stays usable after a failed call.
        peer.setHandler({});
        // With the handler cleared, the peer is expected to answer /y without error.
        const BlockingHttpReply next = client.send("GET", requestTo(peer.port(), "/y"), QByteArray(), 10000);
        QCOMPARE(next.error, 0);
    }

    void keepsNoCookiesAndFollowsNoRedirect()
    {
        FakeHttpPeer peer;
        QVERIFY(peer.start());
        peer.setHandler([](const FakeHttpPeer::Received &request) {
            FakeHttpPeer::Answer answer;
            if (request.path == "/first") {
                answer.status = 302;
                answer.reason = "Found";
                answer.headers = {{"Set-Cookie", "sessionid=secret; Path=/"}, {"Set-Cookie", "b=2"},
                                  {"Location", "/second"}};
            }
            return answer;
        });
        BlockingHttpClient client;
        const BlockingHttpReply first = client.send("GET", requestTo(peer.port(), "/first"));
        QCOMPARE(first.httpStatus, 302);
        // The two Set-Cookie headers come back joined by a newline.
        QCOMPARE(first.header("set-cookie").split('\n').size(), 2);
        QNetworkRequest second = requestTo(peer.port(), "/second");
        second.setRawHeader("Cookie", "own=1");
        QCOMPARE(client.send("GET", second).error, 0);

        const QList<FakeHttpPeer::Received> received = peer.received();
        QCOMPARE(received.size(), 2);  // the redirect was not followed on its own
        // The first request carried no cookie and the second only the one the caller set, so
        // nothing from Set-Cookie was kept.
        QVERIFY(!received.at(0).hasHeader("cookie"));
        QCOMPARE(received.at(1).header("cookie"), QByteArray("own=1"));
    }
};

QTEST_GUILESS_MAIN(tst_BlockingHttpClient)
#include "tst_blockinghttpclient.moc"
