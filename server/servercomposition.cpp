#include "server/servercomposition.h"

#include "lib/http/filelogger.h"
#include "lib/http/httplistener.h"
#include "lib/http/httplistenersettings.h"
#include "lib/http/settingsgroup.h"
#include "lib/http/staticfilecontroller.h"
#include "lib/restdb/databasemanager.h"
#include "server/databasescheduler.h"
#include "server/redirectmapper.h"
#include "server/requestmapper.h"
#include "lib/serverdata/serverdata.h"
#include "lib/serverdata/serverglobals.h"
#include "lib/serverdata/session.h"
#include "lib/serverdata/usersessionstore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QSettings>

#include <sys/resource.h>
#include <QThread>

#include <memory>

#include <cstdio>

namespace Axl::Server {

namespace {

const char kInitializing[] = "axleon-server инициализация (v: %1) ...";
const char kMissingSection[] = "В ini-файле '%1' не найдена секция [%2].";

const char kRequestsStillRunning[] = "axleon-server: %1 request(s) still running after %2 s; their threads are left to the end of the process";
const char kRedirectNotListening[] = "axleon-server: the redirect listener does not listen: %1";

const char *const kRequiredGroups[] = {"database", "listener", "default", "sessions"};

// Requests running when the server stops get this long to finish.
constexpr int kStopGraceMs = 10000;

// The request mapper (with its authentication manager, built-in routes and
// modules) stays until the process ends; so do listeners whose requests
// did not finish in time at stop.
RequestMapper *s_requestMapper = nullptr;
QList<Http::HttpListener *> s_abandonedListeners;

ServerData s_serverData;

// Section lines of an INI file ("[name]"), for the groups that QSettings
// does not list because they hold no key.
QStringList sectionLines(const QString &iniPath)
{
    QStringList names;
    QFile file(iniPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return names;
    static const QRegularExpression section(QStringLiteral("^\\s*\\[([^\\]]*)\\]"));
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine());
        const QRegularExpressionMatch match = section.match(line);
        if (!match.hasMatch())
            continue;
        // A group "a/b" (or "a\b") lies inside the top-level group "a".
        QString name = match.captured(1).trimmed();
        name = name.section(QRegularExpression(QStringLiteral("[/\\\\]")), 0, 0);
        if (!name.isEmpty())
            names << name;
    }
    return names;
}

bool containsIgnoreCase(const QStringList &list, const QString &name)
{
    return std::any_of(list.cbegin(), list.cend(),
                       [&name](const QString &item) { return item.compare(name, Qt::CaseInsensitive) == 0; });
}

} // namespace

ServerData *serverData()
{
    return &s_serverData;
}

QString iniFilePath(const QString &programPath)
{
    return QStringLiteral("%1/%2.ini")
        .arg(QCoreApplication::applicationDirPath(), QFileInfo(programPath).baseName());
}

void initSettingsAndLogger(const QString &iniPath, QCoreApplication *application)
{
    serverData()->init(new QSettings(iniPath, QSettings::IniFormat, application));

    auto *loggingSettings = new QSettings(iniPath, QSettings::IniFormat, application);
    if (!Http::beginGroupIgnoreCase(*loggingSettings, QStringLiteral("logging"))
        || Http::valueIgnoreCase(*loggingSettings, QStringLiteral("fileName")).isNull()) {
        return;
    }
    auto *logger = new Http::FileLogger(loggingSettings, 0, application);
    setFileLogger(logger);
    Http::Logger::setVariable(QStringLiteral("version"), appVersion());
    Http::Logger::setVariable(QStringLiteral("host"), fullHostName());
    logger->installMsgHandler();
}

QStringList iniGroups(const QString &iniPath)
{
    QStringList groups = QSettings(iniPath, QSettings::IniFormat).childGroups();
    const QStringList sections = sectionLines(iniPath);
    for (const QString &name : sections) {
        if (name.compare(QLatin1String("General"), Qt::CaseInsensitive) != 0 && !containsIgnoreCase(groups, name))
            groups << name;
    }
    return groups;
}

bool checkIniSections(const QString &iniPath, QString &error)
{
    const QStringList groups = iniGroups(iniPath);
    for (const char *required : kRequiredGroups) {
        const QString name = QString::fromLatin1(required);
        if (!containsIgnoreCase(groups, name)) {
            error = QString::fromUtf8(kMissingSection).arg(iniPath, name);
            return false;
        }
    }
    return true;
}

namespace {

// A new settings object on the INI file, parented to the application and
// positioned on `group` (any capitals) when one is given.
QSettings *groupSettings(const QString &iniPath, QCoreApplication *application, const QString &group = QString())
{
    auto *settings = new QSettings(iniPath, QSettings::IniFormat, application);
    if (!group.isEmpty() && !Http::beginGroupIgnoreCase(*settings, group))
        settings->beginGroup(group);
    return settings;
}

// What the stop of the listeners needs; filled while the composition runs.
struct ListenerStop
{
    QPointer<RequestMapper> mapper;
    QList<QPointer<Http::HttpListener>> listeners;
};

// First step of the stop: no new connections, no new requests; running
// requests get a bounded time, then the connection threads are joined.
void stopListeners(ListenerStop &stop)
{
    setStopRequested();
    for (const QPointer<Http::HttpListener> &listener : qAsConst(stop.listeners)) {
        if (listener)
            listener->close();
    }
    QElapsedTimer waited;
    waited.start();
    while (stop.mapper && stop.mapper->requestsInService() > 0 && waited.elapsed() < kStopGraceMs)
        QThread::msleep(10);
    const int running = stop.mapper ? stop.mapper->requestsInService() : 0;
    if (running > 0) {
        // Joining would wait for them without end: the listeners stay (not
        // owned by anything) until the process ends.
        logWarning(QString::fromLatin1(kRequestsStillRunning).arg(running).arg(kStopGraceMs / 1000));
        for (const QPointer<Http::HttpListener> &listener : qAsConst(stop.listeners)) {
            if (listener) {
                listener->setParent(nullptr);
                s_abandonedListeners << listener.data();
            }
        }
        return;
    }
    for (const QPointer<Http::HttpListener> &listener : qAsConst(stop.listeners)) {
        if (listener == mainListener())
            setMainListener(nullptr);
        delete listener.data();
    }
    stop.listeners.clear();
}

// Every connection takes a descriptor, and so does every uploaded file: the
// soft limit (often 1024) is raised to the hard one the system allows.
void raiseDescriptorLimit()
{
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
        return;
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) == 0)
        logDebug(QStringLiteral("axleon-server: descriptor limit raised from %1 to %2")
                     .arg(qulonglong(before))
                     .arg(qulonglong(limit.rlim_max)));
}

} // namespace

