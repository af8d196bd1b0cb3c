#include "lib/http/httplistener.h"

#include "lib/http/httpconnectionhandler.h"
#include "lib/http/httpconnectionhandlerpool.h"

#include <QHostInfo>
#include <QSettings>
#include <QTcpSocket>
#include <QTimer>
#include <QtDebug>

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
    if (!m_pool)
        m_pool = std::make_unique<HttpConnectionHandlerPool>(m_listenerSettings, m_requestHandler);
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
    qDebug("HttpListener: Listening on port %i", static_cast<int>(serverPort()));
    return true;
}

void HttpListener::incomingConnection(qintptr socketDescriptor)
{
    // Connections that wait for a handler go first.
    if (m_waiting.isEmpty() && dispatch(socketDescriptor))
        return;
    if (m_waiting.size() >= kMaxWaiting) {
        refuse(socketDescriptor);
        return;
    }
    m_waiting.append({socketDescriptor, HttpConnectionHandler::nowMs() + kHandlerWaitMs});
    serveWaiting();
}

void HttpListener::serveWaiting()
{
    const qint64 now = HttpConnectionHandler::nowMs();
    while (!m_waiting.isEmpty()) {
        const WaitingConnection first = m_waiting.first();
        if (!dispatch(first.socketDescriptor)) {
            // No handler: the later ones have waited less.
            if (first.deadline > now)
                break;
            refuse(first.socketDescriptor);
        }
        m_waiting.removeFirst();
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

bool HttpListener::dispatch(qintptr socketDescriptor)
{
    // A connection closed before its request needs no handler. Load
    // generators leave many of them: one opened and dropped again after
    // every answer to "Connection: close".
    if (isClosedWithoutRequest(socketDescriptor)) {
        ::close(static_cast<int>(socketDescriptor));
        return true;
    }
    bool takeOver = false;
    HttpConnectionHandler *handler = m_pool ? m_pool->getConnectionHandler(&takeOver) : nullptr;
    if (!handler && m_pool && m_pool->replaceUnusedConnection(socketDescriptor)) {
        ++m_acceptedCount;
        return true;
    }
    if (!handler)
        return false;
    ++m_acceptedCount;
    if (!takeOver)
        handler->setQueuedDescriptor(socketDescriptor);
    QMetaObject::invokeMethod(handler, takeOver ? "takeOver" : "handleConnection", Qt::QueuedConnection,
                              Q_ARG(tSocketDescriptor, socketDescriptor));
    return true;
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
