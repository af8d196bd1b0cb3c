#pragma once

#include "lib/http/httplistener.h"
#include "lib/http/httplistenersettings.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <memory>

class QSslConfiguration;
class QTcpSocket;
class QThread;

namespace Axl::Http {

class HttpConnectionHandlerPool;
class HttpRequest;
class HttpRequestHandler;
class HttpResponse;

// Serves one connection at a time on a thread of its own: feeds the socket
// into the request parser, hands each complete request with a fresh response
// to the request handler and keeps the connection open or closes it after
// the answer. The thread and the socket are kept for the next connection.
class HttpConnectionHandler : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(HttpConnectionHandler)
public:
    // A whole request (first byte to last) may take at most this many times
    // readTimeout, however steadily its bytes trickle in.
    static constexpr int kRequestTimeoutFactor = 12;
    // Bound of the wait for pending output before a connection is closed.
    static constexpr int kOutputDrainTimeoutMs = 30000;
    // After our last byte went out and our side is shut down, what the client
    // still sends is read and dropped for at most this long, so the answer
    // is not destroyed by a reset; then the connection is aborted.
    static constexpr int kLingerTimeoutMs = 5000;
    // Most bytes read ahead from a connection. What a client sends beyond
    // this waits in the kernel, so TCP flow control holds a client back
    // that sends without reading our answers.
    static constexpr qint64 kReadBufferSize = 65536;
    // A request that has taken longer than readTimeout must have come at
    // this many bytes per second at least, else it is answered 408.
    static constexpr qint64 kMinBytesPerSecond = 500;
    // The window over which a connection's progress is judged: one that has
    // moved fewer than kMinBytesPerSecond bytes a second over at least this
    // long may be taken over (see HttpListener).
    static constexpr int kTakeOverAfterMs = 1000;
    // A kept-alive connection idle this long, its answer delivered and
    // nothing come in, may be closed for a new connection.
    static constexpr int kIdleReclaimMs = 50;
    // A handler that was chosen for a take-over and did not qualify is not
    // chosen again for this long.
    static constexpr int kRejudgeAfterMs = 250;
    // A connection closed for another one is shut down for writing and what
    // its client still sends is read and dropped for at most this long
    // (HttpConnectionHandlerPool::lingerClose()).
    static constexpr int kTakeOverLingerMs = 1000;

    // Why a connection was chosen to give way to a new one.
    enum class TakeOverReason { Idle, NoProgress };
    // The pool's choice: the connection's judging window by its serial,
    // and for NoProgress the reading the rate was measured from.
    struct TakeOver
    {
        TakeOverReason reason = TakeOverReason::Idle;
        quint64 serial = 0;
        qint64 sinceMs = 0;
        qint64 bytesSince = 0;
    };
    // The kernel's view of the current connection, taken from any thread.
    // A connection is judged over windows of time that are up to its
    // client: each has a serial of its own, and starts when the handler
    // takes the connection and again whenever a request handler returns
    // (then as of the pool's first look after that).
    static constexpr qint64 kFromFirstLook = -1;
    struct Reading
    {
        quint64 serial = 0;
        qint64 bytesMoved = 0;  // tcpBytesMoved()
        qint64 startMs = 0;     // nowMs() as of which the window counts
        qint64 bytesAtStart = 0; // kFromFirstLook: from the pool's first look
        int unread = 0;
        int unacknowledged = 0;
    };

    // `pool` (may be null) takes the connections refused by takeOver() back
    // to the listener and hands over those waiting for a handler that is
    // finishing its answer.
    HttpConnectionHandler(const HttpListenerSettings &settings, HttpRequestHandler *requestHandler,
                          const QSslConfiguration *sslConfiguration = nullptr,
                          HttpConnectionHandlerPool *pool = nullptr);
    ~HttpConnectionHandler() override;

    bool isBusy() const { return m_busy.load(); }
    void setBusy() { m_busy.store(true); }

