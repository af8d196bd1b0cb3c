#pragma once

#include "lib/http/httplistenersettings.h"

#include <QList>
#include <QString>
#include <QTcpServer>
#include <QTimer>

#include <atomic>
#include <memory>

class QSettings;

namespace Axl::Http {

class HttpConnectionHandlerPool;
class HttpRequestHandler;

// Native socket descriptor handed from the listener to a connection handler.
typedef qint64 tSocketDescriptor;

// Answers the raw 503 text on an accepted descriptor that no handler takes
// and closes it at once: nothing of it is kept.
void refuseDescriptor(qintptr socketDescriptor);

// True when the client has closed its side of the accepted connection
// without sending a single byte: there is nothing to answer.
bool isClosedWithoutRequest(qintptr socketDescriptor);

// Accepts TCP connections for one INI group (`listener` or `redirect`) and
// hands each to a free connection handler of its pool; when no handler comes
// free within kHandlerWaitMs it answers the raw 503 text and closes.
//
// Which connections give way to new ones, and when (the constants are
// HttpConnectionHandler's). With every handler busy, a new connection that
// brought its whole request head along (over TLS, its whole first handshake
// record, of non-zero length) takes over:
//  1. a kept-alive connection that has waited kIdleReclaimMs or more for its
//     next request, with nothing come in and its answer acknowledged, the
//     longest idle first; it is shut down for writing and lingers a while
//     (a request already on its way is not met with a reset, and its client
//     sends it again on a new connection), and a request found come in at
//     the last look is served instead;
//  2. else the connection that has moved the fewest bytes a second over at
//     least the last kTakeOverAfterMs, when that is under kMinBytesPerSecond,
//     whatever it is doing: receiving a head or a plain body, waiting with
//     an answer its client does not take, flushing before its close, in or
//     after a TLS handshake. Bytes moved are the kernel's count of request
//     bytes received plus answer bytes acknowledged (tcpBytesMoved()). An
//     answer not taken is cut with a reset.
// A connection is judged only on time in which moving bytes was up to its
// client: its window starts when its handler takes it, and again whenever
// a request handler returns with its answer handed to the kernel, counted
// from the pool's first look after that (at its next cleanup tick, or
// within 20 ms while new connections wait). So the answer to a request
// that took long is cut only once its client has taken less than
// kMinBytesPerSecond of it for kTakeOverAfterMs, and a connection that
// served a request after it was chosen no longer qualifies.
// Never a connection whose request handler is running, nor one sending a
// large body the request handler admitted. The handler checks again on its
// own thread; one that no longer qualifies keeps its connection, is not
// chosen again for kRejudgeAfterMs, and the new connection waits on. A
// handler about to start a request handler sends a new connection queued
// to take it over back at once, so that none waits behind a request. A new
// connection with its whole head waits up to kWholeRequestWaitMs for that,
// so that connections too young to judge cannot turn it away; others wait
// kHandlerWaitMs and take nothing over. A connection whose handler has its
// closing answer out goes to the first handler to come free. The kernel
// hands over only connections that have sent something or have been silent
// for kDeferAcceptSeconds, so connections that send nothing take no handler
// and, once handed over, count as having moved nothing for that long.
class HttpListener : public QTcpServer
{
    Q_OBJECT
    Q_DISABLE_COPY(HttpListener)
public:
    // Reads the group `settings` is positioned on once, then listens. Check
    // isListening()/startError(): a listener that could not start serves nothing.
    HttpListener(QSettings *settings, HttpRequestHandler *requestHandler,
                 QObject *parent = nullptr);
    ~HttpListener() override;

    // Starts listening on the configured host and port. False, with the
    // reason in startError(), when the TLS files are unusable or the bind fails.
    bool listen();

    QString startError() const { return m_startError; }

    // Pause after accept() failed (out of descriptors) before accepting again.
    static constexpr int kAcceptRetryMs = 100;
    // How long an accepted connection may wait for a handler to come free
    // before it is refused, so that handlers between two connections do
    // not turn into 503s; and how many may wait at once.
    static constexpr int kHandlerWaitMs = 100;
    static constexpr int kWholeRequestWaitMs = 1500;
    static constexpr int kMaxWaiting = 1024;
    // TCP_DEFER_ACCEPT on the listening socket (Linux).
    static constexpr int kDeferAcceptSeconds = 1;
    // Most bytes looked at to find the end of a request head.
    static constexpr int kMaxPeekBytes = 65536;

    qint64 getAcceptedCount() const { return m_acceptedCount.load(); }
    qint64 getRejectedCount() const { return m_rejectedCount.load(); }
    HttpConnectionHandlerPool *getPool() const { return m_pool.get(); }

signals:
    void handleConnection(tSocketDescriptor socketDescriptor);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    struct WaitingConnection
    {
        qintptr socketDescriptor;
        qint64 arrivedMs;         // HttpConnectionHandler::nowMs()
        qint64 deadline;
        int bytesSeen = -1;       // bytes waiting when last looked at
        bool wholeRequest = false; // its whole head (TLS: first record) is there
    };
    // What is still to be had in one pass over the waiting connections;
    // what was not there for one connection is not there for the next.
    struct Chances
    {
        bool freeHandler = true;
        bool handOver = true;
        bool takeOver = true;
    };

    void acceptFailed(QAbstractSocket::SocketError error);
    // Hands the connection to a handler, or closes it when its client has
    // gone without a request; false when no handler is to be had.
    bool dispatch(WaitingConnection &connection, Chances &chances);
    // Looks again at what the connection has sent, when more has come.
    void inspect(WaitingConnection &connection);
    // Hands the waiting connections over in order while handlers are to be
    // had; refuses those whose wait is over.
    void serveWaiting();
    // Takes back the connections a handler could not take over after all.
    void takeReturned();
    void refuse(qintptr socketDescriptor);

    QSettings *m_settings;
    HttpRequestHandler *m_requestHandler;
    std::unique_ptr<HttpConnectionHandlerPool> m_pool;
    std::atomic<qint64> m_acceptedCount{0};
    std::atomic<qint64> m_rejectedCount{0};
    QString m_settingsError;
    const HttpListenerSettings m_listenerSettings;
    QString m_startError;
    QList<WaitingConnection> m_waiting;
    QTimer m_waitTimer;
    QByteArray m_peekBuffer;
};

} // namespace Axl::Http
