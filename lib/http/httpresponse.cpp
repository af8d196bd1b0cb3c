/*
 * Builds one HTTP/1.1 answer and sends it on a socket. The setters fill the status, headers and
 * cookies until the headers go out. On its first call, write() picks how the body is framed:
 * Content-Length when that call is also the last part, chunked unless "Connection: close" is set,
 * raw otherwise. It then sends the header block and data through writeToSocket(), which loops over
 * partial writes and waits while the socket holds more than kMaxPendingOutput bytes. Once any
 * socket write fails, m_writeFailed makes every later write return at once.
 */
#include "lib/http/httpresponse.h"

#include <QTcpSocket>

namespace Axl::Http {

namespace {

// Any CR, LF or NUL byte counts; such a byte inside a status text, header or cookie would end its
// line early and let the text add lines of its own to the head.
bool hasBreak(const QByteArray &text)
{
    for (char c : text) {
        if (c == '\r' || c == '\n' || c == '\0')
            return true;
    }
    return false;
}

bool isClose(const QByteArray &value)
{
    // Compared ignoring case, so "Close" and "CLOSE" also select raw, unchunked output.
    return value.compare("close", Qt::CaseInsensitive) == 0;
}

} // namespace

HttpResponse::HttpResponse(QTcpSocket *socket)
    : m_socket(socket)
{
}

void HttpResponse::setStatus(int statusCode, const QByteArray &description)
{
    // A refused text leaves both code and text unchanged, so the default 200 OK or an earlier
    // status stays in force.
    if (hasBreak(description)) {
        qCritical("HttpResponse: refusing a status text with CR, LF or NUL");
        return;
    }
    m_statusCode = statusCode;
    m_statusText = description;
}

void HttpResponse::setHeader(const QByteArray &name, const QByteArray &value)
{
    if (m_sentHeaders) {
        qCritical("HttpResponse: call setHeader after sent headers");
        return;
    }
    if (hasBreak(name) || hasBreak(value)) {
        qCritical("HttpResponse: refusing a header with CR, LF or NUL");
        return;
    }
    // QMap::insert replaces a value of the same name; names that differ only in case are kept as
    // separate headers.
    m_headers.insert(name, value);
}

void HttpResponse::setCookie(const HttpCookie &cookie)
{
    if (m_sentHeaders) {
        qCritical("HttpResponse: call setCookie after sent headers");
        return;
    }
    if (cookie.hasLineBreakOrNul()) {
        qCritical("HttpResponse: refusing a cookie with CR, LF or NUL");
        return;
    }
    // A cookie without a name is dropped silently; a later cookie with the same name replaces an
    // earlier one.
    if (cookie.getName().isEmpty())
        return;
    m_cookies.insert(cookie.getName(), cookie);
}

QByteArray HttpResponse::headerBlock() const
{
    QByteArray block;
    block.reserve(256);
    block += "HTTP/1.1 ";
    block += QByteArray::number(m_statusCode);
    block += ' ';
    block += m_statusText;
    block += "\r\n";
    // QMap iterates in key order, so headers go out sorted bytewise by name, then one Set-Cookie
    // line per cookie, then the empty line that ends the head.
    for (auto it = m_headers.cbegin(); it != m_headers.cend(); ++it) {
        block += it.key();
        block += ": ";
        block += it.value();
        block += "\r\n";
    }
    for (auto it = m_cookies.cbegin(); it != m_cookies.cend(); ++it) {
        block += "Set-Cookie: ";
        block += it.value().toByteArray();
        block += "\r\n";
    }
    block += "\r\n";
    return block;
}

void HttpResponse::writeHeaders()
{
    if (m_sentHeaders) {
        qCritical("HttpResponse: call writeHeaders after sent headers");
        return;
    }
    // Marked as sent before writing, so even after a failed write, setHeader() is refused and
    // write() sends no second header block.
    m_sentHeaders = true;
    if (writeToSocket(headerBlock()))
        m_socket->flush();
}

void HttpResponse::write(const QByteArray &data, bool lastPart)
{
    if (m_sentLastPart) {
        qCritical("HttpResponse: call write after sent last part response");
        return;
    }
    if (m_writeFailed)
        return;

    // What this call sends goes out in as few socket writes as possible: a
    // small answer leaves in one segment together with its headers.
    QByteArray out;
    const bool firstWrite = !m_sentHeaders;
    if (firstWrite) {
        if (lastPart) {
            // The whole body is known here: write("abc", true) as the first call adds
            // Content-Length: 3 and sends head and body in one socket write.
            m_headers.insert("Content-Length", QByteArray::number(data.size()));
        } else {
            // Only the spellings "Connection" and "connection" are looked up; any other
            // capitalisation is not seen here.
            const QByteArray connection = m_headers.contains("Connection")
                ? m_headers.value("Connection")
                : m_headers.value("connection");
            if (!isClose(connection)) {
                m_headers.insert("Transfer-Encoding", "chunked");
                m_chunkedMode = true;
            }
        }
        out = headerBlock();
        m_sentHeaders = true;
    }

    if (!data.isEmpty()) {
        if (m_chunkedMode) {
            // The chunk size is in hex, so a 300-byte block is preceded by "12c\r\n".
            out += QByteArray::number(data.size(), 16);
            out += "\r\n";
        }
        if (data.size() > kMaxPendingOutput) {
            // A large block is not copied: what precedes it goes first.
            if (!out.isEmpty() && !writeToSocket(out))
                return;
            out.clear();
            // In chunked mode, the CRLF that closes this chunk is added to out below and goes out
            // with the final write of this call.
            if (!writeToSocket(data))
                return;
        } else {
            out += data;
        }
        if (m_chunkedMode)
            out += "\r\n";
    }
    // This is the terminating zero-length chunk; write(QByteArray(), true) in chunked mode sends
    // only this.
    if (lastPart && m_chunkedMode)
        out += "0\r\n\r\n";

    if (!out.isEmpty() && !writeToSocket(out))
        return;
    // Marked before the flush: the connection handler learns from the
    // socket's bytesWritten that the whole answer is with the kernel.
    if (lastPart)
        m_sentLastPart = true;
    // Flushes only after the head and after the last part; the blocks in between are left to the
    // socket's own sending.
    if (firstWrite || lastPart)
        m_socket->flush();
}

bool HttpResponse::writeToSocket(const QByteArray &data)
{
    if (m_writeFailed)
        return false;
    const char *next = data.constData();
    qint64 remaining = data.size();
    while (remaining > 0) {
        if (!m_socket->isOpen() || m_socket->state() != QAbstractSocket::ConnectedState) {
            m_writeFailed = true;
            return false;
        }
        // Back-pressure: while more than 16384 bytes are queued, the loop waits up to 30 s for the
        // peer to drain; a wait that ended with room again loops back and rechecks.
        if (m_socket->bytesToWrite() > kMaxPendingOutput) {
            if (!m_socket->waitForBytesWritten(kStallTimeoutMs)) {
                if (m_socket->state() != QAbstractSocket::ConnectedState) {
                    m_writeFailed = true; // the peer went away
                    return false;
                }
                if (m_socket->bytesToWrite() > kMaxPendingOutput) {
                    qWarning("HttpResponse: the peer took no data for %d ms, giving up the answer",
                             kStallTimeoutMs);
                    m_writeFailed = true;
                    return false;
                }
            }
            continue;
        }
        // A partial count is allowed; the pointer and remaining size advance, and the loop writes
        // the rest.
        const qint64 written = m_socket->write(next, remaining);
        if (written < 0) {
            m_writeFailed = true;
            return false;
        }
        next += written;
        remaining -= written;
    }
    return true;
}

int HttpResponse::getStatusCode() const
{
    return m_statusCode;
}

bool HttpResponse::hasSentHeaders() const
{
    return m_sentHeaders;
}

bool HttpResponse::hasSentLastPart() const
{
    return m_sentLastPart;
}

bool HttpResponse::hasWriteFailed() const
{
    return m_writeFailed;
}

const QMap<QByteArray, QByteArray> &HttpResponse::getHeaders() const
{
    return m_headers;
}

} // namespace Axl::Http