    // Since when (monotonic ms, see nowMs()) the connection has waited for
    // its next request after a kept-alive answer; 0 otherwise.
    qint64 idleSince() const { return m_idleSince.load(); }
    // Whether the connection may be judged by its progress at all: not while
    // the request handler runs, nor for a large body it admitted.
    bool isJudgeable() const
    {
        return m_connectionFd.load() >= 0 && !m_serving.load() && !m_admittedLargeBody.load()
                && !m_answerOut.load();
    }
    // Fills `reading` for the current connection; false without one, or
    // when it changed while it was read. Any thread.
    bool readConnection(Reading &reading) const;
    // Not to be chosen for a take-over before this (nowMs()).
    qint64 skipUntil() const { return m_skipUntil.load(); }
    // Queues `socketDescriptor` to take the current connection over, for
    // `choice` of the pool, and has the handler's thread settle it
    // (takeOver()). Called by the listener for the handler the pool chose.
    void queueTakeOver(qintptr socketDescriptor, const TakeOver &choice, qint64 deadline);
    // The answer to the current request is with the kernel and the
    // connection is closed after it: the handler is free as soon as the
    // request handler returns.
    bool hasAnswerOut() const { return m_answerOut.load(); }
    // The pool has chosen this handler to take a new connection over; it is
    // not chosen twice and counts as busy until the new connection is taken.
    bool isReclaimed() const { return m_reclaimed.load(); }
    void setReclaimed(bool reclaimed = true) { m_reclaimed.store(reclaimed); }
    // The pool counts on this handler, whose closing answer is out, for a
    // connection it has accepted; whichever handler comes free first takes
    // that connection.
    bool isPromised() const { return m_promised.load(); }
    void setPromised(bool promised) { m_promised.store(promised); }
    // The connection handed over by a queued handleConnection() or
    // takeOver() that the handler's thread has not taken yet; -1 when there
    // is none. A handler destroyed before it took it closes it.
    qintptr queuedDescriptor() const { return m_queuedDescriptor.load(); }
    void setQueuedDescriptor(qintptr socketDescriptor) { m_queuedDescriptor.store(socketDescriptor); }
    // Holds the queued connection back from the handler's thread, when it
    // is still `expected`, so that the caller may look at it; the thread
    // waits for releaseQueuedDescriptor(), which puts `descriptor` (the
    // same one or another) in its place.
    bool claimQueuedDescriptor(qintptr expected)
    {
        return m_queuedDescriptor.compare_exchange_strong(expected, kClaimedDescriptor);
    }
    void releaseQueuedDescriptor(qintptr descriptor) { m_queuedDescriptor.store(descriptor); }
    static qint64 nowMs();

public slots:
    void handleConnection(tSocketDescriptor socketDescriptor);
    // Closes the current connection and takes the one queued by
    // queueTakeOver() instead, when the current one still qualifies for the
    // pool's choice (see HttpListener); otherwise the queued connection
    // goes back to the listener, which lets it wait for a handler until its
    // deadline.
    void takeOver();
    void readTimeout();
    void read();
    void disconnected();
    void thread_done();
private:
    enum class CloseState { Open, Flushing, Lingering };
    static constexpr qintptr kClaimedDescriptor = -2;

    void createSocket();
    void serveRequest();
    // Lets the request handler look at the head of a large upload; false
    // when it refused it (answered, the connection closing).
    bool admitBody();
    void answerAndClose(int statusCode, const QByteArray &statusText);
    void closeConnection(bool requestComplete);
    void continueClose();
    void finishConnection(bool release = true);
    void takeConnection(qintptr socketDescriptor);
    void publishConnection();
    qintptr takeQueuedDescriptor();
    bool qualifies(const TakeOver &choice) const;
    // Sends a connection queued to take this one over back to the listener.
    void passOnTakeOver(qintptr socketDescriptor, qint64 deadline);
    // Called as a request handler starts: a connection queued to take this
    // one over does not wait behind the request.
    void settleTakeOver();
    // The request handler has returned and its answer is with the kernel:
    // a new judging window starts.
    void restartJudging();
    bool hasRequestWaiting() const;
    bool isDelivered() const;
    void giveWay();
    void outputProgressed();
    void dropRequest();
    void restartReadTimerForBody();

    const HttpListenerSettings m_settings;
    QTcpSocket *m_socket = nullptr;
    QThread *m_thread = nullptr;
    QTimer m_readTimer;
    QTimer m_closeTimer;
    std::unique_ptr<HttpRequest> m_request;
    QElapsedTimer m_requestClock; // since the first byte of the current request
    HttpRequestHandler *m_requestHandler;
    HttpConnectionHandlerPool *m_pool;
    std::atomic<bool> m_busy{false};
    std::atomic<qint64> m_idleSince{0};
    // The current connection as the pool sees it (readConnection()): the
    // serial and start of its judging window, and its descriptor, published
    // last and withdrawn first. A window starts over with its start first
    // and its serial after.
    std::atomic<quint64> m_serial{0};
    std::atomic<qint64> m_startMs{0};
    std::atomic<qint64> m_bytesAtStart{0};
    std::atomic<qintptr> m_connectionFd{-1};
    std::atomic<bool> m_serving{false};
    // A large body the request handler admitted is being received.
    std::atomic<bool> m_admittedLargeBody{false};
    std::atomic<qint64> m_skipUntil{0};
    std::atomic<bool> m_reclaimed{false};
    std::atomic<bool> m_promised{false};
    std::atomic<bool> m_answerOut{false};
    std::atomic<qintptr> m_queuedDescriptor{-1};
    // The take-over queued with the descriptor: written by the listener
    // before the descriptor, read by the handler's thread after it.
    TakeOver m_takeOverChoice;
    qint64 m_takeOverDeadline = 0;
    // While the request handler runs: its response and whether the request
    // asked for the connection to be closed.
    const HttpResponse *m_response = nullptr;
    bool m_closeRequested = false;
    qint64 m_requestBytes = 0;
    const QSslConfiguration *m_sslConfiguration;
    CloseState m_closeState = CloseState::Open;
    bool m_connected = false;
    bool m_inRead = false;
    bool m_peerGone = false;
    bool m_releaseWhenSent = false;
};

} // namespace Axl::Http
