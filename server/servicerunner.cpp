/*
 * Command-line front of the service. exec() reads the first argument and dispatches to run,
 * install, uninstall, terminate, version or help, and answers pause, resume and command as
 * unsupported. runService creates the application and routes SIGTERM, SIGINT and SIGHUP to stop().
 * It queues start() to run inside the event loop, then runs the loop and deletes the application.
 * install writes a systemd unit into unitDirectory(), and uninstall disables the service and
 * removes it. terminate finds the running instance through its lock file and sends it SIGTERM.
 */
#include "server/servicerunner.h"

#include "server/consolecontrol.h"
#include "server/coreapplication.h"
#include "lib/serverdata/serverglobals.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

namespace Axl::Server {

namespace {

// The pause, resume and command options are recognised by exec but are not listed here.
const char kUsage[] =
    "Usage: %1 [option]\n"
    "  (none), -e, -exec          run the service in the foreground\n"
    "  -run                       run as a console program\n"
    "  -i, -install [account]     install the systemd unit, run as account\n"
    "  -u, -uninstall             remove the systemd unit\n"
    "  -t, -terminate             stop the running service\n"
    "  -v, -version               print the version\n"
    "  -h, -help                  print this help\n";
const char kVersion[] = "%1 %2\n";
const char kUnknownOption[] = "Unknown option '%1'.\n";
const char kUnsupported[] = "The service %1 does not support %2.\n";
const char kPasswordRefused[] =
    "A password is not accepted: the service runs under a system account without one.\n";
const char kBadAccount[] = "There is no account '%1' on this system.\n";
const char kBadProgramPath[] = "The program path '%1' cannot be written into a unit file.\n";
const char kInstalled[] = "The service %1 is installed as %2.\nStart it with: systemctl enable --now %1\n";
const char kInstallFailed[] = "The service %1 could not be installed: %2\n";
const char kUninstalled[] = "The service %1 is uninstalled.\n";
const char kNotInstalled[] = "The service %1 is not installed.\n";
const char kUninstallFailed[] = "The service %1 could not be uninstalled: %2\n";
const char kNotRunning[] = "The service %1 is not running.\n";
const char kCannotStop[] = "The service %1 cannot be stopped.\n";
const char kTerminated[] = "The service %1 (process %2) was asked to stop.\n";
const char kTerminateFailed[] = "The service %1 could not be stopped: %2\n";
const char kSignalSetupFailed[] = "Signal handling could not be set up: %1\n";

void printTo(FILE *out, const QString &text)
{
    // Encoded in the locale's encoding and flushed immediately.
    const QByteArray bytes = text.toLocal8Bit();
    fwrite(bytes.constData(), 1, size_t(bytes.size()), out);
    fflush(out);
}

bool isOption(const QString &arg, const char *shortForm, const char *longForm)
{
    // Case-insensitive, so "-EXEC" is accepted like "-exec".
    return arg.compare(QLatin1String(shortForm), Qt::CaseInsensitive) == 0
           || arg.compare(QLatin1String(longForm), Qt::CaseInsensitive) == 0;
}

// systemd's quoting of one word of ExecStart.
QString quoteUnitWord(const QString &word)
{
    QString quoted = word;
    // Backslashes are doubled first so the escapes added for quotes are not doubled again. For
    // example, /opt/a b%/x becomes "/opt/a b%%/x".
    quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    quoted.replace(QLatin1Char('"'), QLatin1String("\\\""));
    quoted.replace(QLatin1Char('%'), QLatin1String("%%"));
    quoted.replace(QLatin1Char('$'), QLatin1String("$$"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

void systemctl(const QStringList &args)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("systemctl"));
    // Skipped when systemctl is not found or the unit directory is redirected by the environment
    // variable. The exit code is ignored.
    if (program.isEmpty() || !qEnvironmentVariableIsEmpty("AXLEON_SYSTEMD_DIR"))
        return;
    QProcess::execute(program, args);
}

} // namespace

ServiceRunner::ServiceRunner(int argc, char **argv, const QString &name)
    : m_argc(argc)
    , m_argv(argv)
    , m_name(name)
{
}

ServiceRunner::~ServiceRunner() = default;

QString ServiceRunner::unitDirectory()
{
    const QString dir = qEnvironmentVariable("AXLEON_SYSTEMD_DIR");
    // An empty or unset variable falls back to the default directory.
    return dir.isEmpty() ? QStringLiteral("/etc/systemd/system") : dir;
}

QString ServiceRunner::unitPath() const
{
    return QDir(unitDirectory()).filePath(m_name + QStringLiteral(".service"));
}

int ServiceRunner::exec()
{
    QStringList args;
    // Only the first argument chooses the action; the ones after it go to install alone.
    for (int i = 1; i < m_argc; ++i)
        args << QString::fromLocal8Bit(m_argv[i]);
    if (args.isEmpty())
        return runService();

    const QString option = args.takeFirst();
    if (isOption(option, "-e", "-exec"))
        return runService();
    if (isOption(option, "-i", "-install"))
        return install(args);
    if (isOption(option, "-u", "-uninstall"))
        return uninstall();
    if (isOption(option, "-t", "-terminate"))
        return terminate();
    if (isOption(option, "-p", "-pause"))
        return unsupported(QStringLiteral("pause"));
    if (isOption(option, "-r", "-resume"))
        return unsupported(QStringLiteral("resume"));
    if (isOption(option, "-c", "-command"))
        return unsupported(QStringLiteral("command"));
    if (isOption(option, "-v", "-version")) {
        printTo(stdout, QString::fromLatin1(kVersion).arg(m_name, appVersion()));
        return 0;
    }
    if (isOption(option, "-h", "-help")) {
        printUsage(stdout);
        return 0;
    }
    printTo(stderr, QString::fromLatin1(kUnknownOption).arg(option));
    printUsage(stderr);
    // Exit code 2 is used for an unknown option, after the usage is printed to stderr.
    return 2;
}

void ServiceRunner::printUsage(FILE *out) const
{
    printTo(out, QString::fromLatin1(kUsage).arg(m_name));
}

int ServiceRunner::runService()
{
    createApplication(m_argc, m_argv);
    QCoreApplication *app = application();

    // systemd stops the service with SIGTERM; Ctrl-C and a closed terminal
    // stop a service run by hand the same way.
    auto *stopSignals = new SignalPipe(app);
    QString error;
    // A failed installation is only reported, and the service still runs without these signals.
    const bool handled = stopSignals->install({SIGTERM, SIGINT, SIGHUP}, [this](int number) {
        consoleCtrlHandler(number);
        stop();
    }, error);
    if (!handled)
        printTo(stderr, QString::fromLatin1(kSignalSetupFailed).arg(error));

    // A zero timeout runs start() once executeApplication has entered the event loop.
    QTimer::singleShot(0, app, [this] { start(); });
    const int result = executeApplication();
    deleteApplication();
    return result;
}

int ServiceRunner::install(const QStringList &args)
{
    // The optional account is the first argument; a second argument is taken as a password and
    // refused.
    const QString account = args.value(0);
    if (args.size() > 1) {
        printTo(stderr, QString::fromLatin1(kPasswordRefused));
        return 1;
    }
    static const QRegularExpression accountName(QStringLiteral("^[A-Za-z_][A-Za-z0-9_.-]{0,31}$"));
    // The account must match the pattern, which allows 1 to 32 characters such as "www-data", and
    // must exist on this system.
    if (!account.isEmpty()
        && (!accountName.match(account).hasMatch() || !::getpwnam(account.toLocal8Bit().constData()))) {
        printTo(stderr, QString::fromLatin1(kBadAccount).arg(account));
        return 1;
    }
    const QString program = QFileInfo(QString::fromLocal8Bit(m_argv[0])).absoluteFilePath();
    // The canonical path resolves links but is empty for a file that does not exist; the absolute
    // path is used then.
    const QString programPath = QFileInfo(program).canonicalFilePath().isEmpty()
                                    ? program
                                    : QFileInfo(program).canonicalFilePath();
    // A line break would split the ExecStart line of the unit.
    if (programPath.contains(QLatin1Char('\n')) || programPath.contains(QLatin1Char('\r'))) {
        printTo(stderr, QString::fromLatin1(kBadProgramPath).arg(programPath));
        return 1;
    }

    QString unit;
    unit += QStringLiteral("[Unit]\nDescription=%1\nAfter=network-online.target postgresql.service\n"
                           "Wants=network-online.target\n\n")
                .arg(m_description.isEmpty() ? m_name : m_description);
    unit += QStringLiteral("[Service]\nType=simple\nExecStart=%1\n").arg(quoteUnitWord(programPath));
    unit += QStringLiteral("WorkingDirectory=%1\n").arg(quoteUnitWord(QFileInfo(programPath).absolutePath()));
    // Without an account, no User line is written.
    if (!account.isEmpty())
        unit += QStringLiteral("User=%1\n").arg(account);
    // One descriptor per connection and per uploaded file.
    unit += QStringLiteral("LimitNOFILE=65536\n");
    unit += QStringLiteral("KillSignal=SIGTERM\nRestart=on-failure\n\n[Install]\nWantedBy=multi-user.target\n");

    // QSaveFile writes to a temporary file and replaces the unit only on commit, so a failure
    // leaves any existing unit as it was.
    QSaveFile file(unitPath());
    if (!file.open(QIODevice::WriteOnly) || file.write(unit.toUtf8()) < 0 || !file.commit()) {
        printTo(stderr, QString::fromLatin1(kInstallFailed).arg(m_name, file.errorString()));
        return 1;
    }
    // Owner read-write, group and others read-only.
    QFile::setPermissions(unitPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                          | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    systemctl({QStringLiteral("daemon-reload")});
    printTo(stdout, QString::fromLatin1(kInstalled).arg(m_name, unitPath()));
    return 0;
}

int ServiceRunner::uninstall()
{
    const QString path = unitPath();
    // A missing unit returns 1 before systemctl is called.
    if (!QFile::exists(path)) {
        printTo(stderr, QString::fromLatin1(kNotInstalled).arg(m_name));
        return 1;
    }
    // Disabled and stopped before the file goes; the daemon is reloaded only after a successful
    // removal.
    systemctl({QStringLiteral("disable"), QStringLiteral("--now"), m_name});
    QFile file(path);
    if (!file.remove()) {
        printTo(stderr, QString::fromLatin1(kUninstallFailed).arg(m_name, file.errorString()));
        return 1;
    }
    systemctl({QStringLiteral("daemon-reload")});
    printTo(stdout, QString::fromLatin1(kUninstalled).arg(m_name));
    return 0;
}

int ServiceRunner::terminate()
{
    if (m_flags.testFlag(CannotBeStopped)) {
        printTo(stderr, QString::fromLatin1(kCannotStop).arg(m_name));
        return 1;
    }
    // The lock file named by the lock identifier; failing to open it counts as not running.
    const QByteArray path = QFile::encodeName(CoreApplication::lockFilePath(m_lockIdentifier));
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        printTo(stderr, QString::fromLatin1(kNotRunning).arg(m_name));
        return 1;
    }
    // A lock we can take is held by nobody: no instance runs.
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
        ::close(fd);
        printTo(stderr, QString::fromLatin1(kNotRunning).arg(m_name));
        return 1;
    }
    char buffer[32] = {};
    // Reads at most 31 bytes from the start, leaving the buffer zero-terminated.
    const ssize_t n = ::pread(fd, buffer, sizeof(buffer) - 1, 0);
    ::close(fd);
    bool ok = false;
    const qint64 pid = n > 0 ? QByteArray(buffer, int(n)).trimmed().toLongLong(&ok) : 0;
    // A process id of 0 or 1 is refused, since kill would then signal the process group or init.
    if (!ok || pid <= 1) {
        printTo(stderr, QString::fromLatin1(kTerminateFailed).arg(m_name, QStringLiteral("no process id")));
        return 1;
    }
    if (::kill(pid_t(pid), SIGTERM) != 0) {
        printTo(stderr, QString::fromLatin1(kTerminateFailed).arg(m_name, QString::fromLocal8Bit(strerror(errno))));
        return 1;
    }
    // The second argument fills the process id into the remaining placeholder.
    printTo(stdout, QString::fromLatin1(kTerminated).arg(m_name).arg(pid));
    return 0;
}

int ServiceRunner::unsupported(const QString &operation)
{
    printTo(stderr, QString::fromLatin1(kUnsupported).arg(m_name, operation));
    return 1;
}

} // namespace Axl::Server