bool initServer(const QString &iniPath, QCoreApplication *application, QString &error)
{
    logInfo(QString::fromUtf8(kInitializing).arg(appVersion()));
    raiseDescriptorLimit();
    if (!checkIniSections(iniPath, error))
        return false;

    // Connected before every other stop step, so the listeners stop first.
    auto stop = std::make_shared<ListenerStop>();
    QObject::connect(application, &QCoreApplication::aboutToQuit, application, [stop]() { stopListeners(*stop); });

    auto *dataBaseManager = new RestDb::DataBaseManager(groupSettings(iniPath, application), application);
    dataBaseManager->setSearchPath(QString::fromLatin1(kDbSearchPath));
    if (!dataBaseManager->init(QString::fromLatin1(kDbSchema), appVersion(), error))
        return false;

    auto *staticController =
        new Http::StaticFileControllerExt(groupSettings(iniPath, application, QStringLiteral("default")), application);
    setStaticFileController(staticController);

    auto *store = new UserSessionStore(groupSettings(iniPath, application, QStringLiteral("sessions")),
                                       dataBaseManager, application);
    setSessionStore(store);
    QObject::connect(application, &QCoreApplication::aboutToQuit, store, &UserSessionStore::aboutToQuit);

    // Lives until the process ends, like its modules.
    auto *mapper = new RequestMapper(dataBaseManager, groupSettings(iniPath, application));
    s_requestMapper = mapper;
    stop->mapper = mapper;
    if (!mapper->init(error))
        return false;

    qRegisterMetaType<Session>("Session");
    QObject::connect(store, &UserSessionStore::signalEndSession, mapper, &RequestMapper::slotEndSession,
                     Qt::QueuedConnection);

    auto *listener =
        new Http::HttpListener(groupSettings(iniPath, application, QStringLiteral("listener")), mapper, application);
    stop->listeners << listener;
    if (!listener->isListening()) {
        error = listener->startError();
        delete listener;
        return false;
    }
    setMainListener(listener);

    if (containsIgnoreCase(iniGroups(iniPath), QStringLiteral("redirect"))) {
        QSettings *redirectSettings = groupSettings(iniPath, application, QStringLiteral("redirect"));
        // A limit that is not a whole number in its range stops the start-up,
        // as the main listener's do; a port that cannot be bound only warns.
        Http::HttpListenerSettings redirectValues;
        if (!Http::HttpListenerSettings::read(*redirectSettings, redirectValues, error))
            return false;
        auto *redirectMapper = new RedirectMapper(redirectSettings, application);
        auto *redirectListener = new Http::HttpListener(redirectSettings, redirectMapper, application);
        stop->listeners << redirectListener;
        if (!redirectListener->isListening())
            logWarning(QString::fromLatin1(kRedirectNotListening).arg(redirectListener->startError()));
    }

    auto *scheduler = new DataBaseScheduler(dataBaseManager, serverData());
    auto *schedulerThread = new QThread();
    scheduler->moveToThread(schedulerThread);
    QObject::connect(schedulerThread, &QThread::started, scheduler, &DataBaseScheduler::startProcess);
    QObject::connect(store, &UserSessionStore::signalUpdateSession, scheduler, &DataBaseScheduler::slotUpdateSession,
                     Qt::QueuedConnection);
    QObject::connect(application, &QCoreApplication::aboutToQuit, schedulerThread, &QThread::quit);
    QObject::connect(schedulerThread, &QThread::finished, scheduler, &DataBaseScheduler::aboutToQuit);
    QObject::connect(schedulerThread, &QThread::finished, schedulerThread, &QObject::deleteLater);
    QObject::connect(scheduler, &DataBaseScheduler::finished, scheduler, &QObject::deleteLater);

    // The scheduler thread has ended before the application object goes:
    // wait for it here and delete what its finished thread can no longer.
    QPointer<DataBaseScheduler> schedulerGuard(scheduler);
    QPointer<QThread> threadGuard(schedulerThread);
    QObject::connect(application, &QCoreApplication::aboutToQuit, application, [schedulerGuard, threadGuard]() {
        if (!threadGuard)
            return;
        threadGuard->wait();
        delete schedulerGuard.data();
        delete threadGuard.data();
    });

    schedulerThread->start(QThread::InheritPriority);
    return true;
}

void reportStartupFailure(const QString &text)
{
    if (fileLogger()) {
        logCritical(text);
        return;
    }
    const QByteArray bytes = (text + QLatin1Char('\n')).toLocal8Bit();
    fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    fflush(stderr);
}

} // namespace Axl::Server
