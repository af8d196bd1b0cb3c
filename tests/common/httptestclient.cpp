/*
 * A test HTTP client over a plain or TLS socket, driven by polling the event loop. Socket signals
 * set the connected, encrypted and closed flags and append incoming bytes to m_received, which
 * keeps everything, and m_pending, which holds the unparsed bytes. waitUntil spins QTest::qWait
 * until a condition holds or time runs out. takeResponse removes each parsed response from
 * m_pending, so successive waitForResponse calls return responses in order. connectTo must succeed
 * before send.
 */
#include "httptestclient.h"

#include <QElapsedTimer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTest>

namespace Axl::Test {

// The condition is checked before the clock, so a condition that is already true succeeds even
// with a timeout of 0. The wait can overshoot by one 2 ms step.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(2);
    }
    return true;
}

QByteArray HttpTestResponse::header(const QByteArray &name) const
{
    for (const auto &pair : headers) {
        if (pair.first.compare(name, Qt::CaseInsensitive) == 0)
            return pair.second;
    }
    return QByteArray();
}

bool HttpTestResponse::hasHeader(const QByteArray &name) const
{
    for (const auto &pair : headers) {
        if (pair.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

HttpTestClient::HttpTestClient(bool tls, QObject *parent)
    : QObject(parent)
{
    if (tls) {
        auto *sslSocket = new QSslSocket(this);
        // Lets the handshake complete without verifying the server's certificate.
        sslSocket->setPeerVerifyMode(QSslSocket::VerifyNone);
        connect(sslSocket, &QSslSocket::encrypted, this, [this] { m_encrypted = true; });
        m_socket = sslSocket;
    } else {
        m_socket = new QTcpSocket(this);
    }
    connect(m_socket, &QTcpSocket::connected, this, [this] { m_connected = true; });
    connect(m_socket, &QTcpSocket::readyRead, this, &HttpTestClient::collect);
    connect(m_socket, &QTcpSocket::disconnected, this, [this] {
        // Collects the last bytes before marking the socket closed; a response without a length is
        // complete only once m_closed is set.
        collect();
        m_closed = true;
    });
    connect(m_socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        // Only a remote close counts as closed; other errors leave m_closed false.
        if (error == QAbstractSocket::RemoteHostClosedError) {
            collect();
            m_closed = true;
        }
    });
}

HttpTestClient::~HttpTestClient()
{
    m_socket->abort();
}

bool HttpTestClient::connectTo(quint16 port, int timeoutMs)
{
    if (auto *sslSocket = qobject_cast<QSslSocket *>(m_socket)) {
        sslSocket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        // Succeeds only after the handshake; a close before encryption returns false at once
        // instead of waiting out the timeout.
        return waitUntil([this] { return m_encrypted || m_closed; }, timeoutMs) && m_encrypted;
    }
    m_socket->connectToHost(QHostAddress::LocalHost, port);
    return waitUntil([this] { return m_connected; }, timeoutMs);
}

void HttpTestClient::send(const QByteArray &bytes)
{
    m_socket->write(bytes);
    m_socket->flush();
}

void HttpTestClient::collect()
{
    if (!m_socket->isOpen())
        return;
    const QByteArray data = m_socket->readAll();
    m_received += data;
    m_pending += data;
}

bool HttpTestClient::waitForResponse(HttpTestResponse &response, int timeoutMs)
{
    return waitUntil([&] { return takeResponse(response); }, timeoutMs);
}

bool HttpTestClient::waitForClosed(int timeoutMs)
{
    return waitUntil([this] { return m_closed; }, timeoutMs);
}

bool HttpTestClient::waitForBytes(int size, int timeoutMs)
{
    return waitUntil([&] { return m_received.size() >= size; }, timeoutMs);
}

// Body framing is chosen in this order: chunked, then Content-Length, then read until close. On
// any false return, m_pending is left untouched until the whole response is present.
bool HttpTestClient::takeResponse(HttpTestResponse &response)
{
    const int headEnd = m_pending.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return false;
    HttpTestResponse parsed;
    const QList<QByteArray> lines = m_pending.left(headEnd).split('\n');
    const QByteArray statusLine = lines.first().trimmed();
    const int firstBlank = statusLine.indexOf(' ');
    const int secondBlank = statusLine.indexOf(' ', firstBlank + 1);
    // "HTTP/1.1 404 Not Found" has blanks at 8 and 12, so mid(9, 3) gives 404 and the reason is
    // "Not Found"; without a second blank the reason is empty.
    parsed.status = statusLine.mid(firstBlank + 1, secondBlank - firstBlank - 1).toInt();
    parsed.reason = secondBlank > 0 ? statusLine.mid(secondBlank + 1) : QByteArray();
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const int colon = line.indexOf(':');
        parsed.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }

    int pos = headEnd + 4;
    if (parsed.header("Transfer-Encoding").compare("chunked", Qt::CaseInsensitive) == 0) {
        parsed.chunked = true;
        for (;;) {
            const int lineEnd = m_pending.indexOf("\r\n", pos);
            if (lineEnd < 0)
                return false;
            bool ok = false;
            // The chunk size line is hexadecimal; for example, "1a" is 26 bytes.
            const int size = m_pending.mid(pos, lineEnd - pos).toInt(&ok, 16);
            if (!ok)
                return false;
            // Needs the chunk data plus the CRLF that follows it.
            if (m_pending.size() < lineEnd + 2 + size + 2)
                return false;
            if (size == 0) {
                // For the final "0\r\n\r\n", lineEnd + 4 skips both CRLFs.
                pos = lineEnd + 4;
                break;
            }
            parsed.body += m_pending.mid(lineEnd + 2, size);
            pos = lineEnd + 2 + size + 2;
        }
    } else if (parsed.hasHeader("Content-Length")) {
        const int size = parsed.header("Content-Length").toInt();
        if (m_pending.size() < pos + size)
            return false;
        parsed.body = m_pending.mid(pos, size);
        pos += size;
    } else {
        // With no length given, the body is everything received until the server closes.
        if (!m_closed)
            return false;
        parsed.body = m_pending.mid(pos);
        pos = m_pending.size();
    }
    m_pending.remove(0, pos);
    response = parsed;
    return true;
}

} // namespace Axl::Test
