#include "lib/http/httplistener.h"

#include "lib/http/httpconnectionhandler.h"
#include "lib/http/httpconnectionhandlerpool.h"

#include <QHostInfo>
#include <QSettings>
#include <QTcpSocket>
#include <QTimer>
#include <QtDebug>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Axl::Http {

namespace {

const QByteArray kTooManyConnections = QByteArrayLiteral(
        "HTTP/1.1 503 too many connections\r\nConnection: close\r\n\r\nToo many connections\r\n");

QHostAddress bindAddress(const QString &host)
{
    if (host.isEmpty())
        return QHostAddress(QHostAddress::Any);
    QHostAddress address(host);
    if (address.isNull()) {
        const QList<QHostAddress> addresses = QHostInfo::fromName(host).addresses();
        if (!addresses.isEmpty())
            address = addresses.first();
    }
    return address;
}

// Whether `bytes`, the start of what a client sent, hold a whole request
// head: a line ending in an empty line, after the empty lines a request may
// start with. Over TLS, the whole first record (the client's hello).
bool holdsWholeRequest(const char *bytes, int size, bool tls)
{
    if (tls) {
        constexpr int kRecordHeader = 5;
        if (size < kRecordHeader || bytes[0] != 0x16)
            return false;
        const int length = (static_cast<unsigned char>(bytes[3]) << 8) | static_cast<unsigned char>(bytes[4]);
        // An empty record is no hello.
        return length > 0 && size >= kRecordHeader + length;
    }
    int start = 0;
    while (start < size && (bytes[start] == '\r' || bytes[start] == '\n'))
        ++start;
    for (int i = start; i + 1 < size; ++i) {
        if (bytes[i] != '\n')
            continue;
        if (bytes[i + 1] == '\n' || (bytes[i + 1] == '\r' && i + 2 < size && bytes[i + 2] == '\n'))
            return true;
    }
    return false;
}

} // namespace

HttpListener::HttpListener(QSettings *settings, HttpRequestHandler *requestHandler,
                           QObject *parent)
    : QTcpServer(parent)
    , m_settings(settings)
    , m_requestHandler(requestHandler)
    , m_listenerSettings([this, settings] {
        HttpListenerSettings values;
        HttpListenerSettings::read(*settings, values, m_settingsError);
        return values;
    }())
{
    qRegisterMetaType<tSocketDescriptor>("tSocketDescriptor");
    connect(this, &QTcpServer::acceptError, this, &HttpListener::acceptFailed);
    m_waitTimer.setInterval(1);
    m_waitTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_waitTimer, &QTimer::timeout, this, &HttpListener::serveWaiting);
    listen();
}

HttpListener::~HttpListener()
{
    close();
    m_waitTimer.stop();
    takeReturned();
    for (const WaitingConnection &waiting : qAsConst(m_waiting))
        refuseDescriptor(waiting.socketDescriptor);
    m_waiting.clear();
    // Stops every connection handler and waits for its thread.
    m_pool.reset();
}

bool HttpListener::listen()
{
    m_startError.clear();
    if (!m_settingsError.isEmpty()) {
        m_startError = m_settingsError;
        qCritical("HttpListener: %s", qUtf8Printable(m_settingsError));
        return false;
    }
    if (!m_pool) {
        m_pool = std::make_unique<HttpConnectionHandlerPool>(m_listenerSettings, m_requestHandler);
        connect(m_pool.get(), &HttpConnectionHandlerPool::connectionsReturned, this,
                &HttpListener::serveWaiting, Qt::QueuedConnection);
    }
    if (!m_pool->isSslValid()) {
        m_startError = m_pool->sslError();
        qCritical("HttpListener: not listening on port %i, the TLS settings are unusable",
                  m_listenerSettings.port);
        return false;
    }

    const int port = m_listenerSettings.port;
    const QHostAddress address = bindAddress(m_listenerSettings.host);
    if (address.isNull() || !QTcpServer::listen(address, static_cast<quint16>(port))) {
        const QString reason = address.isNull()
                ? QStringLiteral("unknown host %1").arg(m_listenerSettings.host)
                : errorString();
        m_startError = QStringLiteral("HttpListener: Cannot bind on port %1: %2").arg(port).arg(reason);
        qCritical("HttpListener: Cannot bind on port %i: %s", port, qUtf8Printable(reason));
        return false;
    }
    // QTcpServer queues at most 50 connections not yet accepted; a burst of
    // clients beyond that would lose SYNs and wait a second for the retry.
    ::listen(static_cast<int>(socketDescriptor()), SOMAXCONN);
    // A connection is handed over only once its client has sent something,
    // or has stayed silent for a second: a client that opens connections
    // and sends nothing holds no handler with them.
    const int deferSeconds = kDeferAcceptSeconds;
    m_pool->setAcceptDeferred(::setsockopt(static_cast<int>(socketDescriptor()), IPPROTO_TCP,
                                           TCP_DEFER_ACCEPT, &deferSeconds, sizeof deferSeconds)
                              == 0);
    qDebug("HttpListener: Listening on port %i", static_cast<int>(serverPort()));
    return true;
}

void HttpListener::incomingConnection(qintptr socketDescriptor)
{
    const qint64 now = HttpConnectionHandler::nowMs();
    WaitingConnection connection{socketDescriptor, now, now + kHandlerWaitMs};
    // Connections that wait for a handler go first.
    Chances chances;
    if (m_waiting.isEmpty() && dispatch(connection, chances))
        return;
    if (m_waiting.size() >= kMaxWaiting) {
        refuse(socketDescriptor);
        return;
    }
    m_waiting.append(connection);
    serveWaiting();
}

