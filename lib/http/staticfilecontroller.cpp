/*
 * Serves files below a document root taken from settings. service() first tries an in-memory cache
 * keyed by request path, then refuses paths with "/.." or control bytes. It maps the remaining
 * path through rewrite routes, or to a folder's index.html, and passes HTML to serveHtml() and
 * everything else to serveFile(). serveHtml() splices in include directives recursively, while
 * serveFile() streams the file in blocks. Every file opened first passes resolveFile(), which
 * rejects canonical paths outside the canonical root, and serviceError() turns an error status
 * into a built-in page or a redirect to a configured error URL.
 */
#include "lib/http/staticfilecontroller.h"

#include "lib/http/httprequest.h"
#include "lib/http/httpresponse.h"
#include "lib/http/logmessage.h"
#include "lib/http/settingsgroup.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QScopeGuard>
#include <QSettings>
#include <QTextCodec>
#include <QTextStream>

namespace Axl::Http {

namespace {

// Fixed texts of the answers.
constexpr char kForbiddenBody[] = "403 forbidden";
constexpr char kNotFoundBody[] = "404 not found";
// %1 receives the HTML-escaped request path and %2 the escaped error text.
constexpr char kIncludeErrorPage[] =
    "<html><body><h1>Error HTML Include file</h1><h3>%1: %2</h3></body></html>";
// These texts are marked for translation and translated with tr() where they are used.
constexpr char kRecursionText[] = QT_TRANSLATE_NOOP("StaticFileControllerExt",
                                                    "Inclusion invalid expression - recursion");
constexpr char kInvalidIncludeText[] = QT_TRANSLATE_NOOP("StaticFileControllerExt",
                                                         "Inclusion expression invalid");
constexpr char kIncludeForbiddenText[] = QT_TRANSLATE_NOOP("StaticFileControllerExt",
                                                           "File: %1 forbidden.");
constexpr char kIncludeNotFoundText[] = QT_TRANSLATE_NOOP("StaticFileControllerExt",
                                                          "File: %1 not found.");

// A directive reads like <!--include virtual="/part.html" -->; the text between "virtual" and
// "-->" names the file relative to the document root.
constexpr char kIncludeStart[] = "<!--include";
constexpr char kIncludeEnd[] = "-->";
constexpr char kIncludeVirtual[] = "virtual";

// Built-in bodies for serviceError(); a status without its own text, such as 500, gives
// "<html><body>500 Internal Server Error (Service Unavailable).</body></html>".
QByteArray errorBody(int status)
{
    switch (status) {
    case 400:
        return "<html><body>400 Bad Request.</body></html>";
    case 405:
        return "<html><body>405 Method Not Allowed</body></html>";
    case 501:
        return "<html><body>501 Authorization required.</body></html>";
    case 503:
        return "<html><body>503 Not implemented.</body></html>";
    default:
        return "<html><body>" + QByteArray::number(status)
            + " Internal Server Error (Service Unavailable).</body></html>";
    }
}

bool isHtmlName(const QString &name)
{
    // The test is case-sensitive, so "INDEX.HTML" is streamed as a plain file without include
    // expansion.
    return name.endsWith(QLatin1String(".html")) || name.endsWith(QLatin1String(".htm"));
}

// One line of a log message: outside input never starts a line of its own.
QByteArray forLog(const QString &text)
{
    return LogMessage::escapeControl(text).toLocal8Bit();
}

QByteArray forLog(const QByteArray &text)
{
    // Bytes are read as UTF-8 before escaping; invalid sequences become replacement characters.
    return forLog(QString::fromUtf8(text));
}

// The host of a forwarded host text and its port when there is one; a
// bracketed IPv6 address stays whole.
QByteArray hostAndPort(const QByteArray &forwardedHost)
{
    QByteArray host = forwardedHost;
    QByteArray rest;
    // Bracketed form: "[::1]:8080" splits at the closing bracket into "[::1]" and "8080"; without
    // a closing bracket the whole text stays the host.
    if (host.startsWith('[')) {
        const int close = host.indexOf(']');
        if (close > 0) {
            rest = host.mid(close + 1);
            host = host.left(close + 1);
            rest = rest.startsWith(':') ? rest.mid(1) : QByteArray();
        }
    } else {
        // Otherwise the first colon splits the text: "h:8080" gives h and 8080, while "h:1:2"
        // keeps h and 1 and drops the rest.
        const QList<QByteArray> parts = host.split(':');
        host = parts.value(0);
        rest = parts.value(1);
    }
    // A further colon in the port part cuts it off, so "[::1]:80:9" keeps port 80; an empty port
    // gives the host alone.
    const int colon = rest.indexOf(':');
    if (colon >= 0)
        rest.truncate(colon);
    return rest.isEmpty() ? host : host + ':' + rest;
}

// The route's or path's segments between "/", empty ones dropped.
QStringList pathSegments(const QString &path)
{
    // "/a//b/" gives [a, b], so doubled or trailing slashes do not change which route matches.
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

} // namespace

StaticFileControllerExt::StaticFileControllerExt(QSettings *settings, QObject *parent)
    : HttpRequestHandler(parent)
{
    // Every key is read from the current group of settings, ignoring case, and a missing key takes
    // the default shown.
    m_encoding = valueIgnoreCase(*settings, QStringLiteral("encoding"), QStringLiteral("UTF-8")).toString();

    QString root = valueIgnoreCase(*settings, QStringLiteral("path"), QStringLiteral(".")).toString();
    if (root.startsWith(QLatin1String("qrc://"))) {
        QString inner = root.mid(6);
        while (inner.startsWith(QLatin1Char('/')))
            inner.remove(0, 1);
        root = QStringLiteral(":/") + inner;
    } else if (!root.startsWith(QLatin1String(":/"))) {
        root = resolveAgainstIni(settings, root);
    }
    m_docroot = root;
    // This is the canonical form used by every containment check in resolveFile(). It is empty
    // when the root does not exist, and then every file counts as outside the root.
    m_canonicalRoot = QFileInfo(m_docroot).canonicalFilePath();
    if (m_canonicalRoot.startsWith(QLatin1Char(':')))
        m_canonicalRoot = QDir::cleanPath(m_canonicalRoot);
    if (m_canonicalRoot.isEmpty())
        qWarning("StaticFileControllerExt: document root %s not found", forLog(m_docroot).constData());

    // Values are in milliseconds: the default 60000 gives "max-age=60" in Cache-Control and a 60 s
    // lifetime for cache entries.
    m_maxAge = valueIgnoreCase(*settings, QStringLiteral("maxAge"), 60000).toInt();
    m_cacheTimeout = valueIgnoreCase(*settings, QStringLiteral("cacheTime"), 60000).toInt();
    // The size limit is in bytes; the cache's total cost is counted in document bytes, so 1000000
    // holds about 1 MB of documents.
    m_maxCachedFileSize = valueIgnoreCase(*settings, QStringLiteral("maxCachedFileSize"), 65536).toInt();
    m_cache.setMaxCost(valueIgnoreCase(*settings, QStringLiteral("cacheSize"), 1000000).toInt());
    m_maxAgeControl = "max-age=" + QByteArray::number(m_maxAge / 1000);

    // These read list files located relative to the INI file; the rewrite targets also need
    // m_docroot, which is set above.
    rewriteURL(settings);
    fillPublicURLs(settings);
    fillErrorURLs(settings);
    fillNoCacheURLs(settings);
}

StaticFileControllerExt::~StaticFileControllerExt() = default;

QString StaticFileControllerExt::resolveAgainstIni(QSettings *settings, const QString &name) const
{
    if (QDir::isAbsolutePath(name))
        return name;
    const QString folder = QFileInfo(settings->fileName()).absolutePath();
    return QDir::cleanPath(folder + QLatin1Char('/') + name);
}

bool StaticFileControllerExt::readListFile(QSettings *settings, const QString &key,
                                           const char *method, QStringList &lines) const
{
    // The setting holds a file name; a missing or empty setting means no list and no log entry.
    const QString name = valueIgnoreCase(*settings, key).toString();
    if (name.isEmpty())
        return false;
    const QString fileName = resolveAgainstIni(settings, name);
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qCritical("StaticFileControllerExt: %s: error opening file %s: %s", method,
                  forLog(fileName).constData(), forLog(file.errorString()).constData());
        return false;
    }
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    QString line;
    while (stream.readLineInto(&line)) {
        // simplified() trims the line and folds runs of whitespace into one space, so callers can
        // split on ' ' even when the file uses tabs or repeated spaces.
        line = line.simplified();
        // Blank lines and lines starting with ';' or '#' are comments.
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        lines.append(line);
    }
    return true;
}

void StaticFileControllerExt::rewriteURL(QSettings *settings)
{
    const QString engine = valueIgnoreCase(*settings, QStringLiteral("rewriteEngine"),
                                           QStringLiteral("off")).toString();
    // Only "on" enables rewriting, in any case; any other value, including a missing one, leaves
    // it off.
    if (engine.compare(QLatin1String("on"), Qt::CaseInsensitive) != 0)
        return;
    if (valueIgnoreCase(*settings, QStringLiteral("rewriteFile")).toString().isEmpty()) {
        qCritical("StaticFileControllerExt: rewriteURL: Variable 'rewriteFile' in ini-file is empty...");
        return;
    }
    QStringList lines;
    if (!readListFile(settings, QStringLiteral("rewriteFile"), "rewriteURL", lines))
        return;
    for (const QString &line : qAsConst(lines)) {
        const QStringList words = line.split(QLatin1Char(' '));
        if (words.size() < 2)
            continue;
        const QString &route = words.at(0);
        // No separator is added between root and path, so the path normally begins with '/'.
        const QString filePath = m_docroot + words.at(1);
        QString canonical;
        // Folders and missing files count as missing; only an existing file inside the root is
        // kept as a target.
        const FileState state = QFileInfo(filePath).isFile() ? resolveFile(filePath, canonical)
                                                             : FileState::missing;
        if (state == FileState::missing) {
            qCritical("StaticFileControllerExt: for route '%s' rewriteURL '%s' not found!",
                      forLog(route).constData(), forLog(filePath).constData());
            continue;
        }
        if (state == FileState::outsideRoot) {
            qCritical("StaticFileControllerExt: for route '%s' rewriteURL '%s' lies outside the document root",
                      forLog(route).constData(), forLog(filePath).constData());
            continue;
        }
        // A repeated route keeps its last target, and findRewriteUrl() tries routes in the map's
        // key order.
        m_rewriteUrls.insert(route, filePath);
    }
}

void StaticFileControllerExt::fillPublicURLs(QSettings *settings)
{
    QStringList lines;
    // This is an exact-match set of path texts; a list file that cannot be read leaves the set as
    // it was.
    if (readListFile(settings, QStringLiteral("publicUrls"), "fillPublicURLs", lines))
        m_publicUrls = QSet<QString>(lines.cbegin(), lines.cend());
}

void StaticFileControllerExt::fillErrorURLs(QSettings *settings)
{
    QStringList lines;
    if (!readListFile(settings, QStringLiteral("errorUrls"), "fillErrorURLs", lines))
        return;
    for (const QString &line : qAsConst(lines)) {
        const QStringList words = line.split(QLatin1Char(' '));
        if (words.size() < 2)
            continue;
        bool ok = false;
        // Each line holds a status code and a target path, such as "404 /notfound.html"; a
        // non-number or a code below 1 is logged and skipped.
        const int code = words.at(0).toInt(&ok, 10);
        if (!ok || code < 1) {
            qCritical("StaticFileControllerExt: fillErrorURLs: invalid errCode value %s",
                      forLog(words.at(0)).constData());
            continue;
        }
        // A repeated code keeps its last target.
        m_errorUrls.insert(code, words.at(1).toUtf8());
    }
}

void StaticFileControllerExt::fillNoCacheURLs(QSettings *settings)
{
    QStringList lines;
    // Exact paths whose answers get "Cache-Control: no-cache" instead of the max-age value.
    if (readListFile(settings, QStringLiteral("no-cacheUrls"), "fillNoCacheURLs", lines))
        m_noCacheUrls = QSet<QString>(lines.cbegin(), lines.cend());
}

void StaticFileControllerExt::service(HttpRequest &request, HttpResponse &response)
{
    QByteArray path = request.getPath();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();

    // Entries are stored only by serveFile() and serveHtml(), which run after the path checks
    // below, so a hit is answered without repeating them.
    if (answerFromCache(QString::fromUtf8(path), now, response))
        return;

    // "/.." anywhere, as in "/a/../b", or any control byte gives 403; escapes through links are
    // caught later by resolveFile().
    if (isForbiddenPath(path)) {
        qWarning("StaticFileControllerExt: detected forbidden characters in path %s",
                 forLog(path).constData());
        sendForbidden(response);
        return;
    }

    QString filePath = findRewriteUrl(path);
    if (!filePath.isEmpty()) {
        qDebug("StaticFileControllerExt: path %s found, rewriteURL %s", forLog(path).constData(),
               forLog(filePath).constData());
    } else {
        // A folder gets its index page: "/docs" and "/docs/" both become "/docs/index.html".
        if (QFileInfo(m_docroot + QString::fromUtf8(path)).isDir()) {
            if (!path.endsWith('/'))
                path += '/';
            path += "index.html";
        }
        // Rewrite targets already begin with the document root; only this branch adds it.
        filePath = m_docroot + QString::fromUtf8(path);
    }

    // The choice uses the resolved file name, so a rewrite to an .html file is also expanded.
    if (isHtmlName(filePath))
        serveHtml(path, filePath, QByteArray(), response);
    else
        serveFile(path, filePath, response);
}

bool StaticFileControllerExt::answerFromCache(const QString &path, qint64 now, HttpResponse &response)
{
    QByteArray document;
    QByteArray contentType;
    {
        // Entry data is copied out under the mutex, because service() runs on many threads at once
        // and the cache may drop or replace the entry afterwards.
        QMutexLocker locker(&m_mutex);
        const CacheEntry *entry = m_cache.object(path);
        if (!entry)
            return false;
        // A cacheTime of 0 keeps entries for good; with 60000, an entry created at time t is used
        // until t + 59999 ms. After that, the page is read and stored again.
        if (m_cacheTimeout != 0 && entry->created <= now - m_cacheTimeout)
            return false;
        document = entry->document;
        contentType = entry->contentType;
    }
    if (!contentType.isEmpty())
        response.setHeader("Content-Type", contentType);
    response.setHeader("Cache-Control", getCacheControl(path));
    response.write(document, false);
    return true;
}

bool StaticFileControllerExt::isForbiddenPath(const QByteArray &path)
{
    // The match is textual, so "/..foo" is refused as well.
    if (path.contains("/.."))
        return true;
    for (char c : path) {
        const uchar code = uchar(c);
        // Bytes below 32 and DEL are refused, so no control byte reaches the file system or the
        // log.
        if (code < 32 || code == 127)
            return true;
    }
    return false;
}

QString StaticFileControllerExt::findRewriteUrl(const QByteArray &path) const
{
    if (m_rewriteUrls.isEmpty())
        return QString();
    const QStringList segments = pathSegments(QString::fromUtf8(path));
    for (auto it = m_rewriteUrls.cbegin(); it != m_rewriteUrls.cend(); ++it) {
        const QStringList route = pathSegments(it.key());
        if (route.size() != segments.size())
            continue;
        bool match = true;
        for (int i = 0; i < route.size() && match; ++i)
            match = route.at(i) == QLatin1String("*") || route.at(i) == segments.at(i);
        if (match)
            return it.value();
    }
    return QString();
}

StaticFileControllerExt::FileState StaticFileControllerExt::resolveFile(const QString &filePath,
                                                                        QString &canonical) const
{
    const QFileInfo info(filePath);
    // canonicalFilePath() resolves links and "..", so a link inside the root that points outside
    // yields outsideRoot.
    if (!info.exists())
        return FileState::missing;
    canonical = info.canonicalFilePath();
    // Qt resources keep ".." in their canonical names while resolving it.
    if (canonical.startsWith(QLatin1Char(':')))
        canonical = QDir::cleanPath(canonical);
    // An empty canonical path counts as missing.
    if (canonical.isEmpty())
        return FileState::missing;
    if (m_canonicalRoot.isEmpty())
        return FileState::outsideRoot;
    if (canonical == m_canonicalRoot)
        return FileState::ok; // the root folder itself: opening it fails as for any folder
    const QString prefix = m_canonicalRoot.endsWith(QLatin1Char('/'))
        ? m_canonicalRoot : m_canonicalRoot + QLatin1Char('/');
    return canonical.startsWith(prefix) ? FileState::ok : FileState::outsideRoot;
}

void StaticFileControllerExt::sendForbidden(HttpResponse &response) const
{
    response.setStatus(403, "forbidden");
    // The answer ends in this one write, with Content-Length 13.
    response.write(kForbiddenBody, true);
}

bool StaticFileControllerExt::openServable(const QByteArray &path, const QString &filePath, QFile &file,
                                           HttpResponse &response)
{
    QString canonical;
    const FileState state = resolveFile(filePath, canonical);
    if (state == FileState::outsideRoot) {
        qWarning("StaticFileControllerExt: file %s lies outside the document root",
                 forLog(filePath).constData());
        sendForbidden(response);
        return false;
    }
    // The canonical name is opened, so the file read is the one that was checked above.
    file.setFileName(canonical);
    // Missing files and existing files that cannot be opened both go to sendFileError(), which
    // tells them apart.
    if (state == FileState::missing || !file.open(QIODevice::ReadOnly)) {
        sendFileError(filePath, path, response);
        return false;
    }
    return true;
}

void StaticFileControllerExt::serveFile(const QByteArray &path, const QString &filePath,
                                        HttpResponse &response)
{
    QFile file;
    if (!openServable(path, filePath, file, response))
        return;

    const QByteArray contentType = contentTypeFor(filePath);
    if (!contentType.isEmpty())
        response.setHeader("Content-Type", contentType);
    const QString key = QString::fromUtf8(path);
    response.setHeader("Cache-Control", getCacheControl(key));

    // kept collects the file for the cache while it fits within maxCachedFileSize; the first block
    // that would exceed it drops the copy. With 65536, a 70000-byte file is streamed but not
    // cached.
    QByteArray kept;
    bool keep = true;
    // One buffer is reused: fromRawData() below wraps it without copying, and kept and
    // response.write() take each part before the next read overwrites the buffer.
    QByteArray block(kBlockSize, Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(block.data(), kBlockSize);
        // A read error stops the stream and keeps the partial content out of the cache.
        if (got < 0) {
            qCritical("StaticFileControllerExt: error reading file %s: %s", forLog(filePath).constData(),
                      forLog(file.errorString()).constData());
            keep = false;
            break;
        }
        if (got == 0)
            break;
        const QByteArray part = QByteArray::fromRawData(block.constData(), int(got));
        if (keep) {
            if (kept.size() + got <= m_maxCachedFileSize) {
                kept += part;
            } else {
                keep = false;
                kept.clear();
            }
        }
        // Every block goes out with lastPart false; without "Connection: close", the first block
        // switches the answer to chunked framing.
        response.write(part, false);
        if (response.hasWriteFailed()) {
            keep = false;
            break;
        }
    }
    file.close();
    // Only a file read completely, sent without a socket failure and within the size limit is
    // cached.
    if (keep)
        storeInCache(key, kept, contentType);
}

void StaticFileControllerExt::serveHtml(const QByteArray &path, const QString &filePath,
                                        const QByteArray &cacheControl, HttpResponse &response)
{
    QFile file;
    if (!openServable(path, filePath, file, response))
        return;
    // openServable() set the canonical name; it becomes the first entry of the include chain.
    const QString canonical = file.fileName();
    // The whole document is read at once, because included files are spliced into it.
    QByteArray document = file.readAll();
    file.close();

    const QByteArray contentType = contentTypeFor(filePath);
    if (!contentType.isEmpty())
        response.setHeader("Content-Type", contentType);

    const QString key = QString::fromUtf8(path);
    QStringList chain;
    QString error;
    // On any include error, the document is dropped and a 500 page is sent in its place, naming
    // the escaped path and reason.
    if (!expandIncludes(document, key, canonical, chain, error)) {
        const QString page = QString::fromLatin1(kIncludeErrorPage)
                                 .arg(key.toHtmlEscaped(), error.toHtmlEscaped());
        // In the charset the content type names.
        const QTextCodec *codec = QTextCodec::codecForName(m_encoding.toLatin1());
        response.setStatus(500, "Internal Server Error");
        // Falls back to UTF-8 when Qt knows no codec under the configured name.
        response.write(codec ? codec->fromUnicode(page) : page.toUtf8(), true);
        return;
    }
    // A non-empty cacheControl argument overrides the per-path choice; service() passes none.
    response.setHeader("Cache-Control", cacheControl.isEmpty() ? getCacheControl(key) : cacheControl);
    response.write(document, false);
    // The expanded document is cached, so later hits skip include processing, within the size and
    // time limits.
    storeInCache(key, document, contentType);
}

bool StaticFileControllerExt::expandIncludes(QByteArray &document, const QString &name,
                                             const QString &canonical, QStringList &chain,
                                             QString &error) const
{
    // A document without directives returns before the chain is touched, so only documents that
    // include something are tracked.
    int start = document.indexOf(kIncludeStart);
    if (start < 0)
        return true;

    // The chain holds the canonical paths of the documents on the current
    // path of inclusion, so no spelling of a name ("//a.html", "/./a.html")
    // slips a document into itself.
    if (chain.contains(canonical)) {
        qWarning("StaticFileControllerExt: HTML Include file %s recursion", forLog(name).constData());
        error = tr(kRecursionText);
        return false;
    }
    chain.append(canonical);
    // The guard removes this document's entry on every return, so two siblings may include the
    // same file; only a cycle, such as a.html including b.html including a.html, is refused.
    const auto leave = qScopeGuard([&chain] { chain.removeLast(); });

    while (start >= 0) {
        const int end = document.indexOf(kIncludeEnd, start);
        // Both searches start at the directive, so "virtual" must lie after "<!--include" and no
        // later than the "-->" that closes it.
        const int word = document.indexOf(kIncludeVirtual, start);
        // sizeof counts the terminating NUL, hence the -1; nameStart is the index just past
        // "virtual".
        const int nameStart = word + int(sizeof(kIncludeVirtual)) - 1;
        if (end < 0 || word <= start || nameStart > end) {
            error = tr(kInvalidIncludeText);
            return false;
        }
        QByteArray nameBytes = document.mid(nameStart, end - nameStart);
        // For <!--include virtual="/x.html" --> the slice is ="/x.html" plus a space; chop drops
        // that last byte, and removing every '=' and '"' leaves /x.html.
        nameBytes.chop(1);
        nameBytes.replace('=', QByteArray()).replace('"', QByteArray());
        const QString includeName = QString::fromUtf8(nameBytes);

        // A name with "/.." is refused before any file is touched; resolveFile() below also keeps
        // includes inside the root.
        if (includeName.contains(QLatin1String("/.."))) {
            qWarning("StaticFileControllerExt: Cannot open existing HTML Include file %s for reading",
                     forLog(includeName).constData());
            error = tr(kIncludeForbiddenText).arg(includeName);
            return false;
        }

        // The name is appended to the document root, so it is root-relative whatever folder the
        // including document is in.
        const QString fileName = m_docroot + includeName;
        QString includeCanonical;
        const FileState state = resolveFile(fileName, includeCanonical);
        QFile file(includeCanonical);
        if (state == FileState::missing) {
            QFile missing(fileName);
            // The file is opened here only to obtain an error text for the log line.
            missing.open(QIODevice::ReadOnly);
            qWarning("StaticFileControllerExt: Cannot open HTML Include file %s: %s",
                     forLog(fileName).constData(), forLog(missing.errorString()).constData());
            error = tr(kIncludeNotFoundText).arg(includeName);
            return false;
        }
        // A file outside the root and one that cannot be opened both get the "forbidden" text.
        if (state == FileState::outsideRoot || !file.open(QIODevice::ReadOnly)) {
            qWarning("StaticFileControllerExt: Cannot open existing HTML Include file %s for reading",
                     forLog(fileName).constData());
            error = tr(kIncludeForbiddenText).arg(includeName);
            return false;
        }
        QByteArray included = file.readAll();
        file.close();
        // Only .html and .htm includes are expanded further, tracked by their canonical path;
        // other files are inserted verbatim.
        if (isHtmlName(includeName)
            && !expandIncludes(included, includeName, includeCanonical, chain, error)) {
            return false;
        }

        // The replaced span runs from "<!--include" through "-->", which is end + 3 - start bytes.
        document.replace(start, end + int(sizeof(kIncludeEnd)) - 1 - start, included);
        // The search resumes after the inserted text, so a directive that came in with a non-HTML
        // include stays as plain text.
        start = document.indexOf(kIncludeStart, start + included.size());
    }
    return true;
}

void StaticFileControllerExt::sendFileError(const QString &filePath, const QByteArray &path,
                                            HttpResponse &response)
{
    // An existing file that could not be opened, such as a folder, is answered 403 rather than
    // 404.
    if (QFileInfo::exists(filePath)) {
        qWarning("StaticFileControllerExt: Cannot open existing file %s for reading",
                 forLog(filePath).constData());
        sendForbidden(response);
        return;
    }

    // A configured 404 page is used only when it resolves inside the root and opens; otherwise the
    // fixed "404 not found" text goes out.
    const QByteArray target = m_errorUrls.value(404);
    if (!target.isEmpty()) {
        qWarning("StaticFileControllerExt: path %s not found, document for 404 error %s",
                 forLog(path).constData(), forLog(target).constData());
        const QString targetPath = m_docroot + QString::fromUtf8(target);
        QString canonical;
        QFile file;
        if (resolveFile(targetPath, canonical) == FileState::ok) {
            file.setFileName(canonical);
            file.open(QIODevice::ReadOnly);
        }
        if (file.isOpen()) {
            response.setStatus(404, "not found");
            setContentType(targetPath, response);
            QByteArray block(kBlockSize, Qt::Uninitialized);
            qint64 got;
            while ((got = file.read(block.data(), kBlockSize)) > 0) {
                response.write(QByteArray::fromRawData(block.constData(), int(got)), false);
                if (response.hasWriteFailed())
                    break;
            }
            return;
        }
    }
    response.setStatus(404, "not found");
    response.write(kNotFoundBody, true);
}

QByteArray StaticFileControllerExt::contentTypeFor(const QString &fileName) const
{
    // The ending is matched case-sensitively and the first match wins; text types get the
    // configured encoding, so "a.html" with UTF-8 gives "text/html; charset=UTF-8".
    static const struct {
        const char *ending;
        const char *type;
        bool withCharset;
    } kTypes[] = {
        {".png", "image/png", false},
        {".jpg", "image/jpeg", false},
        {".gif", "image/gif", false},
        {".ico", "image/x-icon", false},
        {".pdf", "application/pdf", false},
        {".txt", "text/plain; charset=", true},
        {".sql", "text/plain; charset=", true},
        {".html", "text/html; charset=", true},
        {".htm", "text/html; charset=", true},
        {".css", "text/css", false},
        {".js", "text/javascript", false},
        {".svg", "image/svg+xml", false},
        {".woff", "font/woff", false},
        {".woff2", "font/woff2", false},
        {".ttf", "application/x-font-ttf", false},
        {".eot", "application/vnd.ms-fontobject", false},
        {".otf", "application/font-otf", false},
        {".json", "application/json", false},
        {".xml", "text/xml", false},
    };
    for (const auto &type : kTypes) {
        if (fileName.endsWith(QLatin1String(type.ending))) {
            QByteArray value(type.type);
            if (type.withCharset)
                value += m_encoding.toLatin1();
            return value;
        }
    }
    // An unknown ending yields no type, and callers then set no Content-Type header.
    qDebug("StaticFileControllerExt: unknown MIME type for filename '%s'", forLog(fileName).constData());
    return QByteArray();
}

void StaticFileControllerExt::setContentType(const QString &fileName, HttpResponse &response) const
{
    const QByteArray type = contentTypeFor(fileName);
    if (!type.isEmpty())
        response.setHeader("Content-Type", type);
}

QByteArray StaticFileControllerExt::getCacheControl(const QString &path) const
{
    // The path must match a listed entry exactly: listing "/a.html" does not cover "/A.html".
    return m_noCacheUrls.contains(path) ? QByteArrayLiteral("no-cache") : m_maxAgeControl;
}

void StaticFileControllerExt::storeInCache(const QString &path, const QByteArray &document,
                                           const QByteArray &contentType)
{
    // Documents larger than maxCachedFileSize are not stored, so a single entry is at most 65536
    // bytes by default.
    if (document.size() > m_maxCachedFileSize)
        return;
    auto *entry = new CacheEntry;
    entry->document = document;
    // answerFromCache() compares this creation time with cacheTime.
    entry->created = QDateTime::currentMSecsSinceEpoch();
    entry->fileName = path.toUtf8();
    entry->contentType = contentType;
    QMutexLocker locker(&m_mutex);
    m_cache.insert(path, entry, document.size()); // takes the entry, deletes it when too large
}

// Called with the error status already set on the response; with no error URL configured for that
// status, a built-in page goes out with no-cache.
void StaticFileControllerExt::serviceError(HttpRequest &request, HttpResponse &response)
{
    const int status = response.getStatusCode();
    const QByteArray target = m_errorUrls.value(status);
    if (target.isEmpty()) {
        response.setHeader("Cache-Control", "no-cache");
        response.write(errorBody(status), false);
        return;
    }

    const QByteArray path = request.getPath();
    QByteArray location = target;
    // The redirect carries where the client came from: proto https, forwarded host "h:8443" and
    // path /a give Location /err.html?back_url=https%3A%2F%2Fh%3A8443%2Fa. A request for the error
    // page itself gets no back_url.
    if (target != path) {
        const QByteArray backUrl = request.getForwardedProto() + "://"
            + hostAndPort(request.getForwardedHost()) + path;
        location += "?back_url=" + backUrl.toPercentEncoding();
    }
    qDebug("REDIRECT: %s", forLog(location).constData());
    response.setHeader("Cache-Control", "no-cache");
    // 302 sends the client to the configured error page.
    response.setStatus(302, "Moved Temporarily");
    response.setHeader("Location", location);
    response.write("Redirect", true);
}

} // namespace Axl::Http
