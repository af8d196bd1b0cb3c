/*
 * Runs a loopback HTTP/1.1 server on a dedicated thread for tests. The server and every socket are
 * children of m_context, which lives on m_thread; start() and the destructor run their work there
 * through blocking queued invocations. Each readyRead appends bytes to a per-socket buffer kept as
 * a dynamic property. feed parses complete requests, records them, gets an answer from the
 * handler, writes it and closes the connection. The test thread reads the records and swaps the
 * handler under m_mutex.
 */
#include "fakehttppeer.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QMutexLocker>
#include <QTcpServer>
#include <QTcpSocket>

namespace Axl::Test {

namespace {

// Holds, per socket, bytes that do not yet form a complete request, between readyRead calls.
const char *const kBufferProperty = "axlPeerBuffer";

// Parses one complete request at the front of `buffer` and removes it;
// false while the request is incomplete.
bool takeRequest(QByteArray &buffer, FakeHttpPeer::Received &request)
{
    // Example: "POST /a?x=1 HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc" gives path "/a", query "x=1"
    // and body "abc". Lines are split on '\n' and trimmed, which strips the '\r'.
    const int headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return false;
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    FakeHttpPeer::Received parsed;
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    parsed.method = requestLine.value(0);
    parsed.target = requestLine.value(1);
    const int question = parsed.target.indexOf('?');
    parsed.path = question < 0 ? parsed.target : parsed.target.left(question);
    parsed.query = question < 0 ? QByteArray() : parsed.target.mid(question + 1);
    int length = 0;
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const int colon = line.indexOf(':');
        // Skips lines without a colon or with an empty name.
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        parsed.headers.append({name, value});
        // If Content-Length appears more than once, the last value wins.
        if (name == "content-length")
            length = value.toInt();
    }
    // With the head complete but the body short, nothing is removed, so the whole request is
    // parsed again when more data arrives.
    if (buffer.size() < headEnd + 4 + length)
        return false;
    parsed.body = buffer.mid(headEnd + 4, length);
    buffer.remove(0, headEnd + 4 + length);
    request = parsed;
    return true;
}

} // namespace

QByteArray FakeHttpPeer::Received::header(const QByteArray &name) const
{
    // Stored names are lower-case, so the lookup lower-cases the requested name and returns the
    // first match.
    for (const Header &h : headers)
        if (h.first == name.toLower())
            return h.second;
    return QByteArray();
}

QList<QByteArray> FakeHttpPeer::Received::headerValues(const QByteArray &name) const
{
    QList<QByteArray> values;
    for (const Header &h : headers)
        if (h.first == name.toLower())
            values.append(h.second);
    return values;
}

bool FakeHttpPeer::Received::hasHeader(const QByteArray &name) const
{
    for (const Header &h : headers)
        if (h.first == name.toLower())
            return true;
    return false;
}

FakeHttpPeer::FakeHttpPeer()
{
    m_thread.setObjectName(QStringLiteral("FakeHttpPeer"));
    m_context = new QObject;
    m_context->moveToThread(&m_thread);
    m_thread.start();
}

FakeHttpPeer::~FakeHttpPeer()
{
    // Sockets and the server belong to the peer thread, so they are deleted there, and the call
    // blocks until that is done, before the thread stops. m_context itself is deleted only after
    // the thread has ended.
    QMetaObject::invokeMethod(
        m_context,
        [this] {
            // Sockets and the server are children of the context.
            const auto children = m_context->children();
            qDeleteAll(children);
            m_server = nullptr;
        },
        Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
    delete m_context;
}

bool FakeHttpPeer::start()
{
    bool ok = false;
    QMetaObject::invokeMethod(
        m_context,
        [this, &ok] {
            m_server = new QTcpServer(m_context);
            // Port 0 lets the system choose a free port; serverPort() reports it. Capturing ok by
            // reference is sound because the call blocks.
            ok = m_server->listen(QHostAddress::LocalHost, 0);
            m_port = m_server->serverPort();
            QObject::connect(m_server, &QTcpServer::newConnection, m_context, [this] {
                // Drains every pending connection for each newConnection signal.
                while (QTcpSocket *socket = m_server->nextPendingConnection()) {
                    socket->setParent(m_context);
                    QObject::connect(socket, &QTcpSocket::readyRead, m_context,
                                     [this, socket] { feed(socket, socket->readAll()); });
                    // Sockets are freed on the peer thread once the client or the answer path
                    // disconnects.
                    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                }
            });
        },
        Qt::BlockingQueuedConnection);
    return ok;
}

void FakeHttpPeer::setHandler(Handler handler)
{
    QMutexLocker locker(&m_mutex);
    m_handler = std::move(handler);
}

QList<FakeHttpPeer::Received> FakeHttpPeer::received() const
{
    QMutexLocker locker(&m_mutex);
    return m_received;
}

int FakeHttpPeer::receivedCount() const
{
    QMutexLocker locker(&m_mutex);
    return m_received.size();
}

void FakeHttpPeer::clear()
{
    QMutexLocker locker(&m_mutex);
    m_received.clear();
}

void FakeHttpPeer::record(const Received &request)
{
    QMutexLocker locker(&m_mutex);
    m_received.append(request);
}

// Copies the handler under the lock and calls it unlocked, so a handler that calls received() or
// setHandler does not block on the non-recursive mutex.
FakeHttpPeer::Answer FakeHttpPeer::answerFor(const Received &request)
{
    Handler handler;
    {
        QMutexLocker locker(&m_mutex);
        handler = m_handler;
    }
    return handler ? handler(request) : Answer();
}

void FakeHttpPeer::feed(QObject *object, const QByteArray &data)
{
    auto *socket = static_cast<QTcpSocket *>(object);
    QByteArray buffer = socket->property(kBufferProperty).toByteArray() + data;
    Received request;
    // At most one answer per connection: after writing, the loop ends and the buffer is cleared,
    // dropping any further requests. A hang answer keeps the request recorded and the socket open,
    // and leaves the remaining bytes buffered.
    while (takeRequest(buffer, request)) {
        record(request);
        const Answer answer = answerFor(request);
        if (answer.hang)
            break;
        // For example, status 404 with reason "Not Found" gives "HTTP/1.1 404 Not Found\r\n".
        // Content-Length and Connection: close are appended after the handler's headers.
        QByteArray raw = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + answer.reason + "\r\n";
        for (const Header &h : answer.headers)
            raw += h.first + ": " + h.second + "\r\n";
        raw += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\nConnection: close\r\n\r\n";
        raw += answer.body;
        socket->write(raw);
        socket->disconnectFromHost();
        buffer.clear();
        break;
    }
    socket->setProperty(kBufferProperty, buffer);
}

} // namespace Axl::Test
