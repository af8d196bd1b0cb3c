#include "lib/http/httpconnectionhandler.h"

#include "lib/http/httpconnectionhandlerpool.h"
#include "lib/http/httprequest.h"
#include "lib/http/httprequesthandler.h"
#include "lib/http/httpresponse.h"
#include "lib/http/tcpprogress.h"

#include <QSemaphore>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QThread>
#include <QtDebug>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Axl::Http {

namespace {

bool equalsIgnoreCase(const QByteArray &value, const char *expected)
{
    return value.compare(expected, Qt::CaseInsensitive) == 0;
}

// Bytes still waiting to go out, including what TLS has already encrypted.
qint64 pendingOutput(const QTcpSocket *socket)
{
    qint64 pending = socket->bytesToWrite();
    if (const auto *sslSocket = qobject_cast<const QSslSocket *>(socket))
        pending += sslSocket->encryptedBytesToWrite();
    return pending;
}

// Whether the connection is closed after this answer: asked for by the
// request (`closeRequested`) or by the response, or an answer whose end the
// client could not tell from anything but the end of the connection.
bool closesAfter(bool closeRequested, const HttpResponse &response)
{
    if (closeRequested)
        return true;
    const QMap<QByteArray, QByteArray> &headers = response.getHeaders();
    if (equalsIgnoreCase(headers.value("Connection"), "close"))
        return true;
    return !headers.contains("Content-Length")
            && !equalsIgnoreCase(headers.value("Transfer-Encoding"), "chunked");
}

const QByteArray kRequestTimeout = QByteArrayLiteral("Request Timeout");

} // namespace

qint64 HttpConnectionHandler::nowMs()
{
    static const QElapsedTimer clock = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return clock.elapsed() + 1; // never 0, which means "not idle"
}

HttpConnectionHandler::HttpConnectionHandler(const HttpListenerSettings &settings,
                                             HttpRequestHandler *requestHandler,
                                             const QSslConfiguration *sslConfiguration,
                                             HttpConnectionHandlerPool *pool)
    : QObject()
    , m_settings(settings)
    , m_readTimer(this)
    , m_closeTimer(this)
    , m_requestHandler(requestHandler)
    , m_pool(pool)
    , m_sslConfiguration(sslConfiguration)
{
    m_readTimer.setSingleShot(true);
    m_closeTimer.setSingleShot(true);

    m_thread = new QThread();
    // The thread makes its event loop (and takes a descriptor for it)
    // before the pool goes on accepting, so the descriptor the pool saw free
    // is still there for it.
    QSemaphore started;
    connect(m_thread, &QThread::started, m_thread, [&started] { started.release(); }, Qt::DirectConnection);
    m_thread->start();
    started.acquire();
    disconnect(m_thread, &QThread::started, m_thread, nullptr);
    moveToThread(m_thread);

    createSocket();

    connect(m_socket, &QTcpSocket::readyRead, this, &HttpConnectionHandler::read);
    connect(m_socket, &QTcpSocket::disconnected, this, &HttpConnectionHandler::disconnected);
    connect(m_socket, &QTcpSocket::bytesWritten, this, [this] { outputProgressed(); });
    if (auto *sslSocket = qobject_cast<QSslSocket *>(m_socket))
        connect(sslSocket, &QSslSocket::encryptedBytesWritten, this, [this] { outputProgressed(); });
    connect(&m_readTimer, &QTimer::timeout, this, &HttpConnectionHandler::readTimeout);
    connect(&m_closeTimer, &QTimer::timeout, this, [this] {
        // The client neither took our output nor closed in time.
        m_socket->abort();
        finishConnection();
    });
    connect(m_thread, &QThread::finished, this, &HttpConnectionHandler::thread_done);
}

HttpConnectionHandler::~HttpConnectionHandler()
{
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
    // A connection handed over that the thread never took.
    const qintptr queued = m_queuedDescriptor.exchange(-1);
    if (queued >= 0)
        refuseDescriptor(queued);
}

