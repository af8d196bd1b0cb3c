/*
 * Drives StaticFileControllerExt end to end and checks the bytes a client receives. Each test
 * writes files into one temporary folder, builds a controller from a fresh INI group, and parses a
 * raw request into real HttpRequest and HttpResponse objects. The answer travels over a loopback
 * socket pair and is parsed back into a Reply. The tests cover path mapping and refusal of paths
 * that leave the document root, content types, Cache-Control, the small-file cache, route
 * rewriting, include expansion, error documents and redirects, and list-file diagnostics. They
 * also cover Qt resource roots and many threads sharing one cache. initTestCase lays out the
 * shared "www" tree, and later tests add files to it.
 */
#include "lib/http/httplistenersettings.h"
#include "lib/http/httprequest.h"
#include "lib/http/httpresponse.h"
#include "lib/http/settingsgroup.h"
#include "lib/http/staticfilecontroller.h"

#include "common/socketpair.h"
#include "common/testsupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QProcess>
#include <QResource>
#include <QScopeGuard>
#include <QSettings>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>

using namespace Axl::Http;

namespace {

// One answer as the client received it, the body freed of its framing.
struct Reply
{
    // Stays 0 when no blank line ended the head, and becomes -1 when chunked framing is broken, so
    // either case fails a status comparison.
    int status = 0;
    QByteArray reason;
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;

    // `name` must be given in lower case, because parseReply folds every stored name.
    bool has(const QByteArray &name) const { return headers.contains(name); }
    QByteArray header(const QByteArray &name) const { return headers.value(name); }
};

// Removes chunked framing by reading a hex size line, copying that many bytes, skipping the two
// bytes after them, and repeating until a zero-size chunk. For "3\r\nabc\r\n0\r\n\r\n", size 3 at
// pos 0 gives "abc" and pos moves to 8. "0" then moves pos to 11, and the remaining "\r\n" sets
// *ok.
QByteArray dechunk(const QByteArray &raw, bool *ok)
{
    QByteArray body;
    int pos = 0;
    *ok = false;
    for (;;) {
        // Input that ends before a size line is complete returns what was gathered, with *ok still
        // false.
        const int eol = raw.indexOf("\r\n", pos);
        if (eol < 0)
            return body;
        bool numberOk = false;
        const int size = raw.mid(pos, eol - pos).toInt(&numberOk, 16);
        // A size line that is not plain hex also stops the parse with *ok false.
        if (!numberOk)
            return body;
        pos = eol + 2;
        if (size == 0) {
            *ok = raw.mid(pos) == "\r\n";
            return body;
        }
        body += raw.mid(pos, size);
        pos += size + 2;
    }
}

// Splits the head from the body at the first blank line, then reads the status line and the
// headers. The body is taken according to the framing the headers announce. For "HTTP/1.1 404 not
// found", words[1] gives status 404, and the reason starts at 8 + 3 + 2 = 13, which gives "not
// found".
Reply parseReply(const QByteArray &wire)
{
    Reply reply;
    const int headEnd = wire.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return reply;
    // Lines split on '\n' keep their '\r', which the trimming below removes.
    QList<QByteArray> lines = wire.left(headEnd).split('\n');
    const QByteArray statusLine = lines.takeFirst().trimmed();
    const QList<QByteArray> words = statusLine.split(' ');
    reply.status = words.value(1).toInt();
    // The reason is taken as the rest of the line rather than one word, so a reason of two words
    // such as "Moved Temporarily" survives the split on spaces.
    reply.reason = statusLine.mid(words.value(0).size() + words.value(1).size() + 2);
    for (const QByteArray &line : qAsConst(lines)) {
        const int colon = line.indexOf(':');
        // A header that appears twice keeps only its last value, because QMap::insert replaces the
        // earlier one.
        reply.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    const QByteArray rest = wire.mid(headEnd + 4);
    if (reply.header("transfer-encoding") == "chunked") {
        bool ok = false;
        reply.body = dechunk(rest, &ok);
        if (!ok)
            reply.status = -1; // broken framing
    } else if (reply.has("content-length")) {
        // Bytes beyond Content-Length are dropped, and a short body stays short, so body
        // comparisons catch either mistake.
        reply.body = rest.left(reply.header("content-length").toInt());
    } else {
        // Without either header, the body is everything that arrived before received() returned.
        reply.body = rest;
    }
    return reply;
}

using Step = std::function<void(HttpRequest &, HttpResponse &)>;

// Runs one request through `step` on real HttpRequest/HttpResponse objects
// and a loopback connection, then ends the answer as the connection handler
// does, and returns what the client received.
Reply exchange(const QByteArray &rawRequest, const Step &step)
{
    // The request is parsed from an in-memory QBuffer, so only the response side uses real
    // sockets.
    auto request = std::make_unique<HttpRequest>(HttpListenerSettings());
    QBuffer input;
    input.setData(rawRequest);
    input.open(QIODevice::ReadOnly);
    // readFromSocket is called until the request reports complete or abort, at most 1000 times, so
    // a parser that stops making progress cannot hang the test.
    for (int i = 0; i < 1000 && request->getStatus() != HttpRequest::complete
                    && request->getStatus() != HttpRequest::abort;
         ++i) {
        request->readFromSocket(&input);
    }
    // A request that never completes yields a default Reply with status 0.
    if (request->getStatus() != HttpRequest::complete)
        return Reply();

    Axl::Test::SocketPair sockets;
    if (!sockets.open())
        return Reply();
    {
        // The response writes into the pair's peer end. Its scope ends before received() collects
        // what reached the client.
        HttpResponse response(sockets.peer());
        step(*request, response);
        if (!response.hasSentLastPart())
            response.write(QByteArray(), true);
    }
    return parseReply(sockets.received(5000));
}

// Extra `headers` must each end in "\r\n", because the blank line that ends the head is appended
// after them.
QByteArray requestFor(const QByteArray &target, const QByteArray &headers = QByteArray())
{
    return "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n" + headers + "\r\n";
}

// What the request mapper does with the controller: serve, and when that
// did not answer 200 and sent nothing, the error answer.
Reply get(StaticFileControllerExt &controller, const QByteArray &target,
          const QByteArray &headers = QByteArray())
{
    return exchange(requestFor(target, headers), [&](HttpRequest &request, HttpResponse &response) {
        controller.service(request, response);
        if (response.getStatusCode() != 200 && !response.hasSentHeaders())
            controller.serviceError(request, response);
    });
}

// Builds the include directive the controller expands. For example, "/menu.html" gives <!--include
// virtual="/menu.html" -->.
QByteArray includeOf(const QByteArray &name)
{
    return "<!--include virtual=\"" + name + "\" -->";
}

} // namespace

class tst_StaticFileController : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Numbers the INI files so that each controller reads a file of its own. The resource test
    // also uses it to name its compiled resource.
    int m_iniCount = 0;

