#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QThread>

#include <functional>

class QObject;
class QTcpServer;

namespace Axl::Test {

// A minimal HTTP/1.1 server on 127.0.0.1 with a thread of its own, standing
// in for a peer that the code under test calls (an authentication server, a
// calculation service). It records every request and answers each with what
// the test's handler returns, then closes the connection.
class FakeHttpPeer
{
public:
    using Header = QPair<QByteArray, QByteArray>;

    struct Received
    {
        QByteArray method;
        QByteArray target;  // path and query as sent
        QByteArray path;
        QByteArray query;
        QList<Header> headers;  // names lower-cased, in order
        QByteArray body;

        QByteArray header(const QByteArray &name) const;
        QList<QByteArray> headerValues(const QByteArray &name) const;
        bool hasHeader(const QByteArray &name) const;
    };

    struct Answer
    {
        int status = 200;
        QByteArray reason = "OK";
        QList<Header> headers;
        QByteArray body;
        bool hang = false;  // never answer; the connection stays open
    };

    using Handler = std::function<Answer(const Received &)>;

    FakeHttpPeer();
    ~FakeHttpPeer();
    FakeHttpPeer(const FakeHttpPeer &) = delete;
    FakeHttpPeer &operator=(const FakeHttpPeer &) = delete;

    // Listens on a free loopback port; false when it cannot.
    bool start();
    quint16 port() const { return m_port; }

    // Called on the peer's thread for every request; the default answers
    // 200 with an empty body.
    void setHandler(Handler handler);

    QList<Received> received() const;
    int receivedCount() const;
    void clear();

    // Feeds `data` and answers every request complete in it (peer's thread).
    void feed(QObject *socket, const QByteArray &data);

private:
    Answer answerFor(const Received &request);
    void record(const Received &request);

    QThread m_thread;
    QObject *m_context = nullptr;
    QTcpServer *m_server = nullptr;
    quint16 m_port = 0;
    mutable QMutex m_mutex;
    Handler m_handler;
    QList<Received> m_received;
};

} // namespace Axl::Test