void HttpConnectionHandler::createSocket()
{
    if (m_sslConfiguration) {
        qDebug("HttpConnectionHandler (%p): SSL is enabled", static_cast<void *>(this));
        auto *sslSocket = new QSslSocket();
        sslSocket->setSslConfiguration(*m_sslConfiguration);
        m_socket = sslSocket;
    } else {
        m_socket = new QTcpSocket();
    }
    m_socket->moveToThread(m_thread);
}

void HttpConnectionHandler::handleConnection(tSocketDescriptor socketDescriptor)
{
    // The descriptor handed over is queued with the handler; the listener
    // may have put another connection in its place, its own client having
    // closed it unused meanwhile.
    const qintptr queued = takeQueuedDescriptor();
    takeConnection(queued >= 0 ? queued : qintptr(socketDescriptor));
}

qintptr HttpConnectionHandler::takeQueuedDescriptor()
{
    for (;;) {
        qintptr current = m_queuedDescriptor.load();
        if (current == kClaimedDescriptor) {
            // The listener is looking at it, for as long as one recv().
            QThread::yieldCurrentThread();
            continue;
        }
        if (m_queuedDescriptor.compare_exchange_weak(current, -1))
            return current;
    }
}

void HttpConnectionHandler::takeConnection(qintptr socketDescriptor)
{
    setBusy();
    if (m_socket->isOpen()) {
        // Still serving another connection: this one cannot be taken.
        qCritical("HttpConnectionHandler (%p): before handleConnection, socket isOpen!",
                  static_cast<void *>(this));
        refuseDescriptor(socketDescriptor);
        return;
    }

    // Reset the reused socket, so nothing of the previous connection (buffers,
    // TLS state) carries over.
    m_socket->connectToHost(QString(), 0);
    m_socket->abort();

    if (!m_socket->setSocketDescriptor(socketDescriptor)) {
        qCritical("HttpConnectionHandler (%p): cannot initialize socket: %s",
                  static_cast<void *>(this), qUtf8Printable(m_socket->errorString()));
        refuseDescriptor(socketDescriptor);
        m_connected = true;
        finishConnection();
        return;
    }
    m_connected = true;
    m_answerOut.store(false);
    m_peerGone = false;
    m_closeState = CloseState::Open;
    m_requestBytes = 0;
    m_socket->setReadBufferSize(kReadBufferSize);
    // An answer written in parts must not wait for the acknowledgement of
    // the previous part before the next one leaves.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);

    if (auto *sslSocket = qobject_cast<QSslSocket *>(m_socket)) {
        qDebug("HttpConnectionHandler (%p): Starting encryption", static_cast<void *>(this));
        sslSocket->startServerEncryption();
    }

    m_readTimer.start(m_settings.readTimeout);
    dropRequest();
    publishConnection();
}

void HttpConnectionHandler::publishConnection()
{
    const qintptr fd = m_socket->socketDescriptor();
    const qint64 moved = qMax<qint64>(0, tcpBytesMoved(fd));
    // A connection the kernel handed over without a byte from its client
    // has been silent for the second it defers such ones already.
    const bool silentSinceDeferred = moved == 0 && m_pool && m_pool->isAcceptDeferred();
    ++m_serial;
    m_startMs.store(nowMs() - (silentSinceDeferred ? kTakeOverAfterMs : 0));
    m_bytesAtStart.store(moved);
    m_serving.store(false);
    m_admittedLargeBody.store(false);
    m_connectionFd.store(fd);
}

bool HttpConnectionHandler::readConnection(Reading &reading) const
{
    const qintptr fd = m_connectionFd.load();
    if (fd < 0)
        return false;
    reading.serial = m_serial.load();
    reading.startMs = m_startMs.load();
    reading.bytesAtStart = m_bytesAtStart.load();
    reading.bytesMoved = tcpBytesMoved(fd);
    reading.unread = tcpUnread(fd);
    reading.unacknowledged = tcpUnacknowledged(fd);
    // The descriptor is withdrawn before it is closed and published after
    // the serial changes: unchanged, the reading is of this connection.
    return reading.bytesMoved >= 0 && m_connectionFd.load() == fd && m_serial.load() == reading.serial;
}