    QString path(const QString &relative) const { return m_dir.filePath(relative); }

    // A failed write marks the test as failed but returns only from this helper, so the calling
    // test carries on.
    void write(const QString &relative, const QByteArray &text)
    {
        QVERIFY2(Axl::Test::writeFile(path(relative), text), qPrintable(relative));
    }

    // A controller on a fresh INI file beside the document root "www";
    // `keys` are more lines of the group.
    std::unique_ptr<StaticFileControllerExt> controller(const QByteArray &keys = QByteArray())
    {
        const QString ini = path(QStringLiteral("server%1.ini").arg(++m_iniCount));
        // When `keys` set the root themselves, as the resource test does, the default "path=www"
        // line is left out so that the group holds a single path key.
        const QByteArray root = keys.startsWith("path=") ? QByteArray() : QByteArray("path=www\n");
        Axl::Test::writeFile(ini, "[Default]\n" + root + keys);
        QSettings settings(ini, QSettings::IniFormat);
        // The file names the group "Default" but it is entered as "default", which relies on the
        // case-insensitive lookup.
        beginGroupIgnoreCase(settings, QStringLiteral("default"));
        // `settings` lives only until this function returns, so the controller must not use the
        // pointer after its constructor.
        return std::make_unique<StaticFileControllerExt>(&settings);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        write("www/index.html", "home");
        write("www/small.txt", "small text");
        write("www/app/index.html", "app page");
        write("www/err404.html", "custom not found");
        QVERIFY(QDir().mkpath(path("www/dirindex/index.html"))); // a folder: does not open as a file
        write("outside/secret.txt", "secret");
        write("www-private/secret.txt", "private");
        // A sibling folder whose name starts with the root's name plus dots; a plain string join
        // of root and target could reach it.
        write("www../secret.txt", "dots");
        // link-out.txt leads outside the root, link-in.txt stays inside it, and out-dir makes a
        // whole folder outside reachable by name.
        QVERIFY(QFile::link(path("outside/secret.txt"), path("www/link-out.txt")));
        QVERIFY(QFile::link(path("www/small.txt"), path("www/link-in.txt")));
        QVERIFY(QFile::link(path("outside"), path("www/out-dir")));

        // The fixtures below feed the include tests: nesting, repetition, text files, recursion,
        // malformed directives, escapes and names that need escaping.
        write("www/page.html", "<html>" + includeOf("/head.html") + "body</html>");
        write("www/head.html", "<head>" + includeOf("/menu.html") + "</head>");
        write("www/menu.html", "menu");
        write("www/twice.html", includeOf("/menu.html") + "|" + includeOf("/menu.html"));
        write("www/raw.txt", "raw " + includeOf("/menu.html"));
        write("www/withtxt.html", "[" + includeOf("/raw.txt") + "]");
        write("www/self.html", "a" + includeOf("/self.html"));
        write("www/loopa.html", includeOf("/loopb.html"));
        // The double slash spells loopa's path differently, so recursion can be detected only
        // after the two spellings are compared as one path.
        write("www/loopb.html", includeOf("//loopa.html"));
        write("www/missing.html", includeOf("/nothere.html"));
        write("www/novirtual.html", "<!--include file=\"/menu.html\" -->");
        write("www/unclosed.html", "<!--include virtual=\"/menu.html\"");
        write("www/dotdot.html", includeOf("/../outside/secret.txt"));
        write("www/linkinc.html", includeOf("/link-out.txt"));
        // The '&', '<' and '>' in these names check the escaping in the include error page.
        write("www/a&b.html", includeOf("/<b>.txt"));
        // The Cyrillic names check that the error page keeps non-ASCII names intact.
        write("www/кир.html", includeOf("/нет.txt"));
        write("www/rewritten.html", "rewritten page");
    }

