/*
 * Parses one HTTP/1.x request in steps as bytes arrive, and then answers questions about it. Each
 * readFromSocket call looks at m_status and reads one head line or one body block, moving the
 * request from waitForRequest through waitForHeader and waitForBody to complete, or to abort with
 * a status code. finishHeader uses Content-Length and any multipart boundary to choose the body
 * path: a plain body is kept in memory, while a multipart body is written to a temporary file and
 * split at its end into parameters and uploaded temporary files. m_currentSize counts received
 * bytes and is checked after every step. Once the request is complete, decodeRequestParams merges
 * the query string and any url-encoded body into the parameters that the getters read.
 */
#include "lib/http/httprequest.h"
#include "lib/http/logmessage.h"

#include "lib/http/httpcookie.h"

#include <QAbstractSocket>
#include <QCryptographicHash>
#include <QIODevice>
#include <QTemporaryFile>
#include <QtEndian>

namespace Axl::Http {

namespace {

// Longest piece of a multipart line taken at once, and the largest block
// of a multipart body moved from the socket to the spool file per call.
constexpr qint64 kMultipartLinePiece = 65535;
constexpr qint64 kMultipartReadBlock = 65536;

// Reason texts passed to setAbort; getAbortStatusText also falls back to kTooLarge when no text
// was set.
const char kTooLarge[] = "Entity too large";
const char kBadRequest[] = "Bad Request";
const char kNotImplemented[] = "Not Implemented";
const char kServerError[] = "Internal Server Error";

// A body that is JSON text is never taken for form parameters, whatever
// content type it carries.
bool looksLikeJson(const QByteArray &body)
{
    // Only the first non-blank byte decides: "  {\"a\":1}" is JSON, "a={" is not, and an empty or
    // all-blank body is not.
    for (char c : body) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        return c == '{' || c == '[';
    }
    return false;
}

// A non-negative decimal number; values beyond any limit saturate.
bool parseContentLength(const QByteArray &text, qint64 &value)
{
    // Signs, blanks and an empty value are refused, so "+5", " 5" and "" all fail.
    if (text.isEmpty())
        return false;
    // Once the result reaches 2^60/10 it is pinned at 2^60 rather than multiplied, so a 30-digit
    // length cannot overflow qint64 and still exceeds any int limit.
    constexpr qint64 kSaturated = Q_INT64_C(1) << 60;
    qint64 result = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        result = result >= kSaturated / 10 ? kSaturated : result * 10 + (c - '0');
    }
    value = result;
    return true;
}

QByteArray ipv4Text(const QHostAddress &address)
{
    if (address.isNull())
        return QByteArrayLiteral("0.0.0.0");
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4)
        return QHostAddress(v4).toString().toLatin1();
    return address.toString().toLatin1();
}

} // namespace

// Both limits are copied here, so changing the settings afterwards does not affect a request that
// already exists.
HttpRequest::HttpRequest(const HttpListenerSettings &settings)
    : m_maxSize(settings.effectiveMaxRequestSize()),
      m_maxMultiPartSize(settings.maxMultiPartSize)
{
}

// The request owns every upload and the spool file; deleting a QTemporaryFile with its default
// auto-remove also deletes the file on disk.
HttpRequest::~HttpRequest()
{
    qDeleteAll(m_uploadedFiles);
    delete m_multipartFile;
}

// After this, readFromSocket's switch falls to its default branch and reads nothing more. The text
// is copied into m_abortText.
void HttpRequest::setAbort(int code, const char *text)
{
    m_status = abort;
    m_abortCode = code;
    m_abortText = text;
}