void HttpConnectionHandler::queueTakeOver(qintptr socketDescriptor, const TakeOver &choice, qint64 deadline)
{
    m_takeOverChoice = choice;
    m_takeOverDeadline = deadline;
    m_queuedDescriptor.store(socketDescriptor);
    QMetaObject::invokeMethod(this, &HttpConnectionHandler::takeOver, Qt::QueuedConnection);
}

void HttpConnectionHandler::takeOver()
{
    // Settled already when a request started before this call came
    // (settleTakeOver()); the mark then is another choice's, or none.
    if (!m_reclaimed.load())
        return;
    const qintptr next = takeQueuedDescriptor();
    if (next < 0)
        return; // the listener is queueing it, with a call of its own
    const TakeOver choice = m_takeOverChoice;
    const qint64 deadline = m_takeOverDeadline;
    // The reclaim mark stays until the new connection is taken: a handler
    // that is neither busy nor reclaimed would be handed another one.
    if (m_connected && !qualifies(choice)) {
        passOnTakeOver(next, deadline);
        // A request that came in is served as soon as we are back.
        if (hasRequestWaiting())
            QMetaObject::invokeMethod(this, &HttpConnectionHandler::read, Qt::QueuedConnection);
        return;
    }
    if (m_connected)
        giveWay();
    takeConnection(next);
    m_reclaimed.store(false);
}

void HttpConnectionHandler::passOnTakeOver(qintptr socketDescriptor, qint64 deadline)
{
    // This connection keeps its handler, the new one waits for another;
    // this one is not chosen again at once.
    m_skipUntil.store(nowMs() + kRejudgeAfterMs);
    m_reclaimed.store(false);
    if (m_pool)
        m_pool->returnConnection(socketDescriptor, deadline);
    else
        refuseDescriptor(socketDescriptor);
}

void HttpConnectionHandler::settleTakeOver()
{
    // Called with m_serving set, which the pool looks at after it marked
    // its choice: a mark seen here is of a choice whose connection is
    // queued, or is about to be, or is taken back by the pool at once.
    while (m_reclaimed.load()) {
        const qintptr next = takeQueuedDescriptor();
        if (next >= 0) {
            passOnTakeOver(next, m_takeOverDeadline);
            return;
        }
        QThread::yieldCurrentThread();
    }
}

void HttpConnectionHandler::restartJudging()
{
    // The time the request handler took is not the client's: the
    // connection is judged afresh from here, on what it does with the
    // answer and its next request. The window counts from the pool's first
    // look after this, a little later and never earlier, which keeps the
    // kernel's count off the path of every request. The mark goes first, the
    // serial after (readConnection()).
    m_bytesAtStart.store(kFromFirstLook);
    ++m_serial;
}

bool HttpConnectionHandler::hasRequestWaiting() const
{
    // Between requests, bytes waiting (read ahead, or still in the kernel)
    // are a request the client has sent: it is served, not cut.
    return m_closeState == CloseState::Open && !m_request
            && (m_socket->bytesAvailable() > 0 || tcpUnread(m_socket->socketDescriptor()) > 0);
}

bool HttpConnectionHandler::isDelivered() const
{
    // What we still buffer is lost on close, and what the kernel holds
    // unacknowledged is lost as soon as the client sends anything more.
    return pendingOutput(m_socket) == 0 && tcpUnacknowledged(m_socket->socketDescriptor()) == 0;
}

