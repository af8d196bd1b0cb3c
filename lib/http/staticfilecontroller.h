#pragma once

#include "lib/http/httprequesthandler.h"

#include <QByteArray>
#include <QCache>
#include <QFile>
#include <QMap>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>

class QSettings;

namespace Axl::Http {

// Serves the web front end's files from a document root: maps the request
// path to a file (through an optional rewrite table of route patterns),
// answers from a memory cache while an entry is fresh, expands
// <!--include virtual="..." --> directives in HTML pages, sets the content
// type by file ending and Cache-Control by a no-cache list, and answers
// missing or unreadable files with 404 or 403 or a configured document.
//
// Only files whose canonical path lies under the canonical document root are
// ever read (request paths, include names, rewrite targets, error documents),
// so neither "..", nor a symbolic link, nor a sibling folder sharing the
// root's name as a prefix reaches a file outside it.
//
// Settings are read once in the constructor; afterwards only the cache
// changes, under its mutex, so one controller serves every connection thread.
class StaticFileControllerExt : public HttpRequestHandler
{
    Q_OBJECT
    Q_DISABLE_COPY(StaticFileControllerExt)
public:
    // `settings` is positioned on the group `default`; its keys are matched
    // without regard to case. Relative file names are resolved against the
    // folder of the settings file.
    explicit StaticFileControllerExt(QSettings *settings, QObject *parent = nullptr);
    ~StaticFileControllerExt() override;

    // Always answers: the file, a cached copy, 403 or 404.
    void service(HttpRequest &request, HttpResponse &response) override;

    // The error answer for the response's current status when nothing has
    // been sent yet: a redirect to the configured error page carrying the
    // percent-encoded "back_url", or a short HTML body.
    void serviceError(HttpRequest &request, HttpResponse &response);

    static constexpr int kBlockSize = 65536;

private:
    struct CacheEntry
    {
        QByteArray document;     // for HTML the expanded page
        qint64 created = 0;      // ms since the epoch
        QByteArray fileName;     // the request path (with index.html for a folder)
        QByteArray contentType;  // of the file the document was read from
    };

    enum class FileState { missing, outsideRoot, ok };

    void rewriteURL(QSettings *settings);
    void fillPublicURLs(QSettings *settings);
    void fillErrorURLs(QSettings *settings);
    void fillNoCacheURLs(QSettings *settings);
    bool readListFile(QSettings *settings, const QString &key, const char *method,
                      QStringList &lines) const;
    QString resolveAgainstIni(QSettings *settings, const QString &name) const;

    bool answerFromCache(const QString &path, qint64 now, HttpResponse &response);
    QString findRewriteUrl(const QByteArray &path) const;
    static bool isForbiddenPath(const QByteArray &path);
    FileState resolveFile(const QString &filePath, QString &canonical) const;
    // Opens the file for an answer; otherwise answers 403 or the error
    // document itself and returns false.
    bool openServable(const QByteArray &path, const QString &filePath, QFile &file,
                      HttpResponse &response);
    void serveFile(const QByteArray &path, const QString &filePath, HttpResponse &response);
    void serveHtml(const QByteArray &path, const QString &filePath,
                   const QByteArray &cacheControl, HttpResponse &response);
    bool expandIncludes(QByteArray &document, const QString &name, const QString &canonical,
                        QStringList &chain, QString &error) const;
    void sendFileError(const QString &filePath, const QByteArray &path, HttpResponse &response);
    void sendForbidden(HttpResponse &response) const;
    QByteArray contentTypeFor(const QString &fileName) const;
    void setContentType(const QString &fileName, HttpResponse &response) const;
    QByteArray getCacheControl(const QString &path) const;
    void storeInCache(const QString &path, const QByteArray &document,
                      const QByteArray &contentType);

    QString m_encoding;
    QString m_docroot;
    int m_maxAge = 60000;
    int m_cacheTimeout = 60000;
    int m_maxCachedFileSize = 65536;
    QCache<QString, CacheEntry> m_cache;
    QMutex m_mutex;
    QMap<QString, QString> m_rewriteUrls;
    QMap<int, QByteArray> m_errorUrls;
    QSet<QString> m_noCacheUrls;

    QString m_canonicalRoot;     // empty while the document root does not exist
    QByteArray m_maxAgeControl;  // "max-age=" and whole seconds
    QSet<QString> m_publicUrls;  // read at start-up only; nothing consults it
};

} // namespace Axl::Http
