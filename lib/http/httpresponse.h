#pragma once

#include "lib/http/httpcookie.h"

#include <QByteArray>
#include <QMap>

class QTcpSocket;

namespace Axl::Http {

// The answer to one request, written straight to the connection's socket:
// status line, headers and cookies go out with the first write; the body
// follows in one piece with a Content-Length, in chunks, or raw up to the end
// of the connection when "Connection: close" is set.
class HttpResponse
{
public:
    explicit HttpResponse(QTcpSocket *socket);
    HttpResponse(const HttpResponse &) = delete;
    HttpResponse &operator=(const HttpResponse &) = delete;

    void setStatus(int statusCode, const QByteArray &description = QByteArray());
    // Refused (critical log, nothing stored) after the headers went out, or
    // when name or value holds CR, LF or NUL.
    void setHeader(const QByteArray &name, const QByteArray &value);
    void setCookie(const HttpCookie &cookie);

    // Sends the headers on the first call, then `data`; `lastPart` ends the answer.
    void write(const QByteArray &data, bool lastPart = false);
    void writeHeaders();
    // Writes everything or reports false: a write error, a peer that went
    // away, or no progress for kStallTimeoutMs while the output is full.
    bool writeToSocket(const QByteArray &data);

    int getStatusCode() const;
    bool hasSentHeaders() const;
    bool hasSentLastPart() const;
    // True once a write to the socket failed; the answer is then incomplete
    // on the wire and the connection must be closed, not reused.
    bool hasWriteFailed() const;
    const QMap<QByteArray, QByteArray> &getHeaders() const;
    // The cookies the answer is to set, by name.
    const QMap<QByteArray, HttpCookie> &getCookies() const { return m_cookies; }

    static constexpr int kMaxPendingOutput = 16384;
    static constexpr int kStallTimeoutMs = 30000;

private:
    QByteArray headerBlock() const;

    QMap<QByteArray, QByteArray> m_headers;
    QTcpSocket *m_socket;
    int m_statusCode = 200;
    QByteArray m_statusText = "OK";
    bool m_sentHeaders = false;
    bool m_sentLastPart = false;
    bool m_chunkedMode = false;
    bool m_writeFailed = false;
    QMap<QByteArray, HttpCookie> m_cookies;
};

} // namespace Axl::Http