void HttpRequest::readFromSocket(QIODevice *socket)
{
    // Feeding a finished request again turns it into a 413 abort instead of starting a second
    // parse on the same object.
    if (m_status == complete) {
        qWarning("HttpRequest: call readFromSocket for complete HttpRequest!");
        setAbort(413, kTooLarge);
        return;
    }

    switch (m_status) {
    case waitForRequest:
        readRequest(socket);
        break;
    case waitForHeader:
        readHeader(socket);
        break;
    case waitForBody:
        readBody(socket);
        break;
    default:
        return;
    }

    if (m_status == abort)
        return;
    // A plain request is bound by m_maxSize. A head that has filled exactly m_maxSize without its
    // blank line is refused too, because readHeadLine would read no further bytes: with a limit of
    // 1000, a 1000-byte unfinished head aborts, while a 1000-byte finished request passes. A
    // multipart request counts its head and form-field values against m_maxMultiPartSize instead.
    const bool inHead = m_status == waitForRequest || m_status == waitForHeader;
    const bool tooMany = m_boundary.isEmpty()
        ? (m_currentSize > m_maxSize || (m_currentSize == m_maxSize && inHead))
        : m_currentSize > m_maxMultiPartSize;
    if (tooMany) {
        qWarning("HttpRequest: received too many bytes");
        setAbort(413, kTooLarge);
        return;
    }

    // Query and form parameters are decoded once, on the very call that completes the request.
    if (m_status == complete)
        decodeRequestParams();
}

bool HttpRequest::readHeadLine(QIODevice *socket, QByteArray &line)
{
    // Never reads past what is left of m_maxSize: with a limit of 100, 95 bytes counted and 20
    // available, at most 5 are taken. Partial lines collect in m_lineBuffer across calls. The
    // method returns true only once a LF has arrived, with the line trimmed of CR LF and blanks.
    const qint64 allowance = qint64(m_maxSize) - m_currentSize;
    const qint64 toRead = qMin(socket->bytesAvailable(), allowance);
    if (toRead <= 0)
        return false;
    // readLine(n) takes at most n - 1 bytes, stopping after a LF.
    const QByteArray chunk = socket->readLine(toRead + 1);
    m_currentSize += chunk.size();
    m_lineBuffer += chunk;
    if (!m_lineBuffer.endsWith('\n'))
        return false;
    line = m_lineBuffer.trimmed();
    m_lineBuffer.clear();
    return true;
}

void HttpRequest::readRequest(QIODevice *socket)
{
    QByteArray line;
    // A blank line before the request line, such as a stray CR LF, is skipped and the status stays
    // waitForRequest.
    if (!readHeadLine(socket, line) || line.isEmpty())
        return;
    // The line is split on single spaces, so "GET /a b HTTP/1.1" and a doubled space both give a
    // part count other than three and are refused. The third part only needs to contain "HTTP".
    const QList<QByteArray> parts = line.split(' ');
    if (parts.size() != 3 || !parts.at(2).contains("HTTP") || parts.at(0).isEmpty()
        || parts.at(1).isEmpty()) {
        qWarning("HttpRequest: received broken HTTP request, invalid first line");
        setAbort(400, kBadRequest);
        return;
    }
    m_method = parts.at(0);
    m_path = parts.at(1);
    m_version = parts.at(2);
    if (auto *tcp = qobject_cast<QAbstractSocket *>(socket))
        m_peerAddress = tcp->peerAddress();
    m_status = waitForHeader;
}

void HttpRequest::readHeader(QIODevice *socket)
{
    QByteArray line;
    if (!readHeadLine(socket, line))
        return;
    // A blank line ends the head.
    if (line.isEmpty()) {
        // The session of a large upload is looked at before its body is
        // read, so its cookies are known once the head is.
        extractCookies();
        finishHeader();
        return;
    }
    // No header value may carry a NUL: code further on treats text as ending there.
    if (line.contains('\0')) {
        qWarning("HttpRequest: header line holds a NUL byte");
        setAbort(400, kBadRequest);
        return;
    }
    const int colon = line.indexOf(':');
    // Names are lower-cased for lookup. A repeated header keeps every value in the multimap, with
    // the newest first. A line that starts with ':' has an empty name and falls through to the
    // continuation case.
    if (colon > 0) {
        m_currentHeader = line.left(colon).toLower();
        m_headers.insert(m_currentHeader, line.mid(colon + 1).trimmed());
        return;
    }
    // A continuation line joins the latest value of the current header.
    auto it = m_headers.find(m_currentHeader);
    if (!m_currentHeader.isEmpty() && it != m_headers.end())
        it.value() = it.value() + ' ' + line;
}