bool HttpConnectionHandler::qualifies(const TakeOver &choice) const
{
    if (!m_connected || m_inRead || m_admittedLargeBody.load() || m_answerOut.load()
        || choice.serial != m_serial.load() || hasRequestWaiting())
        return false;
    const qint64 now = nowMs();
    if (choice.reason == TakeOverReason::Idle) {
        const qint64 since = m_idleSince.load();
        return since != 0 && now - since >= kIdleReclaimMs && isDelivered();
    }
    // Judged again on what the kernel says now.
    const qint64 moved = tcpBytesMoved(m_socket->socketDescriptor());
    const qint64 elapsed = now - choice.sinceMs;
    return moved >= 0 && elapsed >= kTakeOverAfterMs
            && (moved - choice.bytesSince) * 1000 < kMinBytesPerSecond * elapsed;
}

void HttpConnectionHandler::giveWay()
{
    const int fd = static_cast<int>(m_socket->socketDescriptor());
    if (isDelivered() && m_socket->bytesAvailable() == 0 && m_pool) {
        // Closed as a server closes an idle connection: our side ends, and
        // what the client may have sent meanwhile is read and dropped for a
        // while, so that it sees the close rather than a reset and sends
        // its request again on a new connection. Our descriptor goes; a
        // copy of it lingers with the pool.
        const int lingering = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        ::shutdown(fd, SHUT_WR);
        if (lingering >= 0)
            m_pool->lingerClose(lingering);
    } else {
        // An answer the client has not taken, or a request it has not
        // finished, at less than the lowest rate: cut, and what the kernel
        // still holds of it is dropped at once.
        const linger cut = {1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &cut, sizeof cut);
    }
    // The handler stays busy: the disconnected() the abort emits finds the
    // connection finished already.
    dropRequest();
    finishConnection(false);
}

void HttpConnectionHandler::readTimeout()
{
    // While a request is being served the timer does not count: it is
    // started afresh when the answer is out.
    if (!m_connected || m_inRead || m_closeState != CloseState::Open)
        return;
    // No answer: the client did not finish its request in time. A client
    // that sent nothing of a request leaves nothing unread behind.
    const bool nothingPending = m_requestBytes == 0 && m_socket->bytesAvailable() == 0;
    dropRequest();
    closeConnection(nothingPending);
}

void HttpConnectionHandler::read()
{
    // A request handler that waits in a local event loop brings us back here
    // while the current request is in use; its loop goes on reading afterwards.
    if (!m_connected || m_inRead)
        return;
    if (m_closeState != CloseState::Open) {
        // Closing: what the client still sends is dropped.
        m_socket->skip(m_socket->bytesAvailable());
        return;
    }

    m_inRead = true;
    while (m_connected && m_closeState == CloseState::Open && !m_peerGone
           && m_socket->bytesAvailable() > 0) {
        m_idleSince.store(0);
        if (!m_request) {
            m_request = std::make_unique<HttpRequest>(m_settings);
            m_requestClock.start();
            m_requestBytes = 0;
            m_admittedLargeBody.store(false);
        }
        bool refused = false;
        while (m_socket->bytesAvailable() > 0 && m_request->getStatus() != HttpRequest::complete
               && m_request->getStatus() != HttpRequest::abort) {
            const qint64 before = m_socket->bytesAvailable();
            const bool inHead = m_request->getStatus() != HttpRequest::waitForBody;
            m_request->readFromSocket(m_socket);
            m_requestBytes += before - m_socket->bytesAvailable();
            if (m_request->getStatus() == HttpRequest::waitForBody) {
                if (inHead && m_request->announcesLargeBody()) {
                    if (!admitBody()) {
                        refused = true;
                        break;
                    }
                }
                restartReadTimerForBody();
            }
        }
        if (refused)
            break;

        if (m_request->getStatus() == HttpRequest::abort) {
            answerAndClose(m_request->getAbortStatusCode(), m_request->getAbortStatusText());
            break;
        }
        if (m_request->getStatus() != HttpRequest::complete) {
            // A client that sends slower than any honest one would holds
            // a handler for nothing.
            const qint64 elapsed = m_requestClock.elapsed();
            if (elapsed > m_settings.readTimeout && m_requestBytes * 1000 < kMinBytesPerSecond * elapsed) {
                qDebug("HttpConnectionHandler (%p): request too slow, %lld bytes in %lld ms",
                       static_cast<void *>(this), static_cast<long long>(m_requestBytes),
                       static_cast<long long>(elapsed));
                answerAndClose(408, kRequestTimeout);
            }
            break;
        }
        m_requestBytes = 0;
        serveRequest();
    }
    m_inRead = false;

    if (m_peerGone) {
        m_peerGone = false;
        dropRequest();
        finishConnection();
    }
}

