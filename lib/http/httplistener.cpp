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

// A refused connection is given this long to take the answer and close.
constexpr int kRefusedLingerMs = 5000;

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
    listen();
}

HttpListener::~HttpListener()
{
    close();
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
    HttpConnectionHandler *handler = m_pool ? m_pool->getConnectionHandler() : nullptr;
    if (!handler) {
        ++m_rejectedCount;
        qDebug("HttpListener: Too many incoming connections");
        refuseConnection(socketDescriptor);
        return;
    }
    ++m_acceptedCount;
    QMetaObject::invokeMethod(handler, "handleConnection", Qt::QueuedConnection,
                              Q_ARG(tSocketDescriptor, socketDescriptor));
}

void HttpListener::refuseConnection(qintptr socketDescriptor)
{
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        ::close(static_cast<int>(socketDescriptor));
        delete socket;
        return;
    }
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // Once the answer is out, shut our side down and drop what the client
    // sends until it closes, so a reset does not destroy the answer.
    auto shutDownWhenSent = [socket] {
        if (socket->bytesToWrite() == 0 && socket->state() == QAbstractSocket::ConnectedState)
            ::shutdown(static_cast<int>(socket->socketDescriptor()), SHUT_WR);
    };
    connect(socket, &QTcpSocket::bytesWritten, socket, shutDownWhenSent);
    connect(socket, &QTcpSocket::readyRead, socket,
            [socket] { socket->skip(socket->bytesAvailable()); });
    QTimer::singleShot(kRefusedLingerMs, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    socket->write(kTooManyConnections);
    socket->flush();
    shutDownWhenSent();
}

} // namespace Axl::Http