void HttpRequest::finishHeader()
{
    const QByteArray contentType = m_headers.value("content-type");
    // Everything after "boundary=" up to the end of the header value is taken, with one pair of
    // surrounding quotes removed: boundary="abc" gives abc.
    if (contentType.startsWith("multipart/form-data")) {
        const int at = contentType.indexOf("boundary=");
        if (at >= 0) {
            QByteArray boundary = contentType.mid(at + 9);
            if (boundary.size() >= 2 && boundary.startsWith('"') && boundary.endsWith('"'))
                boundary = boundary.mid(1, boundary.size() - 2);
            m_boundary = boundary;
        }
    }

    // Bodies are known by Content-Length only: anything that would make us
    // disagree with a proxy about where this request ends is refused.
    if (m_headers.contains("transfer-encoding")) {
        qWarning("HttpRequest: transfer-encoding is not supported");
        setAbort(501, kNotImplemented);
        return;
    }
    // Every Content-Length must parse and all must agree: "10" twice gives 10, while "10" with
    // "11" or a single "-1" gives 400. With no header the length stays 0.
    const QList<QByteArray> lengths = m_headers.values("content-length");
    for (int i = 0; i < lengths.size(); ++i) {
        qint64 value = 0;
        if (!parseContentLength(lengths.at(i), value) || (i > 0 && value != m_expectedBodySize)) {
            qWarning("HttpRequest: invalid content-length %s",
                     LogMessage::escapeControl(lengths.at(i).left(64)).constData());
            setAbort(400, kBadRequest);
            return;
        }
        m_expectedBodySize = value;
    }

    // A zero or absent length completes the request with no body read. A plain request's head plus
    // body must fit m_maxSize: with a 300-byte head, a length of 800 and a limit of 1000, the
    // total of 1100 is refused up front. A multipart body alone is compared with
    // m_maxMultiPartSize.
    if (m_expectedBodySize == 0) {
        m_status = complete;
    } else if (m_boundary.isEmpty() && m_currentSize + m_expectedBodySize > m_maxSize) {
        qWarning("HttpRequest: expected body is too large %lld > %d",
                 static_cast<long long>(m_currentSize + m_expectedBodySize), m_maxSize);
        setAbort(413, kTooLarge);
    } else if (!m_boundary.isEmpty() && m_expectedBodySize > m_maxMultiPartSize) {
        qWarning("HttpRequest: expected multipart body is too large %lld > %d",
                 static_cast<long long>(m_expectedBodySize), m_maxMultiPartSize);
        setAbort(413, kTooLarge);
    } else {
        m_status = waitForBody;
    }
}

void HttpRequest::readBody(QIODevice *socket)
{
    if (m_expectedBodySize == 0) {
        qCritical("HttpRequest: readBody expected body size == 0");
        setAbort(413, kTooLarge);
        return;
    }

    if (m_boundary.isEmpty()) {
        // finishHeader has already kept a plain body within m_maxSize, an int, so the cast and the
        // single reserve fit.
        if (m_body.isEmpty())
            m_body.reserve(int(m_expectedBodySize));
        // Reads never go past Content-Length, so bytes of a pipelined next request stay in the
        // socket.
        const QByteArray chunk = socket->read(m_expectedBodySize - m_body.size());
        m_currentSize += chunk.size();
        m_body += chunk;
        if (m_body.size() >= m_expectedBodySize)
            m_status = complete;
        return;
    }

    // The spool file is created on the first body block and stays with the request until it is
    // destroyed.
    if (!m_multipartFile) {
        m_multipartFile = new QTemporaryFile;
        if (!m_multipartFile->open()) {
            qCritical("HttpRequest: cannot create temp file for multipart body, %s",
                      qPrintable(m_multipartFile->errorString()));
            setAbort(500, kServerError);
            return;
        }
    }
    // The file position equals the bytes spooled so far. Each call moves at most 64 KiB and never
    // more than Content-Length asks for.
    const qint64 stored = m_multipartFile->pos();
    const QByteArray chunk = socket->read(qMin(kMultipartReadBlock, m_expectedBodySize - stored));
    if (m_multipartFile->write(chunk) != chunk.size()) {
        qCritical("HttpRequest: Error writing temp file for multipart body");
        setAbort(500, kServerError);
        return;
    }
    const qint64 size = m_multipartFile->pos();
    // The spooled size is checked before completion, so a body of exactly m_maxMultiPartSize bytes
    // also ends in 413.
    if (size >= m_maxMultiPartSize) {
        qWarning("HttpRequest: received too many multipart bytes");
        setAbort(413, kTooLarge);
    } else if (size >= m_expectedBodySize) {
        // flush reports a failed buffered write as a 500 before any parsing starts.
        if (!m_multipartFile->flush()) {
            qCritical("HttpRequest: Error writing temp file for multipart body");
            setAbort(500, kServerError);
            return;
        }
        // Parsing can itself abort (too many parts or oversized fields); only if it did not does
        // the request become complete.
        parseMultiPartFile();
        m_multipartFile->close();
        if (m_status != abort)
            m_status = complete;
    }
}

