/*
 * Starts the server in two ways: as a service through ServerService, or in the foreground through
 * runConsole. Both add library paths and set the application identity, then look for the INI file
 * beside the program and stop when it is missing. They then load settings and the logger before
 * initServer, so later start-up failures can reach the file log. After success, both log the ready
 * text and switch the file logger to buffering. Only the service checks for a single running
 * instance, and the two record the start time at different points.
 */
#include "server/serverservice.h"

#include "lib/http/filelogger.h"
#include "server/consolecontrol.h"
#include "server/servercomposition.h"
#include "lib/serverdata/serverglobals.h"

#include <QDateTime>
#include <QFileInfo>
#include <QTextCodec>

#include <cstdio>
#include <memory>

namespace Axl::Server {

namespace {

const char kStarting[] = "Starting server ...\n";
const char kStopping[] = "Stopping server ...\n";
const char kIniMissing[] = "Не найден файл настроек сервера '%1'.";
const char kReady[] = "Сервер %1 (v %2) готов к работе.";
const char kShuttingDown[] = "Завершение работы...";
const char kStopService[] = "Stop axleon-server";
const char kHandlerFailed[] = "Error setting handler abnormal shutdown";

void writeStdout(const char *text)
{
    // Flushed at once so the text shows even when stdout is a pipe.
    fputs(text, stdout);
    fflush(stdout);
}

void addLibraryPaths()
{
    // The folders are appended to the current list rather than replacing it.
    QStringList paths = QCoreApplication::libraryPaths();
    for (const char *folder : {".", "imageformats", "platforms", "sqldrivers", "iconengines", "printsupport", "bearer"})
        paths << QString::fromLatin1(folder);
    QCoreApplication::setLibraryPaths(paths);
}

void setApplicationIdentity()
{
    // fromLocal8Bit and toLocal8Bit, used for argv and console text, then encode UTF-8.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    QCoreApplication::setOrganizationName(QString::fromLatin1(kOrganizationName));
    QCoreApplication::setOrganizationDomain(QString::fromLatin1(kOrganizationDomain));
    QCoreApplication::setApplicationName(QString::fromLatin1(kAppName));
}

QString readyText()
{
    return QString::fromUtf8(kReady).arg(fullHostName(), appVersion());
}

// Called only after start-up, so start-up messages and failures are written without buffering.
void enableBuffering()
{
    if (Http::FileLogger *logger = fileLogger())
        logger->setBufferingEnabled(true);
}

} // namespace

// With argc 0, the path is empty, and iniFilePath then yields a file named ".ini" in the program's
// folder.
ServerService::ServerService(int argc, char **argv, const QString &name)
    : Service<CoreApplication>(argc, argv, name)
    , m_programPath(argc > 0 ? QString::fromLocal8Bit(argv[0]) : QString())
{
    setServiceDescription(QString::fromUtf8(kServiceDescription));
    setServiceFlags(Default);
    setLockIdentifier(QString::fromLatin1(kSingleInstanceId));
    setApplicationIdentity();
}

void ServerService::start()
{
    addLibraryPaths();
    const QString iniPath = iniFilePath(m_programPath);
    if (!QFileInfo::exists(iniPath)) {
        printConsole(QString::fromUtf8(kIniMissing).arg(iniPath));
        QCoreApplication::exit(-1);
        return;
    }
    // Loaded before the single-instance check, so its error can go to the file log.
    initSettingsAndLogger(iniPath, app());

    QString error;
    // Each failure exits the event loop with -1 and returns before any further start-up step.
    if (!app()->checkSingleInstance(QString::fromLatin1(kSingleInstanceId), error)) {
        reportStartupFailure(error);
        QCoreApplication::exit(-1);
        return;
    }
    if (!initServer(iniPath, app(), error)) {
        reportStartupFailure(error);
        QCoreApplication::exit(-1);
        return;
    }
    logInfo(readyText());
    // Recorded only once initServer has succeeded.
    setServerStartTime(QDateTime::currentDateTime());
    enableBuffering();
}

void ServerService::stop()
{
    // Only logs here; the ending of the loop comes from elsewhere.
    logDebug(QString::fromLatin1(kStopService));
}

int ServerService::executeApplication()
{
    // After the event loop returns, queued events are processed once more before the result goes
    // back.
    const int result = Service<CoreApplication>::executeApplication();
    logInfo(QString::fromUtf8(kShuttingDown));
    QCoreApplication::processEvents();
    return result;
}

int runConsole(int argc, char **argv)
{
    writeStdout(kStarting);
    addLibraryPaths();
    setApplicationIdentity();
    // Created after the library paths and identity are set, and destroyed at reset or on any early
    // return.
    auto app = std::make_unique<CoreApplication>(argc, argv);

    const QString iniPath = iniFilePath(QString::fromLocal8Bit(argv[0]));
    if (!QFileInfo::exists(iniPath)) {
        printConsole(QString::fromUtf8(kIniMissing).arg(iniPath));
        return -1;
    }
    initSettingsAndLogger(iniPath, app.get());
    // A failed handler only warns, and start-up goes on.
    if (!installConsoleCtrlHandler(app.get()))
        logWarning(QString::fromLatin1(kHandlerFailed));
    // Set before initServer here, unlike in the service.
    setServerStartTime(QDateTime::currentDateTime());

    QString error;
    if (!initServer(iniPath, app.get(), error)) {
        reportStartupFailure(error);
        return -1;
    }
    logInfo(readyText());
    enableBuffering();

    const int result = QCoreApplication::exec();
    logInfo(QString::fromUtf8(kShuttingDown));
    writeStdout(kStopping);
    QCoreApplication::processEvents();
    // The application is destroyed before returning, so objects parented to it go first.
    app.reset();
    return result;
}

} // namespace Axl::Server
