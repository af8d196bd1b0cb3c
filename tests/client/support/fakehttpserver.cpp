/*
 * Implements a local HTTP server for client tests. It listens on a free loopback port, reads one
 * request per connection, records it, and answers with a reply chosen by a handler, by a
 * method-and-path table, or by a 404 default. A reply can also hang, close without answering, or
 * be delayed, and each answer closes the connection. Tests wait on requestReceived through
 * waitForRequests, which spins a local event loop until enough requests have arrived or the
 * deadline passes.
 */
#include "fakehttpserver.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace Axl::Test {

namespace {

QByteArray reasonPhrase(int status)
{
    // Known statuses map to their standard phrase; any other code gets "Status" unless the reply
    // sets its own reason.
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 413: return "Payload Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// Decodes a chunked body at the front of `data`; false while incomplete.
bool takeChunked(const QByteArray &data, int from, QByteArray &body, int &end)
{
    // Example: "3\r\nabc\r\n0\r\n\r\n" from 0 reads size 3, appends abc and moves pos to 8, then
    // reads size 0 and sets end to 13.
    int pos = from;
    body.clear();
    for (;;) {
        const int lineEnd = data.indexOf("\r\n", pos);
        if (lineEnd < 0)
            return false;
        bool ok = false;
        // Chunk extensions after ';' are dropped and the size is read as hex.
        const int size = data.mid(pos, lineEnd - pos).split(';').value(0).trimmed().toInt(&ok, 16);
        if (!ok || size < 0)
            return false;
        pos = lineEnd + 2;
        // After the last chunk, the next CRLF closes the body.
        if (size == 0) {
            const int trailerEnd = data.indexOf("\r\n", pos);
            if (trailerEnd < 0)
                return false;
            end = trailerEnd + 2;
            return true;
        }
        // Waits until the chunk and the two bytes after it are buffered; those two bytes are
        // skipped as the CRLF.
        if (data.size() < pos + size + 2)
            return false;
        body += data.mid(pos, size);
        pos += size + 2;
    }
}

// Parses one complete request at the front of `buffer` and removes it;
// false while the request is incomplete.
bool takeRequest(QByteArray &buffer, FakeHttpServer::Request &request)
{
    // Nothing is parsed until the blank line that ends the head has arrived.
    const int headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return false;
    // Lines are split on LF and trimmed, so CRLF endings work too.
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    FakeHttpServer::Request parsed;
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    parsed.method = requestLine.value(0);
    parsed.target = requestLine.value(1);
    // Example: target /api/x?a=1 gives path /api/x and query a=1.
    const int question = parsed.target.indexOf('?');
    parsed.path = question < 0 ? parsed.target : parsed.target.left(question);
    parsed.query = question < 0 ? QByteArray() : parsed.target.mid(question + 1);
    int length = 0;
    bool chunked = false;
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i);
        const int colon = line.indexOf(':');
        // Lines with no name before a colon are skipped.
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        parsed.headers.append({name, value});
        // A later Content-Length overrides an earlier one; without any, a plain body is empty.
        if (name.compare("content-length", Qt::CaseInsensitive) == 0)
            length = value.toInt();
        else if (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0)
            chunked = value.toLower().contains("chunked");
    }
    int end = 0;
    // Chunked decoding wins when both length headers appear.
    if (chunked) {
        if (!takeChunked(buffer, headEnd + 4, parsed.body, end))
            return false;
    } else {
        if (buffer.size() < headEnd + 4 + length)
            return false;
        parsed.body = buffer.mid(headEnd + 4, length);
        end = headEnd + 4 + length;
    }
    // Only the consumed bytes leave the buffer.
    buffer.remove(0, end);
    request = parsed;
    return true;
}

} // namespace

