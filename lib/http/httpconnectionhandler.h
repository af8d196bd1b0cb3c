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
    // A connection is taken over only once it has waited this many ms:
    // idle after an answer (its client may be about to ask again), silent
    // since it was accepted (its request may be on its way), or in the
    // middle of a request.
    static constexpr int kTakeOverAfterMs = 1000;

    // `pool` (may be null) takes the connections refused by takeOver() back
    // to the listener and hands over those waiting for a handler that is
    // finishing its answer.
    HttpConnectionHandler(const HttpListenerSettings &settings, HttpRequestHandler *requestHandler,
                          const QSslConfiguration *sslConfiguration = nullptr,
                          HttpConnectionHandlerPool *pool = nullptr);
    ~HttpConnectionHandler() override;

    bool isBusy() const { return m_busy.load(); }
    void setBusy() { m_busy.store(true); }

    // Since when (monotonic ms, see nowMs()) the connection has waited with
    // no request pending: between keep-alive requests, while it is being
    // closed, or since it was accepted without a byte. 0 while a request is
    // pending or being served, and without a connection.
    qint64 idleSince() const { return m_idleSince.load(); }
    // Since when the request being received has come in, and how many of
    // its bytes are in; 0 when there is no such request or it may not be
    // taken over (a large body admitted by the request handler).
    qint64 requestSince() const { return m_requestSince.load(); }
    qint64 requestBytes() const { return m_progressBytes.load(); }
    // The answer to the current request is with the kernel and the
    // connection is closed after it: the handler is free as soon as the
    // request handler returns.
    bool hasAnswerOut() const { return m_answerOut.load(); }
    // The pool has chosen this handler to take a new connection over; it is
    // not chosen twice and counts as busy until the new connection is taken.
    bool isReclaimed() const { return m_reclaimed.load(); }
    void setReclaimed() { m_reclaimed.store(true); }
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
    void readTimeout();
    void read();
    void disconnected();
    void thread_done();
    // Closes the current connection and takes the queued one instead, when
    // the current one may still be taken over: idle for kTakeOverAfterMs
    // with nothing waiting to be read and its answer delivered, or, with
    // `slowAllowed`, a request that has been coming in for that long.
    // Otherwise the queued connection goes back to the listener, which
    // lets it wait for a handler until `deadline` (see nowMs()).
    void takeOver(qint64 deadline, bool slowAllowed);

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
    qintptr takeQueuedDescriptor();
    bool isIdleNow() const;
    bool isSlowNow() const;
    void publishProgress();
    void markIdle(qint64 delayMs = 0) { m_idleSince.store(nowMs() + delayMs); }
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
    qint64 m_requestStartMs = 0;  // nowMs() at the first byte of the current request
    bool m_admittedLargeBody = false;
    HttpRequestHandler *m_requestHandler;
    HttpConnectionHandlerPool *m_pool;
    std::atomic<bool> m_busy{false};
    std::atomic<qint64> m_idleSince{0};
    std::atomic<qint64> m_requestSince{0};
    std::atomic<qint64> m_progressBytes{0};
    std::atomic<bool> m_reclaimed{false};
    std::atomic<bool> m_promised{false};
    std::atomic<bool> m_answerOut{false};
    std::atomic<qintptr> m_queuedDescriptor{-1};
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