bool HttpConnectionHandler::admitBody()
{
    HttpResponse response(m_socket);
    response.setHeader("Connection", "close");
    bool admitted = false;
    m_serving.store(true);
    settleTakeOver();
    try {
        admitted = m_requestHandler->admitBody(*m_request, response);
    } catch (...) {
        qCritical("HttpConnectionHandler (%p): An uncatched exception occurred in the request "
                  "handler",
                  static_cast<void *>(this));
        if (!response.hasSentHeaders())
            response.setStatus(500, "Internal Server Error");
    }
    if (admitted) {
        m_admittedLargeBody.store(true);
        restartJudging();
        m_serving.store(false);
        return true;
    }
    // Refused on its head: the body is dropped as it arrives, never read.
    dropRequest();
    m_readTimer.stop();
    if (!response.hasSentLastPart() && !response.hasWriteFailed())
        response.write(QByteArray(), true);
    restartJudging();
    m_serving.store(false);
    if (response.hasWriteFailed()) {
        m_socket->abort();
        finishConnection();
        return false;
    }
    closeConnection(false);
    return false;
}

void HttpConnectionHandler::restartReadTimerForBody()
{
    // A body that keeps arriving does not time out between reads, but the
    // whole request stays within its bound.
    const qint64 bound = qint64(m_settings.readTimeout) * kRequestTimeoutFactor;
    const qint64 left = bound - m_requestClock.elapsed();
    m_readTimer.start(int(qBound<qint64>(0, left, m_settings.readTimeout)));
}

void HttpConnectionHandler::serveRequest()
{
    HttpResponse response(m_socket);
    bool closeAfter = false;
    if (equalsIgnoreCase(m_request->getHeader("connection"), "close")
        || equalsIgnoreCase(m_request->getVersion(), "HTTP/1.0")) {
        closeAfter = true;
        response.setHeader("Connection", "close");
    }

    HttpResponse *answer = &response;
    std::unique_ptr<HttpResponse> errorResponse;
    bool abortConnection = false;
    m_response = &response;
    m_closeRequested = closeAfter;
    m_serving.store(true);
    settleTakeOver();
    try {
        m_requestHandler->service(*m_request, response);
    } catch (...) {
        qCritical("HttpConnectionHandler (%p): An uncatched exception occurred in the request "
                  "handler",
                  static_cast<void *>(this));
        if (!response.hasSentHeaders()) {
            errorResponse = std::make_unique<HttpResponse>(m_socket);
            errorResponse->setStatus(500, "Internal Server Error");
            if (closeAfter)
                errorResponse->setHeader("Connection", "close");
            answer = errorResponse.get();
        } else if (!response.hasSentLastPart()) {
            // Part of an answer is out; ending it normally would present a
            // truncated answer as complete.
            abortConnection = true;
        }
    }
    m_response = nullptr;
    dropRequest();

    if (!abortConnection && !answer->hasSentLastPart() && !answer->hasWriteFailed())
        answer->write(QByteArray(), true);
    restartJudging();
    m_serving.store(false);

    if (abortConnection || answer->hasWriteFailed() || m_peerGone
        || m_socket->state() != QAbstractSocket::ConnectedState) {
        m_socket->abort();
        finishConnection();
        return;
    }

    if (closesAfter(closeAfter, *answer)) {
        closeConnection(true);
    } else {
        m_readTimer.start(m_settings.readTimeout);
        m_idleSince.store(nowMs());
    }
}