void HttpRequest::parseMultiPartFile()
{
    // The file is read from the start. A part opens with a line starting with "--" followed by the
    // boundary, and a delimiter line that contains the boundary followed by "--" ends the body.
    QTemporaryFile *body = m_multipartFile;
    body->seek(0);
    const QByteArray delimiter = "--" + m_boundary;
    const QByteArray closing = m_boundary + "--";

    // A line of the spool file, at most kMultipartLinePiece bytes of it at a
    // time; false at its end or on a read error. Lines are cut out of blocks:
    // the file's own readLine takes a long line one byte at a time.
    bool readError = false;
    QByteArray block;
    int blockPos = 0;
    // The file is at its end only when the current block has been used up and the file has nothing
    // more to give.
    const auto atEnd = [&] { return blockPos >= block.size() && body->atEnd(); };
    // A line longer than kMultipartLinePiece comes back as several pieces, each ending where the
    // limit fell: a 100000-byte line gives 65535 bytes and then the rest. Callers treat each piece
    // as a line.
    const auto nextLine = [&](QByteArray &line) {
        if (atEnd())
            return false;
        line.clear();
        while (line.size() < kMultipartLinePiece) {
            if (blockPos >= block.size()) {
                if (body->atEnd())
                    break;
                block = body->read(kMultipartReadBlock);
                blockPos = 0;
                // An empty read while the file is not at its end is a read error. It stops
                // parsing, and the parts stored so far are kept.
                if (block.isEmpty()) {
                    qCritical("HttpRequest: cannot read temp file, %s", qPrintable(body->errorString()));
                    readError = true;
                    return false;
                }
            }
            // A piece ends just after the next LF or at the end of the block, whichever comes
            // first, and never makes the line exceed the piece limit. If the block runs out
            // mid-line, the loop reads the next block and keeps appending.
            const int newline = block.indexOf('\n', blockPos);
            const int end = qMin(newline < 0 ? block.size() : newline + 1,
                                 blockPos + int(kMultipartLinePiece - line.size()));
            line.append(block.constData() + blockPos, end - blockPos);
            blockPos = end;
            if (line.endsWith('\n'))
                break;
        }
        return true;
    };

    bool finished = false;
    int parts = 0;
    qint64 fieldsTotal = 0; // bytes of the form-field values stored so far
    QByteArray line;
    while (!finished && !readError && !atEnd()) {
        // Every pass of the outer loop counts as a part, including the one that reads the closing
        // delimiter. Going over the limit drops everything stored and aborts.
        if (++parts > kMaxMultipartParts) {
            // Each part may hold an open file; a body of countless tiny
            // parts must not take every descriptor of the process.
            qWarning("HttpRequest: multipart body holds more than %d parts", kMaxMultipartParts);
            dropMultipartData();
            setAbort(413, kTooLarge);
            return;
        }
        QByteArray fieldName;
        QByteArray fileName;
        QByteArray contentType;
        // Part headers run up to a blank line. The first delimiter of the body is read here as a
        // line that matches no header and is ignored.
        while (nextLine(line)) {
            line = line.trimmed();
            if (line.startsWith("Content-Disposition:")) {
                if (line.contains("form-data")) {
                    // The leading space means that the name=" inside filename=" is never taken as
                    // the field name. Values end at the next quote and go through
                    // decodeEncodedWord.
                    const int nameAt = line.indexOf(" name=\"");
                    if (nameAt >= 0) {
                        const int end = line.indexOf('"', nameAt + 7);
                        if (end >= 0)
                            fieldName = decodeEncodedWord(line.mid(nameAt + 7, end - nameAt - 7));
                    }
                    const int fileAt = line.indexOf(" filename=\"");
                    if (fileAt >= 0) {
                        const int end = line.indexOf('"', fileAt + 11);
                        if (end >= 0)
                            fileName = decodeEncodedWord(line.mid(fileAt + 11, end - fileAt - 11));
                    }
                } else {
                    qDebug("HttpRequest: ignoring unsupported content part %s",
                           LogMessage::escapeControl(line).constData());
                }
            } else if (line.startsWith("Content-Type:")) {
                // Skips "Content-Type:" and the one space after it: "Content-Type: image/png"
                // gives "image/png".
                contentType = line.mid(14);
            } else if (line.isEmpty()) {
                break;
            }
        }

        QByteArray fieldValue;
        QTemporaryFile *uploaded = nullptr;
        QCryptographicHash digest(QCryptographicHash::Md5);
        QByteArray tail;
        bool atBoundary = false;
        // Content lines are kept with their line ends; the CR LF that comes before the next
        // delimiter is removed afterwards.
        while (nextLine(line)) {
            if (line.startsWith(delimiter)) {
                atBoundary = true;
                finished = line.contains(closing);
                break;
            }
            // A part without a name is read through to its delimiter and discarded.
            if (fieldName.isEmpty())
                continue;
            if (fileName.isEmpty()) {
                fieldValue += line;
                // Field bytes are added to m_currentSize, so readFromSocket also counts them
                // against m_maxMultiPartSize.
                m_currentSize += line.size();
                // The value loses the CR LF before the boundary.
                if (fieldValue.size() - 2 > kMaxFormFieldSize) {
                    qWarning("HttpRequest: form field %s is larger than %d bytes",
                             LogMessage::escapeControl(fieldName.left(64)).constData(), kMaxFormFieldSize);
                    dropMultipartData();
                    setAbort(413, kTooLarge);
                    return;
                }
                // fieldsTotal holds only the fields already finished, so the field being read is
                // added here by hand.
                if (fieldsTotal + fieldValue.size() - 2 > kMaxFormFieldsTotal) {
                    qWarning("HttpRequest: form fields are larger than %d bytes in all", kMaxFormFieldsTotal);
                    dropMultipartData();
                    setAbort(413, kTooLarge);
                    return;
                }
                continue;
            }
            // The upload file is created on the first content line of the part. If opening it
            // fails, the error is logged and no lines are written, but the part is still stored
            // below.
            if (!uploaded) {
                uploaded = new QTemporaryFile;
                if (!uploaded->open())
                    qCritical("HttpRequest: error writing temp file, %s",
                              qPrintable(uploaded->errorString()));
            }
            if (uploaded->isOpen() && uploaded->write(line) != line.size())
                qCritical("HttpRequest: error writing temp file, %s",
                          qPrintable(uploaded->errorString()));
            // The CR LF before the boundary is not the file's: the last two
            // bytes so far wait until a further line shows they belong to it.
            tail += line;
            if (tail.size() > 2) {
                digest.addData(tail.constData(), tail.size() - 2);
                tail = tail.right(2);
            }
        }

        // A part that the end of the body cut off, or one without a name, is not stored. delete on
        // null does nothing.
        if (!atBoundary || fieldName.isEmpty()) {
            delete uploaded; // cut off by the end of the body: nothing is stored
            continue;
        }
        if (fileName.isEmpty()) {
            // "42\r\n" becomes "42".
            fieldValue.chop(2);
            fieldsTotal += fieldValue.size();
            qDebug("HttpRequest: set parameter %s (%d bytes)", LogMessage::escapeControl(fieldName).constData(),
                   fieldValue.size());
            m_parameters.insert(fieldName, fieldValue);
            continue;
        }
        // A file part with no content lines has no file and is skipped.
        if (!uploaded) {
            qWarning("HttpRequest: format error, unexpected end of file data");
            continue;
        }
        if (uploaded->isOpen()) {
            // Cuts off the CR LF before the delimiter (qMax keeps a shorter file at 0 bytes) and
            // rewinds the file, so the handler reads it from the start.
            uploaded->resize(qMax<qint64>(0, uploaded->pos() - 2));
            uploaded->flush();
            uploaded->seek(0);
        }
        // The parameter value is the file name. A repeated field name replaces and deletes the
        // earlier upload, its type and its digest, while m_parameters keeps both names.
        m_parameters.insert(fieldName, fileName);
        delete m_uploadedFiles.take(fieldName);
        m_uploadedFiles.insert(fieldName, uploaded);
        m_uploadedContentTypes.insert(fieldName, contentType);
        m_uploadedDigests.insert(fieldName, digest.result());
        qDebug("HttpRequest: set parameter %s=%s", LogMessage::escapeControl(fieldName).constData(),
               LogMessage::escapeControl(fileName).constData());
        qDebug("HttpRequest: uploaded file size is %lli", static_cast<long long>(uploaded->size()));
    }
}

