/*
 * Keeps the process-wide values of one deliverable in file-static variables behind free functions.
 * The stop flag and the start time each sit under their own mutex, and the file logger sits under
 * a read-write lock. The composition's component pointers are atomic pointers, published with
 * release and read with acquire. setFileLogger installs a destroy hook, so a logger being
 * destroyed clears the pointer and logging through it stops.
 */
#include "lib/serverdata/serverglobals.h"

#include "lib/http/filelogger.h"

#include <QAtomicPointer>
#include <QHostInfo>
#include <QMutex>
#include <QReadWriteLock>

#include <cstdio>

namespace Axl::Server {

namespace {

QMutex s_stopMutex;
bool s_stopRequested = false;

QMutex s_startTimeMutex;
QDateTime s_startTime;

// Guards the logger pointer: logging holds it shared, so the logger's
// destruction (which clears the pointer exclusively) waits for messages
// being written through it.
QReadWriteLock s_loggerLock;
Http::FileLogger *s_fileLogger = nullptr;

QAtomicPointer<Http::StaticFileControllerExt> s_staticFileController;
QAtomicPointer<UserSessionStore> s_sessionStore;
QAtomicPointer<Http::HttpListener> s_mainListener;

void forgetFileLogger(Http::FileLogger *logger)
{
    QWriteLocker locker(&s_loggerLock);
    // Only the installed logger is forgotten; destroying a different logger leaves the current
    // pointer alone.
    if (s_fileLogger == logger)
        s_fileLogger = nullptr;
}

void logThrough(QtMsgType type, const QString &text)
{
    // The shared lock is held for the whole write, so forgetFileLogger's exclusive lock waits
    // until the message is done.
    QReadLocker locker(&s_loggerLock);
    if (s_fileLogger)
        s_fileLogger->log(type, text, QString(), QString(), 0);
}

} // namespace

QString appVersion()
{
    return QString::fromLatin1(kAppVersion);
}

QString fullHostName()
{
    QString name = QHostInfo::localHostName();
    const QString domain = QHostInfo::localDomainName();
    // e.g. host srv1 with domain example.org gives srv1.example.org; without a domain the bare
    // host name is returned.
    if (!domain.isEmpty())
        name += QLatin1Char('.') + domain;
    return name;
}

void printConsole(const QString &text)
{
    // The text is converted to the locale's 8-bit encoding and flushed at once, so it appears even
    // when stdout is buffered.
    const QByteArray bytes = text.toLocal8Bit();
    fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    fflush(stdout);
}

bool isStopRequested()
{
    QMutexLocker locker(&s_stopMutex);
    return s_stopRequested;
}

void setStopRequested()
{
    QMutexLocker locker(&s_stopMutex);
    s_stopRequested = true;
}

QDateTime serverStartTime()
{
    QMutexLocker locker(&s_startTimeMutex);
    return s_startTime;
}

void setServerStartTime(const QDateTime &time)
{
    QMutexLocker locker(&s_startTimeMutex);
    s_startTime = time;
}

Http::FileLogger *fileLogger()
{
    QReadLocker locker(&s_loggerLock);
    return s_fileLogger;
}

void setFileLogger(Http::FileLogger *logger)
{
    // The hook is installed before the pointer is published, so a stored logger always has the
    // hook that clears it.
    Http::FileLogger::setDestroyHook(&forgetFileLogger);
    QWriteLocker locker(&s_loggerLock);
    s_fileLogger = logger;
}

void logDebug(const QString &text)
{
    logThrough(QtDebugMsg, text);
}

void logWarning(const QString &text)
{
    logThrough(QtWarningMsg, text);
}

void logCritical(const QString &text)
{
    logThrough(QtCriticalMsg, text);
}

void logInfo(const QString &text)
{
    logThrough(QtInfoMsg, text);
}

Http::StaticFileControllerExt *staticFileController()
{
    return s_staticFileController.loadAcquire();
}

void setStaticFileController(Http::StaticFileControllerExt *controller)
{
    s_staticFileController.storeRelease(controller);
}

UserSessionStore *sessionStore()
{
    return s_sessionStore.loadAcquire();
}

void setSessionStore(UserSessionStore *store)
{
    s_sessionStore.storeRelease(store);
}

Http::HttpListener *mainListener()
{
    return s_mainListener.loadAcquire();
}

void setMainListener(Http::HttpListener *listener)
{
    s_mainListener.storeRelease(listener);
}

} // namespace Axl::Server