void HttpConnectionHandler::answerAndClose(int statusCode, const QByteArray &statusText)
{
    dropRequest();
    m_readTimer.stop();
    HttpResponse response(m_socket);
    response.setStatus(statusCode, statusText);
    response.setHeader("Connection", "close");
    response.write(QByteArray(), true);
    if (response.hasWriteFailed()) {
        m_socket->abort();
        finishConnection();
        return;
    }
    closeConnection(false);
}

void HttpConnectionHandler::closeConnection(bool requestComplete)
{
    m_readTimer.stop();
    m_idleSince.store(0);
    m_closeState = CloseState::Flushing;
    m_releaseWhenSent = requestComplete;
    m_closeTimer.start(kOutputDrainTimeoutMs);
    continueClose();
}

void HttpConnectionHandler::outputProgressed()
{
    // An answer that closes its connection frees the handler once it is
    // with the kernel, even while the request handler still has work to do
    // after it: the client may already be back on a new connection.
    if (m_response && !m_answerOut.load() && m_response->hasSentLastPart()
        && !m_response->hasWriteFailed() && pendingOutput(m_socket) == 0
        && closesAfter(m_closeRequested, *m_response)) {
        m_answerOut.store(true);
    }
    continueClose();
}

void HttpConnectionHandler::continueClose()
{
    if (!m_connected || m_closeState != CloseState::Flushing)
        return;
    if (pendingOutput(m_socket) > 0)
        return; // bytesWritten brings us back
    ::shutdown(static_cast<int>(m_socket->socketDescriptor()), SHUT_WR);
    m_socket->skip(m_socket->bytesAvailable());
    if (m_releaseWhenSent) {
        // The whole request was read and the answer is with the kernel,
        // which finishes sending it after the descriptor is closed: the
        // handler is free at once.
        m_socket->abort();
        finishConnection();
        return;
    }
    // A request refused before it was read whole: the client may still be
    // sending it. Drop what it sends until it closes, so its unread bytes
    // cannot turn into a reset that destroys the answer before the client
    // read it.
    m_closeState = CloseState::Lingering;
    m_closeTimer.start(kLingerTimeoutMs);
}

void HttpConnectionHandler::disconnected()
{
    if (m_inRead) {
        // Finished when the read loop unwinds; the request is still in use.
        m_peerGone = true;
        return;
    }
    finishConnection();
}

void HttpConnectionHandler::finishConnection(bool release)
{
    if (!m_connected)
        return;
    m_connected = false;
    // Withdrawn before the descriptor is closed (readConnection()).
    m_connectionFd.store(-1);
    m_idleSince.store(0);
    m_requestBytes = 0;
    m_readTimer.stop();
    m_closeTimer.stop();
    m_closeState = CloseState::Open;
    // A socket the peer closed is unconnected but still open for reading
    // what was left; close it so it can take the next connection.
    m_socket->abort();
    m_socket->close();
    if (!m_inRead)
        dropRequest();
    // Before the hand-over below: from here on the pool counts on this
    // handler no more for a connection accepted meanwhile.
    m_answerOut.store(false);
    if (!release)
        return;
    if (m_pool) {
        // A connection accepted while every handler was busy, some with
        // their closing answer out: the first handler free takes it, once
        // the read loop has unwound.
        const qintptr next = m_pool->claimHandedOver(this);
        if (next >= 0) {
            m_queuedDescriptor.store(next);
            QMetaObject::invokeMethod(this, "handleConnection", Qt::QueuedConnection,
                                      Q_ARG(tSocketDescriptor, next));
            return;
        }
    }
    // Last: from here on the pool may hand this handler a new connection.
    m_busy.store(false);
}

void HttpConnectionHandler::dropRequest()
{
    // A large body's exemption ends with it, however it ends.
    m_admittedLargeBody.store(false);
    m_request.reset();
}

void HttpConnectionHandler::thread_done()
{
    m_readTimer.stop();
    m_closeTimer.stop();
    if (m_socket) {
        m_socket->abort();
        delete m_socket;
        m_socket = nullptr;
    }
}

} // namespace Axl::Http