// Runs before any query parameters are decoded, so clearing m_parameters here removes only what
// this body added.
void HttpRequest::dropMultipartData()
{
    qDeleteAll(m_uploadedFiles);
    m_uploadedFiles.clear();
    m_uploadedContentTypes.clear();
    m_uploadedDigests.clear();
    m_parameters.clear();
}

// Handles only a UTF-8 encoded word, base64 or quoted-printable, with a prefix matched without
// regard to case. The 10-byte prefix plus the 2-byte "?=" ending means anything shorter than 12
// bytes, or any other charset, is returned unchanged.
QByteArray HttpRequest::decodeEncodedWord(const QByteArray &word)
{
    if (word.size() < 12 || !word.endsWith("?="))
        return word;
    const QByteArray head = word.left(10).toLower();
    const QByteArray text = word.mid(10, word.size() - 12);
    if (head == "=?utf-8?b?")
        return QByteArray::fromBase64(text);
    if (head == "=?utf-8?q?")
        return decodeQuotedPrintable(text);
    return word;
}

// Only "=" followed by two upper-case hex digits becomes a byte: "a=3Db" gives "a=b", while "=3d"
// and underscores stay as they are.
QByteArray HttpRequest::decodeQuotedPrintable(const QByteArray &text)
{
    const auto digit = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    QByteArray out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i) == '=' && i + 2 < text.size()) {
            const int high = digit(text.at(i + 1));
            const int low = digit(text.at(i + 2));
            if (high >= 0 && low >= 0) {
                out += char(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text.at(i);
    }
    return out;
}

void HttpRequest::decodeRequestParams()
{
    QByteArray raw;
    // Cutting off the query here changes getRawPath from this point on; getPath gives the same
    // result either way.
    const int question = m_path.indexOf('?');
    if (question >= 0) {
        raw = m_path.mid(question + 1);
        m_path.truncate(question);
    }
    // Only a non-JSON body with no content type, or a url-encoded one, is added. A multipart body
    // never is, because m_body stays empty for it.
    if (!m_body.isEmpty() && !looksLikeJson(m_body)) {
        const QByteArray contentType = m_headers.value("content-type");
        if (contentType.isEmpty() || contentType.startsWith("application/x-www-form-urlencoded")) {
            if (!raw.isEmpty())
                raw += '&';
            raw += m_body;
        }
    }
    if (raw.isEmpty())
        return;

    // The query comes before the body: "/a?x=1&y" with body "z=2" gives (x,1), (y,"") and (z,2) in
    // that order. Empty pieces from "&&" are skipped.
    const QList<QByteArray> parts = raw.split('&');
    for (const QByteArray &part : parts) {
        QByteArray name;
        QByteArray value;
        const int eq = part.indexOf('=');
        if (eq >= 0) {
            // Blanks around a name or value are trimmed only when the piece holds an '='.
            name = urlDecode(part.left(eq).trimmed());
            value = urlDecode(part.mid(eq + 1).trimmed());
        } else if (!part.isEmpty()) {
            name = urlDecode(part);
        } else {
            continue;
        }
        m_parameters.insert(name, value);
        m_parameterList.append(qMakePair(name, value));
    }
}

void HttpRequest::extractCookies()
{
    const QList<QByteArray> values = m_headers.values("cookie");
    for (const QByteArray &header : values) {
        // A part with a name gives a trimmed name and value. A part with no '=', or one that
        // starts with '=', is stored whole as a name with an empty value. If a name repeats, the
        // value inserted last wins.
        const QList<QByteArray> parts = HttpCookie::splitCSV(header);
        for (const QByteArray &part : parts) {
            const int eq = part.indexOf('=');
            if (eq > 0)
                m_cookies.insert(part.left(eq).trimmed(), part.mid(eq + 1).trimmed());
            else
                m_cookies.insert(part, QByteArray());
        }
    }
    // Cookies are removed from the header map, so getHeader("cookie") returns nothing once the
    // head is done.
    m_headers.remove("cookie");
}

QByteArray HttpRequest::urlDecode(const QByteArray &source)
{
    // One pass: a "%" and the one or two characters after it that read as a
    // hexadecimal number become one byte, and the scan goes on after them.
    QByteArray out;
    out.reserve(source.size());
    const int size = source.size();
    for (int i = 0; i < size; ++i) {
        const char c = source.at(i);
        if (c == '+') {
            out += ' ';
            continue;
        }
        // "%20" becomes a space. A "%" at the very end is kept. "%4" at the end gives the byte 4.
        // With "%zz" the '%' is kept and the scan goes on at the first 'z'.
        if (c == '%' && i + 1 < size) {
            const int len = qMin(2, size - i - 1);
            QByteArray digits = source.mid(i + 1, len);
            for (char &d : digits) {
                if (d == '+')
                    d = ' ';
            }
            bool ok = false;
            const int code = digits.toInt(&ok, 16);
            if (ok) {
                out += char(code & 0xff);
                i += len;
                continue;
            }
        }
        out += c;
    }
    return out;
}

HttpRequest::RequestStatus HttpRequest::getStatus() const
{
    return m_status;
}

bool HttpRequest::announcesLargeBody() const
{
    // Also true after an abort, if the head had already announced such a length.
    return m_status != waitForRequest && m_status != waitForHeader && m_expectedBodySize > m_maxSize;
}

int HttpRequest::getAbortStatusCode() const
{
    return m_abortCode;
}

QByteArray HttpRequest::getAbortStatusText() const
{
    // With no text set, the default status 413 is paired with its own reason.
    return m_abortText.isEmpty() ? QByteArray(kTooLarge) : m_abortText;
}

QByteArray HttpRequest::getMethod() const
{
    return m_method;
}

QByteArray HttpRequest::getVersion() const
{
    return m_version;
}

QByteArray HttpRequest::getPath() const
{
    // Until the request completes, the query string is still on the path.
    const int question = m_path.indexOf('?');
    return urlDecode(question < 0 ? m_path : m_path.left(question));
}

QByteArray HttpRequest::getRawPath() const
{
    return m_path;
}

QByteArray HttpRequest::getHeader(const QByteArray &name) const
{
    return m_headers.value(name.toLower());
}

QList<QByteArray> HttpRequest::getHeaders(const QByteArray &name) const
{
    return m_headers.values(name.toLower());
}

QMultiMap<QByteArray, QByteArray> HttpRequest::getHeaderMap() const
{
    return m_headers;
}

QMultiMap<QByteArray, QByteArray> HttpRequest::getParameterMap() const
{
    return m_parameters;
}

// The query is rebuilt from decoded pairs and is not encoded again; a pair with an empty value is
// written as its name alone, so (y,"") gives "y".
QByteArray HttpRequest::getQueryString() const
{
    QByteArray out;
    for (const auto &pair : m_parameterList) {
        if (!out.isEmpty())
            out += '&';
        out += pair.first;
        if (!pair.second.isEmpty()) {
            out += '=';
            out += pair.second;
        }
    }
    return out;
}

QByteArray HttpRequest::getBody() const
{
    return m_body;
}

QByteArray HttpRequest::getCookie(const QByteArray &name) const
{
    return m_cookies.value(name);
}

QHostAddress HttpRequest::getPeerAddress() const
{
    return m_peerAddress;
}

QByteArray HttpRequest::getForwardedParameter(const QByteArray &key) const
{
    const QList<QByteArray> forwarded = m_headers.values("forwarded");
    // ';' is treated like ',' so every pair of every element is searched. Keys must match exactly,
    // and the first match wins: "for=a;proto=https, for=b" gives "a" for "for".
    for (QByteArray value : forwarded) {
        value.replace(';', ',');
        const QList<QByteArray> elements = value.split(',');
        for (const QByteArray &element : elements) {
            const int eq = element.indexOf('=');
            if (eq <= 0)
                continue;
            if (element.left(eq).trimmed() == key)
                return element.mid(eq + 1).trimmed();
        }
    }
    // If there is no forwarded entry, the first comma-separated item of the first
    // X-Forwarded-<key> header that has one is used.
    const QList<QByteArray> xForwarded = m_headers.values("x-forwarded-" + key.toLower());
    for (const QByteArray &value : xForwarded) {
        const int comma = value.indexOf(',');
        const QByteArray first = comma < 0 ? value : value.left(comma);
        if (!first.isEmpty())
            return first;
    }
    return QByteArray();
}

QString HttpRequest::getForwardedFor() const
{
    const QByteArray forwarded = getForwardedParameter("for");
    // If no proxy gave a client, the socket peer is reported instead.
    return QString::fromUtf8(forwarded.isEmpty() ? ipv4Text(m_peerAddress) : forwarded);
}

QByteArray HttpRequest::getForwardedHost() const
{
    const QByteArray host = getForwardedParameter("host");
    return host.isEmpty() ? m_headers.value("host") : host;
}

QByteArray HttpRequest::getForwardedProto() const
{
    const QByteArray proto = getForwardedParameter("proto");
    return proto.isEmpty() ? QByteArrayLiteral("http") : proto;
}

QByteArray HttpRequest::getUserHostIp() const
{
    const QByteArray ip = m_headers.value("x-user-hostip");
    return ip.isEmpty() ? ipv4Text(m_peerAddress) : ip;
}

QByteArray HttpRequest::getUserHostName() const
{
    return m_headers.value("x-user-hostname");
}

QByteArray HttpRequest::getFingerprint() const
{
    // Parameters are added in the multimap's key order. Headers and cookies are left out, so
    // requests that differ only in those share a fingerprint.
    QCryptographicHash hash(QCryptographicHash::Md5);
    // Every field is prefixed by its length, so no two different requests
    // feed the same bytes.
    const auto add = [&hash](const QByteArray &field) {
        uchar length[8];
        // Without the 8-byte big-endian length, method "GE" with path "T/" would feed the same
        // bytes as "GET" with "/".
        qToBigEndian<quint64>(quint64(field.size()), length);
        hash.addData(reinterpret_cast<const char *>(length), 8);
        hash.addData(field);
    };
    add(m_method);
    add(getPath());
    add(QByteArray::number(m_parameters.size()));
    for (auto it = m_parameters.cbegin(); it != m_parameters.cend(); ++it) {
        add(it.key());
        add(it.value());
    }
    add(m_body);
    // Uploads differ by their content, not only by their names.
    add(QByteArray::number(m_uploadedDigests.size()));
    for (auto it = m_uploadedDigests.cbegin(); it != m_uploadedDigests.cend(); ++it) {
        add(it.key());
        add(it.value());
    }
    return hash.result();
}

QTemporaryFile *HttpRequest::getUploadedFile(const QByteArray &fieldName) const
{
    // Returns null for a field that uploaded nothing.
    return m_uploadedFiles.value(fieldName, nullptr);
}

QList<QByteArray> HttpRequest::getUploadedFileNames() const
{
    return m_uploadedFiles.keys();
}

} // namespace Axl::Http