QByteArray FakeHttpServer::Request::header(const QByteArray &name) const
{
    // Returns the first case-insensitive match. A missing header and an empty one both give an
    // empty array, which hasHeader tells apart.
    for (const Header &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return QByteArray();
}

bool FakeHttpServer::Request::hasHeader(const QByteArray &name) const
{
    for (const Header &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QList<QByteArray> FakeHttpServer::Request::headerNames() const
{
    QList<QByteArray> names;
    // Names keep their received case and order, duplicates included.
    for (const Header &h : headers)
        names.append(h.first);
    return names;
}

FakeHttpServer::FakeHttpServer(QObject *parent)
    : QObject(parent)
{
    // Unmatched requests get 404 with an empty body.
    m_defaultReply.status = 404;
}

FakeHttpServer::~FakeHttpServer() = default;

bool FakeHttpServer::listen()
{
    // The server is made once and reused; a call while it is listening just returns true.
    if (!m_server) {
        m_server = new QTcpServer(this);
        connect(m_server, &QTcpServer::newConnection, this, &FakeHttpServer::onNewConnection);
    }
    // Port 0 lets the system pick a free port, which port() then reports.
    return m_server->isListening() || m_server->listen(QHostAddress::LocalHost, 0);
}

quint16 FakeHttpServer::port() const
{
    // 0 until listen has created the server.
    return m_server ? m_server->serverPort() : 0;
}

QString FakeHttpServer::baseUrl() const
{
    return QStringLiteral("http://%1:%2").arg(host()).arg(port());
}

void FakeHttpServer::setReply(const QByteArray &method, const QByteArray &path, const Reply &reply)
{
    // The key is the method, a space and the path, without the query: GET and /a make "GET /a". A
    // second call with the same key replaces the first.
    m_replies.insert(method + ' ' + path, reply);
}

void FakeHttpServer::reset()
{
    // The default reply and the listening socket survive a reset.
    m_requests.clear();
    m_replies.clear();
    m_handler = nullptr;
}

bool FakeHttpServer::waitForRequests(int count, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // Each pass runs a fresh event loop that ends on the next request or when the remaining time
    // runs out; the interval never drops below 1 ms.
    while (m_requests.size() < count && !deadline.hasExpired()) {
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        connect(this, &FakeHttpServer::requestReceived, &loop, &QEventLoop::quit);
        timer.start(int(qMax<qint64>(1, deadline.remainingTime())));
        loop.exec();
    }
    // Requests recorded before the call count too, so count is a total, not new arrivals.
    return m_requests.size() >= count;
}

FakeHttpServer::Reply FakeHttpServer::json(const QByteArray &body, int status)
{
    Reply reply;
    reply.status = status;
    reply.headers.append(Header("Content-Type", "application/json; charset=UTF-8"));
    reply.body = body;
    return reply;
}

// Wraps data in the data/status envelope with an empty error detail, serialised compactly.
FakeHttpServer::Reply FakeHttpServer::envelope(const QJsonValue &data, int errorCode,
                                               const QString &errorMessage, int totalRows)
{
    QJsonObject status;
    status.insert(QStringLiteral("total_rows"), totalRows);
    status.insert(QStringLiteral("error_code"), errorCode);
    status.insert(QStringLiteral("error_message"), errorMessage);
    status.insert(QStringLiteral("error_message_detail"), QString());
    QJsonObject root;
    root.insert(QStringLiteral("data"), data);
    root.insert(QStringLiteral("status"), status);
    return json(QJsonDocument(root).toJson(QJsonDocument::Compact));
}

// Carries no headers, so send adds only Content-Length and Connection.
FakeHttpServer::Reply FakeHttpServer::status(int status, const QByteArray &body)
{
    Reply reply;
    reply.status = status;
    reply.body = body;
    return reply;
}

FakeHttpServer::Reply FakeHttpServer::hang()
{
    Reply reply;
    reply.mode = Reply::Mode::Hang;
    return reply;
}

FakeHttpServer::Reply FakeHttpServer::closeWithoutReply()
{
    Reply reply;
    reply.mode = Reply::Mode::Close;
    return reply;
}

void FakeHttpServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        // Sockets are parented to the server so they go with it. On disconnect their buffer is
        // dropped and deletion is deferred, not done inside their own signal.
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void FakeHttpServer::onReadyRead(QTcpSocket *socket)
{
    // Bytes accumulate per socket until a full request is present.
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    Request request;
    // One request per connection: every reply closes it.
    if (!takeRequest(buffer, request))
        return;
    buffer.clear();
    // Later data on this connection is ignored once a request is taken.
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
    m_requests.append(request);
    // The reply is chosen before requestReceived is emitted, so a handler changed in a slot
    // affects only later requests.
    const Reply reply = replyFor(request);
    emit requestReceived(m_requests.size() - 1);
    switch (reply.mode) {
    case Reply::Mode::Hang:
        // A hung request stays open and counts as pending until the client disconnects.
        ++m_pending;
        connect(socket, &QTcpSocket::disconnected, this, [this] { --m_pending; });
        return;
    case Reply::Mode::Close:
        socket->disconnectFromHost();
        return;
    case Reply::Mode::Answer:
        break;
    }
    // A delay of 0 or less answers at once.
    if (reply.delayMs <= 0) {
        send(socket, reply);
        return;
    }
    ++m_pending;
    // The guard becomes null if the socket is deleted before the timer fires, and the delayed
    // reply is then dropped, though pending still goes down.
    QPointer<QTcpSocket> guard(socket);
    QTimer::singleShot(reply.delayMs, this, [this, guard, reply] {
        --m_pending;
        if (guard)
            send(guard, reply);
    });
}

FakeHttpServer::Reply FakeHttpServer::replyFor(const Request &request) const
{
    // A handler, when set, overrides both the table and the default reply.
    if (m_handler)
        return m_handler(request);
    return m_replies.value(request.method + ' ' + request.path, m_defaultReply);
}

void FakeHttpServer::send(QTcpSocket *socket, const Reply &reply)
{
    // A reply's own reason phrase wins over the lookup.
    const QByteArray reason = reply.reason.isEmpty() ? reasonPhrase(reply.status) : reply.reason;
    QByteArray raw = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reason + "\r\n";
    for (const Header &h : reply.headers)
        raw += h.first + ": " + h.second + "\r\n";
    // A 204 gets neither Content-Length nor a body.
    if (reply.status != 204)
        raw += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    // Connection: close matches the disconnect right after writing, so the client does not reuse
    // the socket.
    raw += "Connection: close\r\n\r\n";
    if (reply.status != 204)
        raw += reply.body;
    socket->write(raw);
    socket->disconnectFromHost();
}

} // namespace Axl::Test