    void mapsPathsAndRefusesEscapes_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("plain file") << QByteArray("/small.txt") << 200 << QByteArray("small text");
        QTest::newRow("root folder") << QByteArray("/") << 200 << QByteArray("home");
        QTest::newRow("folder without slash") << QByteArray("/app") << 200 << QByteArray("app page");
        QTest::newRow("folder with slash") << QByteArray("/app/") << 200 << QByteArray("app page");
        // %61 decodes to 'a', so the target names small.txt.
        QTest::newRow("encoded name") << QByteArray("/sm%61ll.txt") << 200 << QByteArray("small text");
        QTest::newRow("symbolic link inside the root") << QByteArray("/link-in.txt") << 200 << QByteArray("small text");
        QTest::newRow("missing") << QByteArray("/missing.txt") << 404 << QByteArray("404 not found");
        QTest::newRow("folder whose index does not open") << QByteArray("/dirindex/") << 403 << QByteArray("403 forbidden");
        QTest::newRow("dot dot") << QByteArray("/../outside/secret.txt") << 403 << QByteArray("403 forbidden");
        // %2e decodes to '.', so the decoded path climbs out of the root and must be refused
        // rather than served.
        QTest::newRow("encoded dot dot") << QByteArray("/%2e%2e/outside/secret.txt") << 403 << QByteArray("403 forbidden");
        QTest::newRow("encoded upper-case dot dot") << QByteArray("/app/%2E%2E/%2E%2E/outside/secret.txt") << 403 << QByteArray("403 forbidden");
        QTest::newRow("encoded line feed") << QByteArray("/small.txt%0a") << 403 << QByteArray("403 forbidden");
        QTest::newRow("encoded delete") << QByteArray("/small.txt%7f") << 403 << QByteArray("403 forbidden");
        QTest::newRow("symbolic link to a file outside") << QByteArray("/link-out.txt") << 403 << QByteArray("403 forbidden");
        QTest::newRow("symbolic link to a folder outside") << QByteArray("/out-dir/secret.txt") << 403 << QByteArray("403 forbidden");
        // This target has no leading slash. Joined to "www" by plain concatenation it would name
        // www-private/secret.txt, so it must be refused.
        QTest::newRow("sibling folder sharing the root's name") << QByteArray("-private/secret.txt") << 403 << QByteArray("403 forbidden");
        QTest::newRow("dots without a leading slash") << QByteArray("..%2fsecret.txt") << 403 << QByteArray("403 forbidden");
    }

    void mapsPathsAndRefusesEscapes()
    {
        QFETCH(QByteArray, target);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        auto files = controller();
        const Reply reply = get(*files, target);
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.body, body);
        // Error answers carry a fixed reason and body, and neither a content type nor caching
        // advice.
        if (status != 200) {
            QCOMPARE(reply.reason, status == 403 ? QByteArray("forbidden") : QByteArray("not found"));
            QVERIFY(!reply.has("content-type"));
            QVERIFY(!reply.has("cache-control"));
        }
    }

    // Only lower-case endings map to a type, so "a.JPG" and "a.bin" must get no Content-Type. The
    // bare name "jpg" has no dot and must not match either.
    void setsContentTypeByEnding_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("type");
        const QList<QPair<QString, QByteArray>> rows = {
            {"a.png", "image/png"}, {"a.jpg", "image/jpeg"}, {"a.gif", "image/gif"},
            {"a.ico", "image/x-icon"}, {"a.pdf", "application/pdf"},
            {"a.txt", "text/plain; charset=windows-1251"}, {"a.sql", "text/plain; charset=windows-1251"},
            {"a.html", "text/html; charset=windows-1251"}, {"a.htm", "text/html; charset=windows-1251"},
            {"a.css", "text/css"}, {"a.js", "text/javascript"}, {"a.svg", "image/svg+xml"},
            {"a.woff", "font/woff"}, {"a.woff2", "font/woff2"}, {"a.ttf", "application/x-font-ttf"},
            {"a.eot", "application/vnd.ms-fontobject"}, {"a.otf", "application/font-otf"},
            {"a.json", "application/json"}, {"a.xml", "text/xml"},
            {"a.JPG", QByteArray()}, {"a.bin", QByteArray()}, {"jpg", QByteArray()},
        };
        // The file names double as row names.
        for (const auto &row : rows)
            QTest::newRow(qPrintable(row.first)) << row.first << row.second;
    }

    void setsContentTypeByEnding()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, type);
        write("www/types/" + name, "x");
        // encoding=windows-1251 is what makes the text types carry that charset.
        auto files = controller("encoding=windows-1251\n");
        // The first answer is read from the file, the second from the cache.
        for (int round = 0; round < 2; ++round) {
            const Reply reply = get(*files, "/types/" + name.toUtf8());
            QCOMPARE(reply.status, 200);
            QCOMPARE(reply.body, QByteArray("x"));
            // Checking presence separately tells a missing header apart from one with an empty
            // value.
            QCOMPARE(reply.has("content-type"), !type.isEmpty());
            QCOMPARE(reply.header("content-type"), type);
        }
    }

    void setsCacheControl_data()
    {
        QTest::addColumn<QByteArray>("keys");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("cacheControl");
        // The list mixes ';' and '#' comment lines, a blank line and an entry padded with spaces.
        // The rows below expect the comments and blanks to be skipped and the entry to be trimmed.
        write("lists/nocache.txt", "; comment\n# comment\n\n   /small.txt   \n/page.html\n");
        const QByteArray list = "no-cacheUrls=lists/nocache.txt\n";
        QTest::newRow("default max-age") << QByteArray() << QByteArray("/menu.html") << QByteArray("max-age=60");
        // The key is read regardless of case and its value is in milliseconds: 90999 / 1000
        // truncates to max-age=90.
        QTest::newRow("whole seconds of maxAge") << QByteArray("MAXAGE=90999\n") << QByteArray("/menu.html") << QByteArray("max-age=90");
        QTest::newRow("listed file") << list << QByteArray("/small.txt") << QByteArray("no-cache");
        QTest::newRow("listed page") << list << QByteArray("/page.html") << QByteArray("no-cache");
        // link-in.txt leads to the listed small.txt, yet this row expects max-age, so the list is
        // matched against the requested path.
        QTest::newRow("unlisted file") << list << QByteArray("/link-in.txt") << QByteArray("max-age=60");
    }

    void setsCacheControl()
    {
        QFETCH(QByteArray, keys);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, cacheControl);
        auto files = controller(keys);
        for (int round = 0; round < 2; ++round) // from the file, then from the cache
            QCOMPARE(get(*files, target).header("cache-control"), cacheControl);
    }

    // Each row serves a file, rewrites it on disk and asks again. answersOldText says whether the
    // cached "first" must still come back.
    void cachesSmallFilesWhileFresh_data()
    {
        QTest::addColumn<QByteArray>("keys");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<bool>("waitPastCacheTime");
        QTest::addColumn<bool>("answersOldText");
        QTest::newRow("fresh entry answers") << QByteArray("cacheTime=3600000\n")
            << "fresh.txt" << QByteArray("/cache/fresh.txt") << false << true;
        QTest::newRow("cacheTime 0 never goes stale") << QByteArray("CacheTime=0\n")
            << "forever.txt" << QByteArray("/cache/forever.txt") << true << true;
        // A cache time of 1 ms, together with the wait in the test, makes the entry stale.
        QTest::newRow("stale entry is read again") << QByteArray("cacheTime=1\n")
            << "stale.txt" << QByteArray("/cache/stale.txt") << true << false;
        // "first" is 5 bytes, one more than either limit of 4, so neither of these two rows may
        // cache it.
        QTest::newRow("file above maxCachedFileSize") << QByteArray("cacheTime=0\nmaxCachedFileSize=4\n")
            << "big.txt" << QByteArray("/cache/big.txt") << false << false;
        QTest::newRow("file above cacheSize") << QByteArray("cacheTime=0\ncacheSize=4\n")
            << "huge.txt" << QByteArray("/cache/huge.txt") << false << false;
        QTest::newRow("expanded page") << QByteArray("cacheTime=0\n")
            << "page.html" << QByteArray("/cache/page.html") << false << true;
        // Even after the index is fetched by its own path (see the test), a request for the folder
        // must read the file again.
        QTest::newRow("folder request itself") << QByteArray("cacheTime=0\n")
            << "dir/index.html" << QByteArray("/cache/dir") << false << false;
        QTest::newRow("folder index by its own path") << QByteArray("cacheTime=0\n")
            << "dir2/index.html" << QByteArray("/cache/dir2/index.html") << false << true;
    }

    void cachesSmallFilesWhileFresh()
    {
        QFETCH(QByteArray, keys);
        QFETCH(QString, file);
        QFETCH(QByteArray, target);
        QFETCH(bool, waitPastCacheTime);
        QFETCH(bool, answersOldText);
        // Each row writes under its own name, so one row's cached entry never answers another row.
        write("www/cache/" + file, "first");
        auto files = controller(keys);
        QCOMPARE(get(*files, target).body, QByteArray("first"));
        // For the folder row, this request places the index into the cache under its own path
        // first.
        if (target.endsWith("/dir"))
            QCOMPARE(get(*files, "/cache/dir/index.html").body, QByteArray("first"));
        write("www/cache/" + file, "second");
        if (waitPastCacheTime)
            QThread::msleep(20); // well past a cache time of 1 ms
        const Reply reply = get(*files, target);
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.body, answersOldText ? QByteArray("first") : QByteArray("second"));
    }

    void rewritesRoutesToPages_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("one segment under the route") << QByteArray("/app/x") << 200 << QByteArray("rewritten page");
        QTest::newRow("literal route") << QByteArray("/exact/one") << 200 << QByteArray("small text");
        QTest::newRow("literal route is case-sensitive") << QByteArray("/exact/ONE") << 404 << QByteArray("404 not found");
        QTest::newRow("two segments are not rewritten") << QByteArray("/app/x/y") << 404 << QByteArray("404 not found");
        // No rewrite happens, so the folder's own index answers.
        QTest::newRow("the folder itself is not rewritten") << QByteArray("/app") << 200 << QByteArray("app page");
        QTest::newRow("route with a missing target is dropped") << QByteArray("/gone/x") << 404 << QByteArray("404 not found");
        QTest::newRow("route with a target outside the root is dropped") << QByteArray("/esc/x") << 404 << QByteArray("404 not found");
        QTest::newRow("route with a linked target outside is dropped") << QByteArray("/lnk/x") << 404 << QByteArray("404 not found");
    }

    void rewritesRoutesToPages()
    {
        QFETCH(QByteArray, target);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        // The file mixes a comment line, a target followed by extra words, and a line with a
        // single word. It also holds routes whose targets are missing, lie outside the root, or
        // reach outside through a link.
        write("lists/rewrite.txt",
              "# route target\n/app/* /rewritten.html extra words\n/exact/one /small.txt\n"
              "/gone/* /nothere.html\n/esc/* /../outside/secret.txt\n/lnk/* /link-out.txt\nlonely\n");
        // These expectations must be registered before the controller is built, because the
        // messages come while it reads the rewrite file. QtTest fails the test if any of them
        // never arrives.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("for route '/gone/\\*' rewriteURL '.*/www/nothere.html' not found!"));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("for route '/esc/\\*' rewriteURL .* lies outside the document root"));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("for route '/lnk/\\*' rewriteURL .* lies outside the document root"));
        auto files = controller("rewriteEngine=ON\nrewriteFile=lists/rewrite.txt\n");
        for (int round = 0; round < 2; ++round) { // from the file, then from the cache
            const Reply reply = get(*files, target);
            QCOMPARE(reply.status, status);
            QCOMPARE(reply.body, body);
            // The type follows the ending of rewritten.html, since "/app/x" has no ending of its
            // own.
            if (target == "/app/x") // the page's own type, also from the cache
                QCOMPARE(reply.header("content-type"), QByteArray("text/html; charset=UTF-8"));
        }
    }

    void rewriteNeedsTheEngineOn()
    {
        write("lists/rewrite-off.txt", "/app/* /rewritten.html\n");
        // A rewrite file without rewriteEngine=ON must leave routes unused.
        auto files = controller("rewriteFile=lists/rewrite-off.txt\n");
        QCOMPARE(get(*files, "/app/x").status, 404);
    }

    // The rows expect a successful include to be spliced in place and any include failure to turn
    // the whole page into a 500 error page. That page names the requested page and the cause.
    void expandsIncludes_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        const auto errorPage = [](const QByteArray &page, const QByteArray &text) {
            return "<html><body><h1>Error HTML Include file</h1><h3>" + page + ": " + text
                + "</h3></body></html>";
        };
        QTest::newRow("nested") << QByteArray("/page.html") << 200 << QByteArray("<html><head>menu</head>body</html>");
        QTest::newRow("one include twice") << QByteArray("/twice.html") << 200 << QByteArray("menu|menu");
        // raw.txt is inserted as it is, so its own directive is not expanded.
        QTest::newRow("text include inserted unchanged") << QByteArray("/withtxt.html") << 200
            << "[raw " + includeOf("/menu.html") + "]";
        QTest::newRow("directly recursive") << QByteArray("/self.html") << 500
            << errorPage("/self.html", "Inclusion invalid expression - recursion");
        QTest::newRow("recursive through another spelling") << QByteArray("/loopa.html") << 500
            << errorPage("/loopa.html", "Inclusion invalid expression - recursion");
        QTest::newRow("missing include") << QByteArray("/missing.html") << 500
            << errorPage("/missing.html", "File: /nothere.html not found.");
        QTest::newRow("without virtual") << QByteArray("/novirtual.html") << 500
            << errorPage("/novirtual.html", "Inclusion expression invalid");
        QTest::newRow("without end") << QByteArray("/unclosed.html") << 500
            << errorPage("/unclosed.html", "Inclusion expression invalid");
        QTest::newRow("include with dot dot") << QByteArray("/dotdot.html") << 500
            << errorPage("/dotdot.html", "File: /../outside/secret.txt forbidden.");
        QTest::newRow("include linked outside") << QByteArray("/linkinc.html") << 500
            << errorPage("/linkinc.html", "File: /link-out.txt forbidden.");
        // The target decodes to "a&b.html", and both names appear HTML-escaped in the error page.
        QTest::newRow("names escaped in the error page") << QByteArray("/a%26b.html") << 500
            << errorPage("/a&amp;b.html", "File: /&lt;b&gt;.txt not found.");
        // The target is the UTF-8 percent-encoding with '/' left as is. The page must show the
        // decoded names unchanged.
        QTest::newRow("error page in the page's charset") << QUrl::toPercentEncoding("/кир.html", "/") << 500
            << errorPage("/кир.html", "File: /нет.txt not found.");
    }

    void expandsIncludes()
    {
        QFETCH(QByteArray, target);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        auto files = controller();
        const Reply reply = get(*files, target);
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.body, body);
        // Every row expects the UTF-8 HTML type, the 500 answers included.
        QCOMPARE(reply.header("content-type"), QByteArray("text/html; charset=UTF-8"));
        // Only successful pages carry caching advice.
        QCOMPARE(reply.has("cache-control"), status == 200);
    }

    void includeErrorIsNotCached()
    {
        write("www/later.html", includeOf("/later-part.txt"));
        // With cacheTime=0 a cached entry would never go stale, so a cached 500 would keep
        // answering after the missing part appears.
        auto files = controller("cacheTime=0\n");
        QCOMPARE(get(*files, "/later.html").status, 500);
        write("www/later-part.txt", "now here");
        const Reply reply = get(*files, "/later.html");
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.body, QByteArray("now here"));
    }

    void answersMissingFilesWithTheErrorDocument_data()
    {
        QTest::addColumn<QByteArray>("errorLines");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::newRow("configured document") << QByteArray("404 /err404.html\n")
            << QByteArray("custom not found") << QByteArray("text/html; charset=UTF-8");
        // A later line for the same code replaces the earlier one, and the type then follows the
        // new document's ending.
        QTest::newRow("later line for the code wins") << QByteArray("404 /nothere.html\n404 /small.txt\n")
            << QByteArray("small text") << QByteArray("text/plain; charset=UTF-8");
        // When the configured document cannot be served, the built-in "404 not found" body is
        // used, without a content type.
        QTest::newRow("document missing") << QByteArray("404 /nothere.html\n")
            << QByteArray("404 not found") << QByteArray();
        QTest::newRow("document outside the root") << QByteArray("404 /link-out.txt\n")
            << QByteArray("404 not found") << QByteArray();
        // A document listed only for 500 must not answer a 404.
        QTest::newRow("no document for 404") << QByteArray("500 /err404.html\n")
            << QByteArray("404 not found") << QByteArray();
    }

    void answersMissingFilesWithTheErrorDocument()
    {
        QFETCH(QByteArray, errorLines);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        write("lists/errors.txt", errorLines);
        auto files = controller("errorUrls=lists/errors.txt\n");
        const Reply reply = get(*files, "/nothing/here.txt");
        QCOMPARE(reply.status, 404);
        QCOMPARE(reply.reason, QByteArray("not found"));
        QCOMPARE(reply.body, body);
        QCOMPARE(reply.header("content-type"), contentType);
    }

    // Each row sets a status directly and calls serviceError. Codes listed in the error file (404
    // and 500) become a 302 to their page with a back_url. Other codes get a fixed HTML body and
    // keep the reason set by the test.
    void writesTheErrorAnswer_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<int>("answerStatus");
        QTest::addColumn<QByteArray>("location");
        QTest::addColumn<QByteArray>("body");
        const QByteArray none;
        QTest::newRow("400 body") << 400 << QByteArray("/x") << none << 400 << none
            << QByteArray("<html><body>400 Bad Request.</body></html>");
        QTest::newRow("405 body") << 405 << QByteArray("/x") << none << 405 << none
            << QByteArray("<html><body>405 Method Not Allowed</body></html>");
        QTest::newRow("501 body") << 501 << QByteArray("/x") << none << 501 << none
            << QByteArray("<html><body>501 Authorization required.</body></html>");
        QTest::newRow("503 body") << 503 << QByteArray("/x") << none << 503 << none
            << QByteArray("<html><body>503 Not implemented.</body></html>");
        QTest::newRow("other status body") << 502 << QByteArray("/x") << none << 502 << none
            << QByteArray("<html><body>502 Internal Server Error (Service Unavailable).</body></html>");
        QTest::newRow("redirect with back_url") << 404 << QByteArray("/x")
            << QByteArray("X-Forwarded-Proto: https\r\nHost: h:8443\r\n") << 302
            << QByteArray("/err.html?back_url=https%3A%2F%2Fh%3A8443%2Fx") << QByteArray("Redirect");
        QTest::newRow("redirect without a port") << 404 << QByteArray("/x") << none << 302
            << QByteArray("/err.html?back_url=http%3A%2F%2Flocalhost%2Fx") << QByteArray("Redirect");
        // Only the first port is kept, so "h:1:2" becomes h:1.
        QTest::newRow("host cut after the port") << 404 << QByteArray("/x")
            << QByteArray("Host: h:1:2\r\n") << 302
            << QByteArray("/err.html?back_url=http%3A%2F%2Fh%3A1%2Fx") << QByteArray("Redirect");
        // Colons inside the brackets are not taken as a port separator, so the whole "[::1]:8080"
        // is kept.
        QTest::newRow("IPv6 host kept whole") << 404 << QByteArray("/x")
            << QByteArray("Host: [::1]:8080\r\n") << 302
            << QByteArray("/err.html?back_url=http%3A%2F%2F%5B%3A%3A1%5D%3A8080%2Fx") << QByteArray("Redirect");
        // Escapes already in the target, %0D%0A included, are kept as they are, while the bare ':'
        // and '=' are encoded to %3A and %3D. The Location value therefore stays on one line.
        QTest::newRow("back_url percent-encoded") << 404 << QByteArray("/a%20b%26c%3Fd%23e%0D%0ASet-Cookie:%20x=1")
            << none << 302
            << QByteArray("/err.html?back_url=http%3A%2F%2Flocalhost%2Fa%20b%26c%3Fd%23e%0D%0ASet-Cookie%3A%20x%3D1")
            << QByteArray("Redirect");
        // A Forwarded header supplies both the scheme and the host for back_url.
        QTest::newRow("forwarded header") << 500 << QByteArray("/y")
            << QByteArray("Forwarded: proto=https;host=example.org\r\n") << 302
            << QByteArray("/maintenance.html?back_url=https%3A%2F%2Fexample.org%2Fy") << QByteArray("Redirect");
        // When the target already is the error page, Location carries no back_url.
        QTest::newRow("target equal to the path") << 404 << QByteArray("/err.html") << none << 302
            << QByteArray("/err.html") << QByteArray("Redirect");
    }

    void writesTheErrorAnswer()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, headers);
        QFETCH(int, answerStatus);
        QFETCH(QByteArray, location);
        QFETCH(QByteArray, body);
        write("lists/redirects.txt", "404 /err.html\n500 /maintenance.html\n");
        auto files = controller("errorUrls=lists/redirects.txt\n");
        QByteArray raw = "GET " + target + " HTTP/1.1\r\n" + headers;
        // A row that sends its own Host replaces the default one.
        if (!headers.contains("Host:"))
            raw += "Host: localhost\r\n";
        raw += "\r\n";
        const Reply reply = exchange(raw, [&](HttpRequest &request, HttpResponse &response) {
            // The reason "status" marks answers that keep the test's own status line.
            response.setStatus(status, "status");
            files->serviceError(request, response);
        });
        QCOMPARE(reply.status, answerStatus);
        QCOMPARE(reply.header("location"), location);
        // Every error answer, redirect or body, is marked no-cache.
        QCOMPARE(reply.header("cache-control"), QByteArray("no-cache"));
        QCOMPARE(reply.body, body);
        QCOMPARE(reply.reason, answerStatus == 302 ? QByteArray("Moved Temporarily") : QByteArray("status"));
    }

    void reportsBadListFiles_data()
    {
        QTest::addColumn<QByteArray>("keys");
        QTest::addColumn<QString>("message");
        // "abc" and "0" are invalid codes, while "404" has no path after it and is expected to
        // produce no message.
        write("lists/bad-codes.txt", "abc /x.html\n0 /y.html\n404\n");
        QTest::newRow("rewrite on without a file") << QByteArray("rewriteEngine=on\n")
            << "StaticFileControllerExt: rewriteURL: Variable 'rewriteFile' in ini-file is empty...";
        QTest::newRow("rewrite file missing") << QByteArray("rewriteEngine=on\nrewriteFile=lists/none.txt\n")
            << "StaticFileControllerExt: rewriteURL: error opening file .*none.txt: .*";
        QTest::newRow("error file missing") << QByteArray("errorUrls=lists/none.txt\n")
            << "StaticFileControllerExt: fillErrorURLs: error opening file .*none.txt: .*";
        QTest::newRow("no-cache file missing") << QByteArray("no-cacheUrls=lists/none.txt\n")
            << "StaticFileControllerExt: fillNoCacheURLs: error opening file .*none.txt: .*";
        QTest::newRow("public file missing") << QByteArray("publicUrls=lists/none.txt\n")
            << "StaticFileControllerExt: fillPublicURLs: error opening file .*none.txt: .*";
        // The alternation lets one pattern match both invalid-code messages.
        QTest::newRow("invalid code") << QByteArray("errorUrls=lists/bad-codes.txt\n")
            << "StaticFileControllerExt: fillErrorURLs: invalid errCode value (abc|0)";
    }

    void reportsBadListFiles()
    {
        QFETCH(QByteArray, keys);
        QFETCH(QString, message);
        const QRegularExpression pattern("^" + message + "$");
        QTest::ignoreMessage(QtCriticalMsg, pattern);
        // The bad-codes file triggers the message twice, once for each invalid line, so the same
        // pattern is registered twice.
        if (keys.contains("bad-codes"))
            QTest::ignoreMessage(QtCriticalMsg, pattern);
        auto files = controller(keys);
        // Whatever the broken list file, the controller must still serve ordinary files.
        QCOMPARE(get(*files, "/small.txt").body, QByteArray("small text"));
    }

    void servesQtResourceRoots_data()
    {
        QTest::addColumn<QByteArray>("root");
        QTest::newRow(":/ form") << QByteArray(":/res/www");
        QTest::newRow("qrc:// form") << QByteArray("qrc:///res/www");
    }

    // Compiles a small resource tree with rcc and serves it from the row's root spelling. The test
    // checks includes, rewrites and refusals inside the resource.
    void servesQtResourceRoots()
    {
        QFETCH(QByteArray, root);
        const QString rcc = QLibraryInfo::location(QLibraryInfo::BinariesPath) + QStringLiteral("/rcc");
        if (!QFileInfo(rcc).isExecutable())
            QSKIP("Qt's resource compiler is not installed");
        write("res/www/page.html", "<p>" + includeOf("/part.txt") + "</p>");
        write("res/www/part.txt", "part");
        write("res/secret.txt", "secret");
        write("res/files.qrc", "<RCC><qresource prefix=\"/res\"><file>www/page.html</file>"
                               "<file>www/part.txt</file><file>secret.txt</file></qresource></RCC>");
        // The counter grows with each controller built, so each row compiles into a file of its
        // own.
        const QString binary = path(QStringLiteral("res/files%1.rcc").arg(m_iniCount));
        QCOMPARE(QProcess::execute(rcc, {QStringLiteral("-binary"), path("res/files.qrc"),
                                         QStringLiteral("-o"), binary}), 0);
        QVERIFY(QResource::registerResource(binary));
        // The guard unregisters the resource on every exit, including a failed comparison.
        const auto unregister = qScopeGuard([&] { QResource::unregisterResource(binary); });

        write("res/rewrite.txt", "/in/* /page.html\n/out/* /../secret.txt\n");
        // The target resolves to :/res/secret.txt, which exists but lies above the root, so the
        // route is dropped.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("for route '/out/\\*' rewriteURL .* lies outside the document root"));
        auto files = controller("path=" + root + "\nrewriteEngine=on\nrewriteFile=res/rewrite.txt\n");
        QCOMPARE(get(*files, "/page.html").body, QByteArray("<p>part</p>"));
        QCOMPARE(get(*files, "/in/x").body, QByteArray("<p>part</p>"));
        QCOMPARE(get(*files, "/out/x").status, 404);
        // %2E%2E is the encoded "..", and the request must be refused even though the file exists
        // in the resource.
        QCOMPARE(get(*files, "/%2E%2E/secret.txt").status, 403);
    }

    void servesManyThreadsFromOneCache()
    {
        QByteArrayList texts;
        for (int i = 0; i < 6; ++i) {
            // Each text is 500 + i bytes long. Any two fit under the cacheSize of 1100, but three,
            // at least 1503 bytes, do not.
            texts << QByteArray(500 + i, char('a' + i));
            write(QStringLiteral("www/threads/%1.txt").arg(i), texts.last());
        }
        // Room for about two entries, so threads evict each other's entries
        // while others read them.
        auto files = controller("cacheTime=0\ncacheSize=1100\n");
        // Atomic because all four threads may increment it at once.
        std::atomic<int> wrong{0};
        QList<QThread *> threads;
        for (int t = 0; t < 4; ++t) {
            // The lambda captures `files` and `texts` by reference, and the threads are waited on
            // below while both still exist.
            threads << QThread::create([&, t] {
                for (int n = 0; n < 30; ++n) {
                    // Thread t starts at file t and walks through all six, so the threads ask for
                    // different files at the same moment.
                    const int i = (t + n) % texts.size();
                    const Reply reply = get(*files, QStringLiteral("/threads/%1.txt").arg(i).toUtf8());
                    if (reply.status != 200 || reply.body != texts.at(i))
                        ++wrong;
                }
            });
            threads.last()->start();
        }
        for (QThread *thread : qAsConst(threads)) {
            QVERIFY(thread->wait(60000));
            delete thread;
        }
        // Any wrong status or body seen by any thread fails the test.
        QCOMPARE(wrong.load(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_StaticFileController)
#include "tst_staticfilecontroller.moc"
