/*
 * Tests HttpRequest by feeding raw bytes through FeedDevice, a sequential in-memory device, and
 * calling readFromSocket until the request is complete or aborted. snapshot turns everything a
 * handler can read into one text, so one request parsed whole, byte by byte and split at every
 * offset can be compared. Further tests cover the validation of the request head, size limits at
 * their exact edges, folded headers and cookies, URL and form decoding, and multipart uploads
 * spooled to temporary files. They also cover proxy headers read over real loopback sockets and
 * the request fingerprint.
 */
#include "lib/http/httplistenersettings.h"
#include "lib/http/httprequest.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QtTest>

#include <memory>

using namespace Axl::Http;

namespace {

// A readable device whose bytes are handed in piece by piece, as a socket
// receives them.
class FeedDevice : public QIODevice
{
public:
    // Opens read-only at once, since QIODevice refuses to read from a closed device; writes are
    // refused by writeData.
    FeedDevice() { open(QIODevice::ReadOnly); }
    // Appends to the pending bytes and emits readyRead, although the tests poll bytesAvailable
    // instead of connecting to the signal.
    void feed(const QByteArray &bytes)
    {
        m_data += bytes;
        emit readyRead();
    }
    // Sequential like a socket: there are no positions, and each read consumes what it returns.
    bool isSequential() const override { return true; }
    // Counts both the pending bytes and whatever QIODevice has already pulled into its own buffer,
    // so the feeding loop never misses buffered data.
    qint64 bytesAvailable() const override { return m_data.size() + QIODevice::bytesAvailable(); }

protected:
    // Hands out at most maxSize bytes from the front of the pending data and drops them; with
    // nothing pending it returns 0, not -1.
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 n = qMin<qint64>(maxSize, m_data.size());
        if (n > 0)
            memcpy(data, m_data.constData(), size_t(n));
        m_data.remove(0, int(n));
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_data;
};

// These tests read no further bytes once a request reaches one of these two states; waitForBody
// and the other states still take input.
bool isFinal(const HttpRequest &request)
{
    return request.getStatus() == HttpRequest::complete || request.getStatus() == HttpRequest::abort;
}

// Feeds `pieces` one after the other, reading whatever is available after
// each, as the connection handler does.
void feedPieces(HttpRequest &request, FeedDevice &device, const QList<QByteArray> &pieces)
{
    for (const QByteArray &piece : pieces) {
        device.feed(piece);
        // Reads until the device is drained or the request ends; bytes left after the request ends
        // stay in the device for a following request, which
        // keepsBytesAfterTheBodyForTheNextRequest relies on.
        while (device.bytesAvailable() > 0 && !isFinal(request))
            request.readFromSocket(&device);
    }
}

// Parses raw as a single piece; the request is held on the heap so that it outlives the local
// device and its destruction can be observed.
std::unique_ptr<HttpRequest> parse(const QByteArray &raw,
                                   const HttpListenerSettings &settings = HttpListenerSettings())
{
    auto request = std::make_unique<HttpRequest>(settings);
    FeedDevice device;
    feedPieces(*request, device, {raw});
    return request;
}

// Default settings with only the two body limits changed; the multipart limit defaults to 1000000,
// the listener's own default.
HttpListenerSettings limits(int maxRequestSize, int maxMultiPartSize = 1000000)
{
    HttpListenerSettings settings;
    settings.maxRequestSize = maxRequestSize;
    settings.maxMultiPartSize = maxMultiPartSize;
    return settings;
}

// Everything a handler can read from a request, as one text.
QByteArray snapshot(const HttpRequest &request)
{
    // An aborted request yields only its status and code, so two aborts compare equal whatever was
    // parsed before them.
    QByteArray out = "status=" + QByteArray::number(request.getStatus());
    if (request.getStatus() == HttpRequest::abort)
        return out + " code=" + QByteArray::number(request.getAbortStatusCode());
    out += "\n" + request.getMethod() + " " + request.getRawPath() + " " + request.getVersion();
    const auto headers = request.getHeaderMap();
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        out += "\nh:" + it.key() + "=" + it.value();
    const auto params = request.getParameterMap();
    for (auto it = params.cbegin(); it != params.cend(); ++it)
        out += "\np:" + it.key() + "=" + it.value();
    out += "\nq:" + request.getQueryString();
    out += "\nbody:" + request.getBody();
    // Only these cookie names are probed: those that appear in the requests of these tests.
    for (const char *name : {"a", "b", "sessionid"})
        out += QByteArray("\nc:") + name + "=" + request.getCookie(name);
    const QList<QByteArray> files = request.getUploadedFileNames();
    for (const QByteArray &name : files) {
        QTemporaryFile *file = request.getUploadedFile(name);
        // Reading leaves the file at its end; seeking back lets a later snapshot or reader see the
        // content again.
        out += "\nf:" + name + "=" + file->readAll();
        file->seek(0);
    }
    // Including the fingerprint means every split must also produce the same hash.
    out += "\nfp:" + request.getFingerprint().toHex();
    return out;
}

const QByteArray kBoundary = "----AxlBoundary7MA4YWxk";

// Content-Length is the exact size of the body; boundaryParam is written as given, so a caller may
// pass it quoted.
QByteArray multipartRequest(const QByteArray &body, const QByteArray &boundaryParam = kBoundary)
{
    return "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary="
        + boundaryParam + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// The CRLF after the data belongs to the next delimiter, so the stored file holds exactly data, as
// storesMultipartUploads expects.
QByteArray filePart(const QByteArray &field, const QByteArray &fileName, const QByteArray &data,
                    const QByteArray &boundary = kBoundary)
{
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + field + "\"; filename=\""
        + fileName + "\"\r\nContent-Type: text/xml; charset=UTF-8\r\n\r\n" + data + "\r\n";
}

QByteArray fieldPart(const QByteArray &field, const QByteArray &value)
{
    return "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + field + "\"\r\n\r\n"
        + value + "\r\n";
}

QByteArray closing(const QByteArray &boundary = kBoundary)
{
    return "--" + boundary + "--\r\n";
}

// Bytes that resemble part delimiters without being one: all 256 byte values, lines starting with
// -- or with a truncated boundary, a bare LF and a bare CR, an optional 70000-byte line, and a
// last line with no line end.
QByteArray binaryData(bool withLongLine = true)
{
    QByteArray data;
    for (int i = 0; i < 256; ++i)
        data += char(i);
    data += "\r\n--\r\n--" + kBoundary.left(10) + "\r\n\n\r\r\n";
    if (withLongLine)
        data += QByteArray(70000, 'x'); // a line longer than one read piece
    data += "\r\nend";
    return data;
}

QByteArray headOfSize(int size, const QByteArray &extraHeaders = QByteArray())
{
    // "GET / HTTP/1.1\r\n" + extraHeaders + "X-Pad: <pad>\r\n" + "\r\n"
    QByteArray head = "GET / HTTP/1.1\r\n" + extraHeaders;
    // Adds 7 for "X-Pad: ", 2 for the pad line's CRLF and 2 for the blank line. For example, size
    // 16000 with no extra headers gives 16 + 11 = 27 fixed bytes and a pad of 15973; size must be
    // at least fixed.
    const int fixed = head.size() + 7 + 2 + 2;
    return head + "X-Pad: " + QByteArray(size - fixed, 'p') + "\r\n\r\n";
}

} // namespace

class tst_HttpRequest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Parser debug output is silenced for the whole run; warnings stay on so that
        // QTest::ignoreMessage can match them.
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    }

    void parsesTheSameAtEverySplitPoint_data()
    {
        QTest::addColumn<QByteArray>("raw");
        // Covers a leading empty line, a percent escape in the path, repeated and valueless
        // parameters, a folded header and a quoted cookie that holds a semicolon.
        QTest::newRow("get with headers, cookies and query")
            << QByteArray("\r\nGET /a%20b?x=1&x=2&flag HTTP/1.1\r\nHost: h\r\nX-Long: one\r\n  two\r\n"
                          "Cookie: a=1; b=\"x;y\"\r\nCookie: a=2\r\n\r\n");
        // Bare LF line ends with HTTP/1.0.
        QTest::newRow("line feeds only")
            << QByteArray("GET /p HTTP/1.0\nHost: h\nX-A: 1\n\n");
        QTest::newRow("form body")
            << QByteArray("POST /f?q=1 HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                          "Content-Length: 9\r\n\r\np=1&r=%41");
        QTest::newRow("json body")
            << QByteArray("PUT /j HTTP/1.1\r\nContent-Length: 27\r\n\r\n{\"arguments\":{\"a\":\"x&y\"}} ");
        // binaryData without its long line keeps the request short, since the test below parses it
        // once for every split offset.
        QTest::newRow("multipart")
            << multipartRequest(fieldPart("comment", "hi\r\nthere") + filePart("f", "a.bin", binaryData(false))
                                + closing());
        // A 4100-byte header is over the 4000-byte limit the test sets, so every split must end in
        // the same abort.
        QTest::newRow("too large head")
            << QByteArray("GET / HTTP/1.1\r\nX-A: " + QByteArray(4100, 'a') + "\r\n\r\n");
    }

    void parsesTheSameAtEverySplitPoint()
    {
        QFETCH(QByteArray, raw);
        // The refusals of the oversized row would flood the log.
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.warning=false"));
        // The guard restores the debug-only filter even when a QCOMPARE or QFAIL returns early.
        const auto restoreLog = qScopeGuard([] {
            QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
        });
        // 4000 bytes is above the size of every row except the oversized one.
        const HttpListenerSettings settings = limits(4000);
        // The reference result comes from the whole request fed as one piece.
        const QByteArray whole = snapshot(*parse(raw, settings));

        // Byte by byte.
        {
            HttpRequest request{settings};
            FeedDevice device;
            QList<QByteArray> bytes;
            for (char c : raw)
                bytes.append(QByteArray(1, c));
            feedPieces(request, device, bytes);
            QCOMPARE(snapshot(request), whole);
        }
        // Two pieces, at every point.
        for (int at = 1; at < raw.size(); ++at) {
            HttpRequest request{settings};
            FeedDevice device;
            feedPieces(request, device, {raw.left(at), raw.mid(at)});
            // QFAIL reports the offset of the split, which a bare QCOMPARE inside the loop would
            // not.
            if (snapshot(request) != whole)
                QFAIL(qPrintable(QStringLiteral("differs when split at %1").arg(at)));
        }
    }

    void judgesTheRequestHead_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<int>("code"); // 0: complete
        // The expected warning text, matched after "HttpRequest: " as a prefix.
        QTest::addColumn<QString>("warning");
        const QString firstLine = QStringLiteral("received broken HTTP request, invalid first line");
        const QString badLength = QStringLiteral("invalid content-length");
        const QString chunked = QStringLiteral("transfer-encoding is not supported");
        // Blank lines before the request line are skipped, not refused.
        QTest::newRow("empty lines before the request") << QByteArray("\r\n\n\r\nGET / HTTP/1.1\r\n\r\n") << 0 << QString();
        QTest::newRow("two blanks in a row") << QByteArray("GET  / HTTP/1.1\r\n\r\n") << 400 << firstLine;
        QTest::newRow("empty path") << QByteArray("GET  HTTP/1.1\r\n\r\n") << 400 << firstLine;
        QTest::newRow("third part without HTTP") << QByteArray("GET / FTP/1.1\r\n\r\n") << 400 << firstLine;
        QTest::newRow("two parts") << QByteArray("GET /\r\n\r\n") << 400 << firstLine;
        QTest::newRow("four parts") << QByteArray("GET / x HTTP/1.1\r\n\r\n") << 400 << firstLine;
        QTest::newRow("content-length not a number")
            << QByteArray("POST / HTTP/1.1\r\nContent-Length: 5x\r\n\r\nhello") << 400 << badLength;
        QTest::newRow("content-length negative")
            << QByteArray("POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\nhello") << 400 << badLength;
        QTest::newRow("content-length with sign")
            << QByteArray("POST / HTTP/1.1\r\nContent-Length: +5\r\n\r\nhello") << 400 << badLength;
        QTest::newRow("content-length empty")
            << QByteArray("POST / HTTP/1.1\r\nContent-Length:\r\n\r\n") << 400 << badLength;
        QTest::newRow("two different content-lengths")
            << QByteArray("POST / HTTP/1.1\r\nContent-Length: 5\r\ncontent-length: 6\r\n\r\nhello!") << 400 << badLength;
        // Repeated Content-Length headers are accepted when their values agree.
        QTest::newRow("two equal content-lengths")
            << QByteArray("POST / HTTP/1.1\r\nContent-Length: 5\r\ncontent-length: 5\r\n\r\nhello") << 0 << QString();
        // A length beyond any integer is refused as too large (413), not as malformed.
        QTest::newRow("huge content-length")
            << QByteArray("POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999999\r\n\r\n") << 413
            << QStringLiteral("expected body is too large");
        QTest::newRow("chunked transfer")
            << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n") << 501 << chunked;
        QTest::newRow("NUL in a header value")
            << QByteArray("GET / HTTP/1.1\r\nX-Login: ad\0min\r\n\r\n", 35) << 400
            << QStringLiteral("header line holds a NUL byte");
        QTest::newRow("NUL in a continuation line")
            << QByteArray("GET / HTTP/1.1\r\nX-A: a\r\n b\0\r\n\r\n", 31) << 400
            << QStringLiteral("header line holds a NUL byte");
        QTest::newRow("transfer-encoding with content-length")
            << QByteArray("POST / HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: identity\r\n\r\nhello") << 501 << chunked;
    }

    void judgesTheRequestHead()
    {
        QFETCH(QByteArray, raw);
        QFETCH(int, code);
        QFETCH(QString, warning);
        // The pattern is anchored only at the start, because some warnings append details such as
        // the sizes compared.
        if (!warning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^HttpRequest: " + QRegularExpression::escape(warning)));
        const auto request = parse(raw);
        QCOMPARE(request->getStatus(), code == 0 ? HttpRequest::complete : HttpRequest::abort);
        if (code != 0) {
            QCOMPARE(request->getAbortStatusCode(), code);
            // 413 is the only other code used by the rows.
            const QByteArray text = code == 400 ? "Bad Request"
                : code == 501 ? "Not Implemented" : "Entity too large";
            QCOMPARE(request->getAbortStatusText(), text);
        }
    }

    void keepsBytesAfterTheBodyForTheNextRequest()
    {
        HttpRequest first{HttpListenerSettings()};
        FeedDevice device;
        // Both requests arrive as one piece; the first one stops after its three announced body
        // bytes.
        feedPieces(first, device,
                   {"POST /one HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcGET /two HTTP/1.1\r\n\r\n"});
        QCOMPARE(first.getStatus(), HttpRequest::complete);
        QCOMPARE(first.getBody(), QByteArray("abc"));
        HttpRequest second{HttpListenerSettings()};
        // An empty piece adds nothing, but the device still holds the second request, which the
        // loop then reads.
        feedPieces(second, device, {QByteArray()});
        QCOMPARE(second.getStatus(), HttpRequest::complete);
        QCOMPARE(second.getPath(), QByteArray("/two"));

        // A complete request refuses further reading: it warns and turns into an abort.
        QTest::ignoreMessage(QtWarningMsg, "HttpRequest: call readFromSocket for complete HttpRequest!");
        second.readFromSocket(&device);
        QCOMPARE(second.getStatus(), HttpRequest::abort);
    }

    void enforcesSizeLimitsAtTheirEdges_data()
    {
        QTest::addColumn<int>("maxRequestSize");
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<bool>("completes");
        // headOfSize gives exact totals, so the limit is inclusive: 16000 bytes pass and 16001 do
        // not.
        QTest::newRow("head of exactly maxSize") << 16000 << headOfSize(16000) << true;
        QTest::newRow("head one byte over") << 16000 << headOfSize(16001) << false;
        // No blank line ever arrives; the request is refused once its head passes the 200-byte
        // limit instead of waiting for the end of the head.
        QTest::newRow("head without its end reaching maxSize")
            << 200 << QByteArray("GET / HTTP/1.1\r\nX-A: " + QByteArray(300, 'a')) << false;
        // Head and body count together: 100 + 100 = 200 passes, while 101 + 100 fails.
        QTest::newRow("head and body of exactly maxSize")
            << 200 << (headOfSize(100, "Content-Length: 100\r\n") + QByteArray(100, 'b')) << true;
        QTest::newRow("head and body one byte over")
            << 200 << (headOfSize(101, "Content-Length: 100\r\n") + QByteArray(100, 'b')) << false;
        // 5000000 is cut to 2097152: 1000 + 2096153 bytes is one over and is refused, while the
        // next row's 1000 + 2096152 fits exactly.
        QTest::newRow("limit above the cap is capped")
            << 5000000 << (headOfSize(1000, "Content-Length: 2096153\r\n") + QByteArray(2096153, 'b')) << false;
        QTest::newRow("body up to the cap")
            << 5000000 << (headOfSize(1000, "Content-Length: 2096152\r\n") + QByteArray(2096152, 'b')) << true;
    }

    void enforcesSizeLimitsAtTheirEdges()
    {
        QFETCH(int, maxRequestSize);
        QFETCH(QByteArray, raw);
        QFETCH(bool, completes);
        if (!completes) {
            // A body announced by Content-Length is refused before it is read; a head that never
            // ends is refused by the count of bytes received.
            if (raw.contains("Content-Length"))
                QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^HttpRequest: expected body is too large"));
            else
                QTest::ignoreMessage(QtWarningMsg, "HttpRequest: received too many bytes");
        }
        const auto request = parse(raw, limits(maxRequestSize));
        QCOMPARE(request->getStatus(), completes ? HttpRequest::complete : HttpRequest::abort);
        if (!completes)
            QCOMPARE(request->getAbortStatusCode(), 413);
    }

    void refusesAnAnnouncedBodyBeforeReadingIt()
    {
        // The head is 50 bytes short of the limit; 100 body bytes are announced.
        const QByteArray head = headOfSize(150, "Content-Length: 100\r\n");
        HttpRequest request{limits(200)};
        FeedDevice device;
        // The warning compares the head plus the announced body, 150 + 100 = 250, with the limit.
        QTest::ignoreMessage(QtWarningMsg, "HttpRequest: expected body is too large 250 > 200");
        feedPieces(request, device, {head + QByteArray(100, 'b')});
        QCOMPARE(request.getStatus(), HttpRequest::abort);
        // The 100 body bytes are still unread, so the refusal came before the body was read.
        QCOMPARE(device.bytesAvailable(), qint64(100));
    }

    void joinsContinuationLinesIntoTheLatestValue()
    {
        // A folded value joins its lines with one space, whether they begin with a space or a tab;
        // getHeaders lists the latest value first, and header names match in any case.
        const auto request = parse("GET / HTTP/1.1\r\nX-Test: a\r\n b\r\n\tc\r\nX-Test: z\r\n"
                                   "Content-TYPE: text/plain\r\n\r\n");
        QCOMPARE(request->getHeaders("X-TEST"), (QList<QByteArray>{"z", "a b c"}));
        QCOMPARE(request->getHeader("content-type"), QByteArray("text/plain"));
        QCOMPARE(request->getHeader("Content-Type"), QByteArray("text/plain"));

        // A line that starts with a colon has no name and is dropped, so only Host remains.
        const auto orphan = parse("GET / HTTP/1.1\r\n:starts with a colon\r\nHost: h\r\n\r\n");
        QCOMPARE(orphan->getHeaderMap().size(), 1);
    }

    void decodesParameters_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("params");
        QTest::addColumn<QByteArray>("query");
        // Parameters list keys in sorted order and, under one key, the later value first; the
        // empty segment between && is skipped and flag gets an empty value. The query string is
        // rebuilt from the decoded pairs.
        QTest::newRow("query string")
            << QByteArray("GET /a?x=1&x=2&flag&&y=%41+b HTTP/1.1\r\n\r\n")
            << QByteArray("/a") << QByteArray("flag=;x=2;x=1;y=A b;") << QByteArray("x=1&x=2&flag&y=A b");
        // The path is decoded, %2F and + included; the escaped query gives the name = and the
        // value &, hence ==&.
        QTest::newRow("encoded path")
            << QByteArray("GET /a%2Fb+c%25?%3D=%26 HTTP/1.1\r\n\r\n")
            << QByteArray("/a/b c%") << QByteArray("==&;") << QByteArray("==&");
        // Without a Content-Type the body is parsed as form data, and its pairs follow the query's
        // own in the query string.
        QTest::newRow("body without content type")
            << QByteArray("POST /p?q=0 HTTP/1.1\r\nContent-Length: 3\r\n\r\np=1")
            << QByteArray("/p") << QByteArray("p=1;q=0;") << QByteArray("q=0&p=1");
        QTest::newRow("form-encoded body")
            << QByteArray("POST /p HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded; charset=UTF-8\r\n"
                          "Content-Length: 3\r\n\r\np=1")
            << QByteArray("/p") << QByteArray("p=1;") << QByteArray("p=1");
        // A JSON content type keeps the body out of the parameters.
        QTest::newRow("json content type")
            << QByteArray("POST /p HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 3\r\n\r\np=1")
            << QByteArray("/p") << QByteArray() << QByteArray();
        // A body starting with { is not parsed as a form, even when it is labelled as one.
        QTest::newRow("json object labelled as form")
            << QByteArray("POST /p HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                          "Content-Length: 25\r\n\r\n{\"a\":\"x&page=2&per_page\"}")
            << QByteArray("/p") << QByteArray() << QByteArray();
        // Leading blanks and line ends are skipped before the [ of a JSON array is found, so only
        // the pair from the query remains.
        QTest::newRow("json array after blanks without content type")
            << QByteArray("POST /p?k=v HTTP/1.1\r\nContent-Length: 12\r\n\r\n \r\n\t[\"a=b&c\"]")
            << QByteArray("/p") << QByteArray("k=v;") << QByteArray("k=v");
    }

    void decodesParameters()
    {
        QFETCH(QByteArray, raw);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, params);
        QFETCH(QByteArray, query);
        const auto request = parse(raw);
        QCOMPARE(request->getStatus(), HttpRequest::complete);
        QCOMPARE(request->getPath(), path);
        QByteArray actual;
        const auto map = request->getParameterMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            actual += it.key() + "=" + it.value() + ";";
        QCOMPARE(actual, params);
        QCOMPARE(request->getQueryString(), query);
    }

    void urlDecodes_data()
    {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QByteArray>("decoded");
        QTest::newRow("plus") << QByteArray("a+b") << QByteArray("a b");
        QTest::newRow("escape") << QByteArray("%41%62") << QByteArray("Ab");
        // Decoding is a single pass: %25 yields % and the following 41 stays as text.
        QTest::newRow("decoded percent not decoded again") << QByteArray("%2541") << QByteArray("%41");
        // A single hex digit at the end still decodes: %4 gives byte 0x04.
        QTest::newRow("one digit at the end") << QByteArray("a%4") << QByteArray("a\x04");
        QTest::newRow("percent at the end") << QByteArray("a%") << QByteArray("a%");
        // Escapes without a valid hex digit stay as written.
        QTest::newRow("not hexadecimal") << QByteArray("%zz%4g") << QByteArray("%zz%4g");
        QTest::newRow("high byte") << QByteArray("%D0%B0") << QByteArray("\xD0\xB0");
        // The explicit length of 3 keeps the NUL in the expected array.
        QTest::newRow("nul byte") << QByteArray("a%00b") << QByteArray("a\0b", 3);
    }

    void urlDecodes()
    {
        QFETCH(QByteArray, source);
        QFETCH(QByteArray, decoded);
        QCOMPARE(HttpRequest::urlDecode(source), decoded);
    }

    void decodesLongEscapedTextInLinearTime()
    {
        // Two megabytes of escapes: quadratic decoding would not finish.
        QByteArray source;
        // 700000 three-byte escapes, 2.1 million bytes in all.
        for (int i = 0; i < 700000; ++i)
            source += "%41";
        QCOMPARE(HttpRequest::urlDecode(source), QByteArray(700000, 'A'));
    }

    void extractsCookies()
    {
        // The second Cookie header repeats a; an empty segment and a cookie without = appear as
        // well.
        const auto request = parse("GET / HTTP/1.1\r\nCookie: a=1; b=\"x;y\"; flag;; c = 3 \r\n"
                                   "Cookie: a=late; d=4\r\n\r\n");
        QCOMPARE(request->getCookie("a"), QByteArray("1")); // the earliest header wins
        QCOMPARE(request->getCookie("b"), QByteArray("x;y"));
        // Blanks around the name and the value are trimmed.
        QCOMPARE(request->getCookie("c"), QByteArray("3"));
        QCOMPARE(request->getCookie("d"), QByteArray("4"));
        QVERIFY(request->getCookie("flag").isEmpty());
        QVERIFY(request->getCookie("missing").isEmpty());
        // Cookie headers are kept out of both the header lists and the header map.
        QVERIFY(request->getHeaders("cookie").isEmpty());
        QVERIFY(!request->getHeaderMap().contains("cookie"));
    }

    void storesMultipartUploads()
    {
        const QByteArray data = binaryData();
        // The preamble before the first delimiter and the epilogue after the closing one are
        // ignored; some names are encoded words, and dup is uploaded twice.
        const QByteArray body = "preamble\r\n" + fieldPart("comment", "line1\r\nline2")
            + filePart("empty", "zero.txt", QByteArray())
            + filePart("data", "a.bin", data)
            + filePart("=?UTF-8?B?0YTQsNC50Ls=?=", "=?utf-8?Q?a=3Db.xml?=", "<x/>")
            + filePart("dup", "first.xml", "first") + filePart("dup", "second.xml", "second!")
            + fieldPart("comment", "again") + closing() + "epilogue";
        const auto request = parse(multipartRequest(body), limits(16000, 1000000));
        QCOMPARE(request->getStatus(), HttpRequest::complete);
        QVERIFY(request->getBody().isEmpty());

        // Upload names come sorted, and encoded-word names are decoded to UTF-8 bytes; comment is
        // a plain field and has no file.
        QCOMPARE(request->getUploadedFileNames(),
                 (QList<QByteArray>{"data", "dup", "empty",
                                    QByteArray("\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB")}));
        const auto content = [&](const QByteArray &field) {
            QTemporaryFile *file = request->getUploadedFile(field);
            if (!file)
                return QByteArray("<none>");
            // Requiring position 0 checks that the parser rewinds each file it stores.
            if (file->pos() != 0)
                return QByteArray("<not rewound>");
            return file->readAll();
        };
        QCOMPARE(content("data"), data);
        QCOMPARE(content("empty"), QByteArray());
        // For a repeated file field, the content of the last upload is kept.
        QCOMPARE(content("dup"), QByteArray("second!"));
        QCOMPARE(content("\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB"), QByteArray("<x/>"));
        QVERIFY(!request->getUploadedFile("comment"));

        const auto params = request->getParameterMap();
        // Parameters hold field values and file names alike, with the later value first under one
        // name.
        QCOMPARE(params.values("comment"), (QList<QByteArray>{"again", "line1\r\nline2"}));
        QCOMPARE(params.values("dup"), (QList<QByteArray>{"second.xml", "first.xml"}));
        QCOMPARE(params.value("data"), QByteArray("a.bin"));
        QCOMPARE(params.value("\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB"), QByteArray("a=b.xml"));
        // Multipart fields do not enter the query string.
        QVERIFY(request->getQueryString().isEmpty());
    }

    void readsAQuotedBoundaryAndSurvivesABrokenBody()
    {
        const QByteArray quoted = "AaB03x";
        // The boundary parameter is quoted in the header; the quotes are not part of the boundary.
        const auto ok = parse(multipartRequest(filePart("f", "f.txt", "abc", quoted) + closing(quoted),
                                               "\"" + quoted + "\""));
        QCOMPARE(ok->getStatus(), HttpRequest::complete);
        QVERIFY(ok->getUploadedFile("f"));
        QCOMPARE(ok->getUploadedFile("f")->readAll(), QByteArray("abc"));

        // A part cut off by the end of the body stores nothing; one without
        // any data line is reported and skipped; the rest stays.
        QTest::ignoreMessage(QtWarningMsg, "HttpRequest: format error, unexpected end of file data");
        const QByteArray broken = filePart("good", "g.txt", "g")
            + "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"nodata\"; filename=\"n\"\r\n\r\n"
            + "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"cut\"; filename=\"c\"\r\n\r\nabc";
        const auto partial = parse(multipartRequest(broken));
        QCOMPARE(partial->getStatus(), HttpRequest::complete);
        // Only the part closed by a delimiter is stored, and the request still completes.
        QCOMPARE(partial->getUploadedFileNames(), QList<QByteArray>{"good"});
    }

    void limitsMultipartBodies_data()
    {
        QTest::addColumn<int>("extra");
        QTest::addColumn<bool>("completes");
        QTest::newRow("one byte below the limit") << -1 << true;
        QTest::newRow("exactly the limit") << 0 << false;
        QTest::newRow("announced above the limit") << 1 << false;
    }

    void limitsMultipartBodies()
    {
        QFETCH(int, extra);
        QFETCH(bool, completes);
        const int limit = 4000;
        // frame is the size of a part with empty data plus the closing delimiter, so the data size
        // can be chosen to make the body exactly limit + extra bytes.
        const QByteArray frame = filePart("f", "f.bin", QByteArray()) + closing();
        const QByteArray body = filePart("f", "f.bin", QByteArray(limit + extra - frame.size(), 'z')) + closing();
        QCOMPARE(body.size(), limit + extra);
        // The limit is exclusive: a 4000-byte body is refused while it is read, and a 4001-byte
        // one is refused beforehand by its Content-Length.
        if (extra == 0)
            QTest::ignoreMessage(QtWarningMsg, "HttpRequest: received too many multipart bytes");
        if (extra > 0)
            QTest::ignoreMessage(QtWarningMsg, "HttpRequest: expected multipart body is too large 4001 > 4000");
        const auto request = parse(multipartRequest(body), limits(16000, limit));
        QCOMPARE(request->getStatus(), completes ? HttpRequest::complete : HttpRequest::abort);
        if (completes)
            QCOMPARE(request->getUploadedFile("f")->size(), qint64(limit - 1 - frame.size()));
        else
            QCOMPARE(request->getAbortStatusCode(), 413);
    }

    void limitsTheNumberOfMultipartParts_data()
    {
        QTest::addColumn<int>("parts");
        QTest::addColumn<bool>("completes");
        // kMaxMultipartParts parts are accepted; one more aborts with 413.
        QTest::newRow("at the limit") << HttpRequest::kMaxMultipartParts << true;
        QTest::newRow("one part more") << HttpRequest::kMaxMultipartParts + 1 << false;
    }

    void limitsTheNumberOfMultipartParts()
    {
        QFETCH(int, parts);
        QFETCH(bool, completes);
        QByteArray body;
        for (int i = 0; i < parts; ++i)
            body += filePart("f" + QByteArray::number(i), "f.bin", "x");
        body += closing();
        if (!completes)
            QTest::ignoreMessage(QtWarningMsg, "HttpRequest: multipart body holds more than 1000 parts");
        const auto request = parse(multipartRequest(body), limits(16000, 1000000));
        QCOMPARE(request->getStatus(), completes ? HttpRequest::complete : HttpRequest::abort);
        // An abort keeps neither the files nor the parameters of the parts read before it.
        QCOMPARE(request->getUploadedFileNames().size(), completes ? parts : 0);
        QCOMPARE(request->getParameterMap().size(), completes ? parts : 0);
        if (!completes)
            QCOMPARE(request->getAbortStatusCode(), 413);
    }

    // Form fields are held in memory, so each and all of them together are
    // bounded; uploaded files of any size within the body's limit are
    // spooled and do not count.
    void limitsFormFieldsButNotFiles_data()
    {
        QTest::addColumn<QByteArray>("parts");
        QTest::addColumn<QByteArray>("warning"); // empty: the request completes
        QTest::addColumn<int>("fieldBytes");      // of the completed request
        QTest::addColumn<int>("fileBytes");
        const int limit = HttpRequest::kMaxFormFieldsTotal;
        // The row that expects fieldBytes equal to limit for a field of kMaxFormFieldSize bytes
        // relies on both constants being equal.
        const QByteArray atLimit(HttpRequest::kMaxFormFieldSize, 'v');
        const QByteArray half(limit / 2, 'h');
        // Lines of a field are taken in pieces; the limit holds across them.
        QByteArray lines;
        // 1001-byte lines are added until their total passes kMaxFormFieldSize, so no single line
        // is over the limit but the field as a whole is.
        while (lines.size() <= HttpRequest::kMaxFormFieldSize)
            lines += QByteArray(999, 'l') + "\r\n";
        const QByteArray oneTooLarge = "HttpRequest: form field big is larger than 1048576 bytes";
        const QByteArray tooLargeInAll = "HttpRequest: form fields are larger than 1048576 bytes in all";
        QByteArray manySmall;
        // 150 fields of 8 KiB come to 1228800 bytes: each one is small, but their sum is over
        // 1048576.
        for (int i = 0; i < 150; ++i)
            manySmall += fieldPart("f", QByteArray(8 << 10, 's'));
        // The file's data is larger than any field may be, yet it is spooled and counts toward no
        // field limit.
        const QByteArray bigFile = filePart("big", "big.bin", atLimit + lines);
        const int bigFileBytes = atLimit.size() + lines.size();

        QTest::newRow("field at the limit") << fieldPart("big", atLimit) << QByteArray() << limit << 0;
        QTest::newRow("field one byte over") << fieldPart("big", atLimit + 'v') << oneTooLarge << 0 << 0;
        QTest::newRow("field of many lines over") << fieldPart("big", lines) << oneTooLarge << 0 << 0;
        QTest::newRow("file over the field limit beside a field")
            << fieldPart("small", "s") + bigFile << QByteArray() << 1 << bigFileBytes;
        QTest::newRow("fields at the limit in all")
            << fieldPart("a", half) + fieldPart("b", half) << QByteArray() << limit << 0;
        QTest::newRow("fields one byte over in all")
            << fieldPart("a", half) + fieldPart("b", half + 'h') << tooLargeInAll << 0 << 0;
        QTest::newRow("many small fields over in all") << manySmall << tooLargeInAll << 0 << 0;
        QTest::newRow("files between fields do not count")
            << fieldPart("a", half) + bigFile + fieldPart("b", half) << QByteArray() << limit << bigFileBytes;
        // half + half + 1 gives limit + 1 field bytes, and the file between them does not count.
        QTest::newRow("files between fields over in all")
            << fieldPart("a", half) + bigFile + fieldPart("b", half) + fieldPart("c", "c") << tooLargeInAll << 0 << 0;
    }

    void limitsFormFieldsButNotFiles()
    {
        QFETCH(QByteArray, parts);
        QFETCH(QByteArray, warning);
        QFETCH(int, fieldBytes);
        QFETCH(int, fileBytes);
        if (!warning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, warning.constData());
        // 8 MiB for the multipart body leaves room for the big file, so only the form-field limits
        // can refuse.
        const auto request = parse(multipartRequest(parts + closing()), limits(16000, 8 << 20));
        if (!warning.isEmpty()) {
            QCOMPARE(request->getStatus(), HttpRequest::abort);
            QCOMPARE(request->getAbortStatusCode(), 413);
            QVERIFY(request->getUploadedFileNames().isEmpty());
            QVERIFY(request->getParameterMap().isEmpty());
            return;
        }
        QCOMPARE(request->getStatus(), HttpRequest::complete);
        int fields = 0;
        int files = 0;
        const auto parameters = request->getParameterMap();
        for (auto it = parameters.cbegin(); it != parameters.cend(); ++it) {
            // A name with an uploaded file counts its file size; any other name counts the size of
            // its value.
            if (QTemporaryFile *upload = request->getUploadedFile(it.key()))
                files += int(upload->size());
            else
                fields += it.value().size();
        }
        QCOMPARE(fields, fieldBytes);
        QCOMPARE(files, fileBytes);
    }

    // The head of an upload is readable before its body: the connection
    // handler asks about it at that point.
    void largeBodyIsAnnouncedWithCookiesOnceTheHeadIsRead()
    {
        HttpRequest request(limits(16000, 8 << 20));
        FeedDevice device;
        // Only the head is fed: the 20000 announced bytes exceed maxRequestSize, yet the request
        // waits for them, since a multipart body is held to maxMultiPartSize.
        feedPieces(request, device, {"POST /api/x?q=1 HTTP/1.1\r\nCookie: sessionid=abc\r\nContent-Type: "
                                     "multipart/form-data; boundary=" + kBoundary + "\r\nContent-Length: 20000\r\n\r\n"});
        QCOMPARE(request.getStatus(), HttpRequest::waitForBody);
        QVERIFY(request.announcesLargeBody());
        QCOMPARE(request.getPath(), QByteArray("/api/x"));
        QCOMPARE(request.getCookie("sessionid"), QByteArray("abc"));
        // Neither a small JSON body nor a small multipart body is announced as large.
        QVERIFY(!parse("POST /a HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}")->announcesLargeBody());
        QVERIFY(!parse(multipartRequest(fieldPart("a", "b") + closing()))->announcesLargeBody());
    }

    void removesTemporaryFilesWithTheRequest()
    {
        auto request = parse(multipartRequest(filePart("f", "f.txt", "abc") + closing()));
        QTemporaryFile *file = request->getUploadedFile("f");
        QVERIFY(file);
        const QString path = file->fileName();
        QVERIFY(QFile::exists(path));
        // Destroying the request deletes its spooled upload.
        request.reset();
        QVERIFY(!QFile::exists(path));
    }

    void givesTheClientAddressThroughProxies_data()
    {
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<QString>("forwardedFor");
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<QByteArray>("proto");
        QTest::addColumn<QByteArray>("userHostIp");
        // The client comes from for=, the scheme from proto= and the host from host=, even when
        // host= is in a later comma-separated element.
        QTest::newRow("forwarded") << QByteArray("Forwarded: for=10.0.0.1;proto=https, host=ext\r\nHost: in\r\n")
                                   << "10.0.0.1" << QByteArray("ext") << QByteArray("https") << QByteArray("PEER");
        // The for value is returned as written, with its quotes and port.
        QTest::newRow("forwarded keeps quotes and port")
            << QByteArray("Forwarded: For=x, for=\"[::1]:80\"\r\n")
            << "\"[::1]:80\"" << QByteArray() << QByteArray("http") << QByteArray("PEER");
        // The first address of an X-Forwarded-For list is taken, and X-Forwarded-Proto gives the
        // scheme.
        QTest::newRow("x-forwarded-for") << QByteArray("X-Forwarded-For: 10.0.0.2, 10.0.0.3\r\nX-Forwarded-Proto: https\r\n")
                                         << "10.0.0.2" << QByteArray() << QByteArray("https") << QByteArray("PEER");
        // X-User-HostIp sets getUserHostIp without changing getForwardedFor.
        QTest::newRow("user host headers")
            << QByteArray("X-User-HostIp: 10.1.1.1\r\nX-User-HostName: ws1\r\n")
            << "PEER" << QByteArray() << QByteArray("http") << QByteArray("10.1.1.1");
        // Without proxy headers the scheme is http and there is no forwarded host.
        QTest::newRow("nothing") << QByteArray() << "PEER" << QByteArray() << QByteArray("http") << QByteArray("PEER");
    }

    void givesTheClientAddressThroughProxies()
    {
        QFETCH(QByteArray, headers);
        QFETCH(QString, forwardedFor);
        QFETCH(QByteArray, host);
        QFETCH(QByteArray, proto);
        QFETCH(QByteArray, userHostIp);
        // Runs once over IPv4 loopback and once over IPv6 loopback, so getPeerAddress is checked
        // against a real socket.
        for (const QHostAddress &address : {QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6)}) {
            QTcpServer server;
            // Port 0 lets the system choose a free port; a host without that loopback address
            // skips the test.
            if (!server.listen(address, 0))
                QSKIP("loopback address not available");
            QTcpSocket client;
            client.connectToHost(address, server.serverPort());
            QVERIFY(server.waitForNewConnection(5000));
            std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
            QVERIFY(client.waitForConnected(5000));
            client.write("GET / HTTP/1.1\r\n" + headers + "\r\n");
            client.flush();

            HttpRequest request{HttpListenerSettings()};
            // The loop waits only when the socket buffer is empty, so bytes already buffered are
            // read without blocking.
            while (!isFinal(request)) {
                if (socket->bytesAvailable() == 0)
                    QVERIFY(socket->waitForReadyRead(5000));
                request.readFromSocket(socket.get());
            }
            QCOMPARE(request.getStatus(), HttpRequest::complete);
            const QString peer = address.toString(); // "127.0.0.1" or "::1", never "0.0.0.0"
            QCOMPARE(request.getPeerAddress(), address);
            QCOMPARE(request.getForwardedFor(), forwardedFor == "PEER" ? peer : forwardedFor);
            QCOMPARE(request.getForwardedHost(), host);
            QCOMPARE(request.getForwardedProto(), proto);
            QCOMPARE(request.getUserHostIp(), userHostIp == "PEER" ? peer.toLatin1() : userHostIp);
        }
    }

    void reportsAnIpv4MappedPeerInDottedForm()
    {
        QTcpServer server;
        // A listener on Any may accept IPv4 clients on an IPv6 socket, and the peer then appears
        // as an IPv4-mapped IPv6 address.
        if (!server.listen(QHostAddress::Any, 0))
            QSKIP("no dual-stack listener");
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, server.serverPort());
        // The test is skipped when that listener takes no IPv4 connection.
        if (!server.waitForNewConnection(5000))
            QSKIP("the IPv6 listener does not accept IPv4");
        std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
        QVERIFY(client.waitForConnected(5000));
        client.write("GET / HTTP/1.1\r\n\r\n");
        client.flush();
        HttpRequest request{HttpListenerSettings()};
        while (!isFinal(request)) {
            if (socket->bytesAvailable() == 0)
                QVERIFY(socket->waitForReadyRead(5000));
            request.readFromSocket(socket.get());
        }
        // The mapped address is reported in dotted IPv4 form.
        QCOMPARE(request.getForwardedFor(), QStringLiteral("127.0.0.1"));
        QCOMPARE(request.getUserHostIp(), QByteArray("127.0.0.1"));
    }

    void fingerprintsDistinguishRequests_data()
    {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<bool>("equal");
        // The order across names, the HTTP version, the Host header and cookies leave the
        // fingerprint unchanged.
        QTest::newRow("same request, other headers")
            << QByteArray("GET /a?x=1&y=2 HTTP/1.1\r\nHost: a\r\n\r\n")
            << QByteArray("GET /a?y=2&x=1 HTTP/1.0\r\nHost: b\r\nCookie: s=1\r\n\r\n") << true;
        // The order of the values under one name does change it.
        QTest::newRow("values of one name swapped")
            << QByteArray("GET /a?x=1&x=2 HTTP/1.1\r\n\r\n") << QByteArray("GET /a?x=2&x=1 HTTP/1.1\r\n\r\n") << false;
        QTest::newRow("method")
            << QByteArray("GET /a HTTP/1.1\r\n\r\n") << QByteArray("DELETE /a HTTP/1.1\r\n\r\n") << false;
        // Where the = falls matters: ab=c and a=bc differ.
        QTest::newRow("name and value shifted")
            << QByteArray("GET /a?ab=c HTTP/1.1\r\n\r\n") << QByteArray("GET /a?a=bc HTTP/1.1\r\n\r\n") << false;
        // So does the boundary between path and query: /ax?y and /a?xy differ.
        QTest::newRow("path and parameter shifted")
            << QByteArray("GET /ax?y HTTP/1.1\r\n\r\n") << QByteArray("GET /a?xy HTTP/1.1\r\n\r\n") << false;
        QTest::newRow("body")
            << QByteArray("PUT /a HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}")
            << QByteArray("PUT /a HTTP/1.1\r\nContent-Length: 2\r\n\r\n[]") << false;
        // A single-file upload whose content is given as is.
        const auto upload = [](const QByteArray &content) {
            return multipartRequest("--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"f\"; "
                                    "filename=\"f\"\r\n\r\n" + content + "\r\n--" + kBoundary + "--\r\n");
        };
        QTest::newRow("same upload") << upload("line 1\r\nline 2") << upload("line 1\r\nline 2") << true;
        QTest::newRow("uploads of one name, other content") << upload("line 1\r\nline 2")
                                                            << upload("line 1\r\nline 3") << false;
        // Only the last byte differs, so the content is hashed all the way to its end.
        QTest::newRow("uploads differing in their last byte") << upload("ab") << upload("ac") << false;
    }

    void fingerprintsDistinguishRequests()
    {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        QFETCH(bool, equal);
        const QByteArray a = parse(first)->getFingerprint();
        const QByteArray b = parse(second)->getFingerprint();
        // The fingerprint is 16 bytes long.
        QCOMPARE(a.size(), 16);
        QCOMPARE(a == b, equal);
    }
};

QTEST_GUILESS_MAIN(tst_HttpRequest)
#include "tst_httprequest.moc"