void HttpListener::takeReturned()
{
    if (!m_pool)
        return;
    const QList<QPair<qintptr, qint64>> returned = m_pool->takeReturnedConnections();
    for (const auto &connection : returned) {
        // Counted again when it is handed over or refused.
        --m_acceptedCount;
        // In order of deadline, which is the order of arrival.
        int at = 0;
        while (at < m_waiting.size() && m_waiting.at(at).deadline <= connection.second)
            ++at;
        // Only a connection that brought its whole request is chosen a
        // handler to take over.
        WaitingConnection returnedConnection{connection.first, connection.second - kWholeRequestWaitMs,
                                             connection.second};
        returnedConnection.wholeRequest = true;
        m_waiting.insert(at, returnedConnection);
    }
}

void HttpListener::serveWaiting()
{
    takeReturned();
    const qint64 now = HttpConnectionHandler::nowMs();
    Chances chances;
    for (int i = 0; i < m_waiting.size();) {
        WaitingConnection &connection = m_waiting[i];
        if (dispatch(connection, chances)) {
            m_waiting.removeAt(i);
        } else if (connection.deadline <= now) {
            refuse(connection.socketDescriptor);
            m_waiting.removeAt(i);
        } else {
            ++i;
        }
    }
    if (m_waiting.isEmpty())
        m_waitTimer.stop();
    else if (!m_waitTimer.isActive())
        m_waitTimer.start();
}

void HttpListener::refuse(qintptr socketDescriptor)
{
    ++m_rejectedCount;
    qDebug("HttpListener: Too many incoming connections");
    refuseDescriptor(socketDescriptor);
}

void HttpListener::inspect(WaitingConnection &connection)
{
    const int fd = static_cast<int>(connection.socketDescriptor);
    int waiting = 0;
    if (connection.wholeRequest || ::ioctl(fd, FIONREAD, &waiting) != 0 || waiting == connection.bytesSeen)
        return;
    connection.bytesSeen = waiting;
    if (m_peekBuffer.isEmpty())
        m_peekBuffer.resize(kMaxPeekBytes);
    const ssize_t n = ::recv(fd, m_peekBuffer.data(), size_t(m_peekBuffer.size()), MSG_PEEK | MSG_DONTWAIT);
    connection.wholeRequest = n > 0
            && holdsWholeRequest(m_peekBuffer.constData(), int(n), m_pool && m_pool->isSslEnabled());
    // Such a one may wait until the connections that hold the handlers can
    // be judged.
    if (connection.wholeRequest)
        connection.deadline = qMax(connection.deadline, connection.arrivedMs + kWholeRequestWaitMs);
}

bool HttpListener::dispatch(WaitingConnection &connection, Chances &chances)
{
    const qintptr socketDescriptor = connection.socketDescriptor;
    // A connection closed before its request needs no handler. Load
    // generators leave many of them: one opened and dropped again after
    // every answer to "Connection: close".
    if (isClosedWithoutRequest(socketDescriptor)) {
        ::close(static_cast<int>(socketDescriptor));
        return true;
    }
    if (!m_pool)
        return false;
    HttpConnectionHandler *handler = nullptr;
    if (chances.freeHandler) {
        handler = m_pool->getConnectionHandler();
        chances.freeHandler = handler != nullptr;
    }
    if (handler) {
        ++m_acceptedCount;
        handler->setQueuedDescriptor(socketDescriptor);
        QMetaObject::invokeMethod(handler, "handleConnection", Qt::QueuedConnection,
                                  Q_ARG(tSocketDescriptor, socketDescriptor));
        return true;
    }
    // A handler whose closing answer is out is as good as free: the new
    // connection goes to whichever handler comes free first.
    if (chances.handOver) {
        chances.handOver = m_pool->handOver(socketDescriptor);
        if (chances.handOver) {
            ++m_acceptedCount;
            return true;
        }
    }
    inspect(connection);
    // A take-over the chosen handler refuses sends the connection back:
    // past its deadline it is not sent out again, so that it cannot go back
    // and forth for as long as the handler keeps refusing.
    if (connection.wholeRequest && chances.takeOver && connection.deadline > HttpConnectionHandler::nowMs()) {
        HttpConnectionHandler::TakeOver choice;
        handler = m_pool->chooseTakeOver(choice);
        chances.takeOver = handler != nullptr;
        if (handler) {
            ++m_acceptedCount;
            handler->queueTakeOver(socketDescriptor, choice, connection.deadline);
            return true;
        }
    }
    if (m_pool->replaceUnusedConnection(socketDescriptor)) {
        ++m_acceptedCount;
        return true;
    }
    return false;
}

void HttpListener::acceptFailed(QAbstractSocket::SocketError error)
{
    // Qt pauses accepting after a failed accept(); out of descriptors, the
    // connections still waiting are taken once some have been closed.
    qWarning("HttpListener: accept failed (%s), accepting again in %d ms",
             qUtf8Printable(errorString()), kAcceptRetryMs);
    Q_UNUSED(error);
    QTimer::singleShot(kAcceptRetryMs, this, [this] {
        if (isListening())
            resumeAccepting();
    });
}

bool isClosedWithoutRequest(qintptr socketDescriptor)
{
    char byte;
    return ::recv(static_cast<int>(socketDescriptor), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

void refuseDescriptor(qintptr socketDescriptor)
{
    const int fd = static_cast<int>(socketDescriptor);
    // What the client has sent already is read and dropped, so closing does
    // not turn it into a reset that destroys the answer.
    char scratch[4096];
    for (int i = 0; i < 16; ++i) {
        const ssize_t n = ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
        if (n <= 0)
            break;
    }
    ssize_t sent = ::send(fd, kTooManyConnections.constData(), size_t(kTooManyConnections.size()),
                          MSG_DONTWAIT | MSG_NOSIGNAL);
    Q_UNUSED(sent);
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

} // namespace Axl::Http
