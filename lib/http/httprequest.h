#pragma once

#include "lib/http/httplistenersettings.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QMultiMap>
#include <QPair>
#include <QString>

class QIODevice;
class QTemporaryFile;

namespace Axl::Http {

// One HTTP/1.x request, parsed incrementally from the connection's socket by
// the connection handler that owns it, then read by the request handler.
// A request is used on its connection's thread only.
class HttpRequest
{
public:
    enum RequestStatus {
        waitForRequest = 0,
        waitForHeader = 1,
        waitForBody = 2,
        complete = 3,
        abort = 4
    };

    // Most parts a multipart body may hold; a body with more is refused
    // (413) and nothing of it is stored.
    static constexpr int kMaxMultipartParts = 1000;
    // Largest value of a multipart form field (a part without a file name),
    // which is held in memory; a larger one is refused (413) and nothing of
    // the body is stored. Uploaded files are spooled and not bound by it.
    static constexpr int kMaxFormFieldSize = 1 << 20;
    // Largest sum of the values of all form fields of one request; more is
    // refused like one field too large. The system's own uploads carry
    // file parts only.
    static constexpr int kMaxFormFieldsTotal = 1 << 20;

    explicit HttpRequest(const HttpListenerSettings &settings);
    virtual ~HttpRequest();
    HttpRequest(const HttpRequest &) = delete;
    HttpRequest &operator=(const HttpRequest &) = delete;

    // Consumes available bytes of `socket` (a QTcpSocket or QSslSocket on a
    // connection; any readable device in tests): one line of the head or one
    // block of the body per call.
    void readFromSocket(QIODevice *socket);

    RequestStatus getStatus() const;

    // True once the head announced a body larger than a plain request may
    // hold (an upload). Header, path and cookies can be read from then on,
    // before the body; parameters only once the request is complete.
    bool announcesLargeBody() const;

    // When the status is abort: the answer the connection handler sends
    // before it closes the connection. 413 "Entity too large" for anything
    // too large, 400 "Bad Request" for a malformed request line or
    // content-length or a header line holding a NUL byte, 501 "Not
    // Implemented" for a transfer-encoding.
    int getAbortStatusCode() const;
    QByteArray getAbortStatusText() const;

    QByteArray getMethod() const;
    QByteArray getVersion() const;
    QByteArray getPath() const;     // url-decoded, without the query string
    QByteArray getRawPath() const;  // as received (query cut off once complete)

    // Header names are looked up lower-cased; the latest value comes first.
    QByteArray getHeader(const QByteArray &name) const;
    QList<QByteArray> getHeaders(const QByteArray &name) const;
    QMultiMap<QByteArray, QByteArray> getHeaderMap() const;

    QMultiMap<QByteArray, QByteArray> getParameterMap() const;
    QByteArray getQueryString() const;
    // The decoded parameters in the order the request gave them.
    QList<QPair<QByteArray, QByteArray>> getParameterList() const { return m_parameterList; }

    QByteArray getBody() const;
    QByteArray getCookie(const QByteArray &name) const;
    // Every cookie of the request by name.
    QMap<QByteArray, QByteArray> getCookieMap() const { return m_cookies; }

    QHostAddress getPeerAddress() const;

    // Client address as seen through proxies ("forwarded", "X-Forwarded-*",
    // "x-user-hostip", "x-user-hostname").
    QByteArray getForwardedParameter(const QByteArray &key) const;
    QString getForwardedFor() const;
    QByteArray getForwardedHost() const;
    QByteArray getForwardedProto() const;
    QByteArray getUserHostIp() const;
    QByteArray getUserHostName() const;

    // MD5 (16 raw bytes) of method, decoded path, parameters, body and the
    // content of every uploaded part, used to recognise a repeat of a request
    // that is still being served.
    QByteArray getFingerprint() const;

    // The uploaded part of form field `fieldName` (open, at position 0), or
    // null; the file stays owned by the request and is removed with it.
    QTemporaryFile *getUploadedFile(const QByteArray &fieldName) const;
    // Form-field names of every uploaded part, sorted by name.
    QList<QByteArray> getUploadedFileNames() const;

    static QByteArray urlDecode(const QByteArray &source);

private:
    void readRequest(QIODevice *socket);
    void readHeader(QIODevice *socket);
    void readBody(QIODevice *socket);
    bool readHeadLine(QIODevice *socket, QByteArray &line);
    void finishHeader();
    void parseMultiPartFile();
    void dropMultipartData();
    void decodeRequestParams();
    void extractCookies();
    void setAbort(int code, const char *text);
    static QByteArray decodeEncodedWord(const QByteArray &word);
    static QByteArray decodeQuotedPrintable(const QByteArray &text);
    QByteArray peerIpText() const;

    QMultiMap<QByteArray, QByteArray> m_headers;
    QMultiMap<QByteArray, QByteArray> m_parameters;
    QList<QPair<QByteArray, QByteArray>> m_parameterList;
    QMap<QByteArray, QTemporaryFile *> m_uploadedFiles;
    QMap<QByteArray, QByteArray> m_uploadedContentTypes;
    QMap<QByteArray, QByteArray> m_uploadedDigests; // MD5 of each uploaded part, by field name
    QMap<QByteArray, QByteArray> m_cookies;
    QByteArray m_body;
    QByteArray m_method;
    QByteArray m_path;
    QByteArray m_version;
    RequestStatus m_status = waitForRequest;
    QHostAddress m_peerAddress;
    int m_maxSize;
    int m_maxMultiPartSize;
    qint64 m_currentSize = 0;
    qint64 m_expectedBodySize = 0;
    QByteArray m_currentHeader;
    QByteArray m_boundary;
    QTemporaryFile *m_multipartFile = nullptr;
    QByteArray m_lineBuffer;
    int m_abortCode = 413;
    QByteArray m_abortText;
};

} // namespace Axl::Http
