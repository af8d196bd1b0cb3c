/*
 * Runs the built server program as a child process and checks its command-line answers, installing
 * and removing a systemd unit, finding its INI file, checking INI groups, stopping on signals and
 * refusing a second service instance. ServerFolder holds a copy of the binary, writes an INI file
 * with a scratch database and a free port, and starts processes whose run and systemd directories
 * point into that folder. finish waits for a process and collects its exit code and output. Tests
 * that run the server poll the log file for kReady before sending a signal. iniGroups is also
 * called directly.
 */
#include "common/testsupport.h"
#include "server/servercomposition.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>

namespace {

// AXL_BINARY_DIR is a string literal joined at compile time with the relative path of the built
// binary.
const QString kServer = QStringLiteral(AXL_BINARY_DIR "/bin/axleon-server");
// Tests poll the server's log file for this text to know the server has finished starting.
const QByteArray kReady = QByteArrayLiteral("готов к работе");

// A folder with a copy of the server program (under `programName`) and,
// when written, its INI file; every process started from it keeps its lock
// file and systemd unit inside the folder.
class ServerFolder
{
public:
    // m_dir is declared before m_program, so it is constructed first and its path is ready here.
    // The copy takes the original's permissions so it stays executable.
    explicit ServerFolder(const QString &programName = QStringLiteral("axleon-server"))
        : m_program(m_dir.filePath(programName))
    {
        QFile::copy(kServer, m_program);
        QFile::setPermissions(m_program, QFile::permissions(kServer));
    }

    // An empty name gives the folder itself.
    QString path(const QString &name = QString()) const { return name.isEmpty() ? m_dir.path() : m_dir.filePath(name); }
    QString program() const { return m_program; }
    QString iniPath() const { return path(QStringLiteral("axleon-server.ini")); }
    QByteArray log() const
    {
        QFile file(path(QStringLiteral("server.log")));
        // A missing log file reads as empty, so polling before the server has written anything
        // just fails to find kReady.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // An INI file on a scratch database and a free port; `database`,
    // `listener`, `default` and `sessions` are renamed by `groupNames`, a
    // group named empty is left out.
    bool writeIni(const QStringList &groupNames = {QStringLiteral("database"), QStringLiteral("listener"),
                                                   QStringLiteral("default"), QStringLiteral("sessions")},
                  bool fileLogging = true)
    {
        // The scratch database is created on the first call and reused afterwards, so a second
        // writeIni keeps the database but takes a new free port.
        if (!m_db) {
            m_db = std::make_unique<Axl::Test::ScratchDatabase>(QStringLiteral("entry"));
            if (!m_db->isValid())
                return false;
        }
        QString text;
        // The bodies follow the default group order, and groupNames.at(i) picks bodies.at(i). For
        // example {"database", "", "", ""} writes only the database group, and at most four names
        // may be passed.
        const QStringList bodies = {
            // The test cluster trusts loopback connections, but the server
            // wants a password set.
            m_db->iniGroup().section(QLatin1Char('\n'), 1).replace(QStringLiteral("PASSWORD=\n"),
                                                                 QStringLiteral("PASSWORD=unused\n")),
            QStringLiteral("host=127.0.0.1\nport=%1\n").arg(Axl::Test::freeTcpPort()),
            QStringLiteral("path=%1\n").arg(path(QStringLiteral("www"))),
            QString(), // a group without keys counts as present
        };
        for (int i = 0; i < groupNames.size(); ++i) {
            if (!groupNames.at(i).isEmpty())
                text += QStringLiteral("[%1]\n%2").arg(groupNames.at(i), bodies.at(i));
        }
        if (fileLogging)
            text += QStringLiteral("[logging]\nfileName=server.log\nminLevel=0\n");
        return Axl::Test::writeFile(iniPath(), text.toUtf8());
    }

    // Waits only for the process to start, not for the server to be ready.
    std::unique_ptr<QProcess> start(const QStringList &args) const
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("AXLEON_RUN_DIR"), path());
        env.insert(QStringLiteral("AXLEON_SYSTEMD_DIR"), path());
        process->setProcessEnvironment(env);
        process->setWorkingDirectory(path());
        process->start(m_program, args);
        process->waitForStarted();
        return process;
    }

private:
    QTemporaryDir m_dir;
    QString m_program;
    std::unique_ptr<Axl::Test::ScratchDatabase> m_db;
};

struct Result
{
    // -1000 marks a process that was killed after the timeout, and -2000 one that crashed, so
    // neither can equal an expected exit code.
    int exitCode = -1000;
    QString out;
    QString err;
};

Result finish(QProcess &process)
{
    Result result;
    // After 60 seconds the process is killed and the default Result is returned, with its empty
    // output.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2000;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

} // namespace

class TestServerEntry : public QObject
{
    Q_OBJECT

private slots:
    void answersCommandLine_data();
    void answersCommandLine();
    void installsAndUninstallsUnit();
    void reportsMissingIniByBaseName();
    void listsIniGroups_data();
    void listsIniGroups();
    void checksIniGroups_data();
    void checksIniGroups();
    void stopsOnSignal_data();
    void stopsOnSignal();
    void refusesSecondServiceInstance();
};

void TestServerEntry::answersCommandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    // The expected out and err are matched as substrings, so an empty expectation accepts any
    // text.
    QTest::newRow("-v") << QStringList{"-v"} << 0 << "axleon-server 1.0.0.18\n" << "";
    QTest::newRow("version, later -run ignored") << QStringList{"-version", "-run"} << 0 << "axleon-server 1.0.0.18\n" << "";
    QTest::newRow("-h") << QStringList{"-h"} << 0 << "Usage: axleon-server" << "";
    // Options are matched case-sensitively and need the leading dash; an unknown option exits with
    // 2.
    QTest::newRow("-RUN is not console mode") << QStringList{"-RUN"} << 2 << "" << "Unknown option '-RUN'.";
    QTest::newRow("run is not console mode") << QStringList{"run"} << 2 << "" << "Unknown option 'run'.";
    QTest::newRow("-pause") << QStringList{"-pause"} << 1 << "" << "does not support pause";
    QTest::newRow("-r") << QStringList{"-r"} << 1 << "" << "does not support resume";
    QTest::newRow("-command") << QStringList{"-command", "5"} << 1 << "" << "does not support command";
    QTest::newRow("install with password refused")
        << QStringList{"-install", "root", "secret"} << 1 << "" << "A password is not accepted";
    QTest::newRow("install for unknown account")
        << QStringList{"-i", "no such\nuser"} << 1 << "" << "There is no account 'no such\nuser'";
    QTest::newRow("uninstall when not installed") << QStringList{"-u"} << 1 << "" << "is not installed";
    QTest::newRow("terminate without instance") << QStringList{"-t"} << 1 << "" << "is not running";
}

void TestServerEntry::answersCommandLine()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    ServerFolder folder;
    auto process = folder.start(args);
    const Result result = finish(*process);
    QCOMPARE(result.exitCode, exitCode);
    QVERIFY2(result.out.contains(out), qPrintable(result.out));
    QVERIFY2(result.err.contains(err), qPrintable(result.err));
    // No row may start the server or leave a unit file behind.
    QVERIFY(!result.out.contains(QLatin1String("Starting server")));
    QVERIFY(!QFile::exists(folder.path(QStringLiteral("axleon-server.service"))));
}

void TestServerEntry::installsAndUninstallsUnit()
{
    ServerFolder folder;
    const QString unitPath = folder.path(QStringLiteral("axleon-server.service"));
    // With AXLEON_SYSTEMD_DIR pointing at the folder, the unit file is written inside it.
    Result result = finish(*folder.start({QStringLiteral("-install"), QStringLiteral("root")}));
    QCOMPARE(result.exitCode, 0);
    QFile unit(unitPath);
    QVERIFY(unit.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(unit.readAll());
    // ExecStart holds the quoted canonical path of the copied program.
    QVERIFY2(text.contains(QStringLiteral("ExecStart=\"%1\"\n").arg(QFileInfo(folder.program()).canonicalFilePath())),
             qPrintable(text));
    QVERIFY(text.contains(QLatin1String("Type=simple\n")));
    QVERIFY(text.contains(QLatin1String("User=root\n")));
    QVERIFY(text.contains(QStringLiteral("Description=Сервер приложений. Сервер приложений и WEB сервер\n")));

    result = finish(*folder.start({QStringLiteral("-uninstall")}));
    QCOMPARE(result.exitCode, 0);
    QVERIFY(!QFile::exists(unitPath));
}

void TestServerEntry::reportsMissingIniByBaseName()
{
    // The base name ends at the first dot, so this program reads
    // axleon-server.ini as well.
    ServerFolder folder(QStringLiteral("axleon-server.test"));
    // The program is named axleon-server.test, yet the expected message names axleon-server.ini.
    const QString expected = QStringLiteral("Не найден файл настроек сервера '%1'.").arg(folder.iniPath());
    // Both -run and no arguments must exit with 255 and report the missing file on stdout.
    for (const QStringList &args : {QStringList{QStringLiteral("-run")}, QStringList{}}) {
        const Result result = finish(*folder.start(args));
        QCOMPARE(result.exitCode, 255);
        QVERIFY2(result.out.contains(expected), qPrintable(result.out));
    }

    // The rest needs a database: once the INI file exists, the same program must come up and then
    // exit with 0 on SIGTERM.
    AXL_REQUIRE_DATABASE();
    QVERIFY(folder.writeIni());
    auto process = folder.start({QStringLiteral("-run")});
    QTRY_VERIFY_WITH_TIMEOUT(folder.log().contains(kReady), 60000);
    ::kill(pid_t(process->processId()), SIGTERM);
    QCOMPARE(finish(*process).exitCode, 0);
}

void TestServerEntry::listsIniGroups_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QStringList>("groups");
    QTest::newRow("group without keys") << QByteArray("[listener]\nport=1\n[redirect]\n") << QStringList{"listener", "redirect"};
    QTest::newRow("only empty groups, any spacing")
        << QByteArray("  [Redirect]  \n; [commented]\n[sessions]\n") << QStringList{"Redirect", "sessions"};
    // Only the part before the slash counts as the group's name.
    QTest::newRow("nested group counts as its top group") << QByteArray("[map/tiles]\n") << QStringList{"map"};
    // The General group, which holds top-level keys, is not listed.
    QTest::newRow("General holds top-level keys") << QByteArray("[General]\nx=1\n[default]\n") << QStringList{"default"};
    // Groups differing only in capitals are listed once, under the first spelling.
    QTest::newRow("no duplicate by capitals") << QByteArray("[database]\nPORT=1\n[DATABASE]\n") << QStringList{"database"};
}

void TestServerEntry::listsIniGroups()
{
    QFETCH(QByteArray, ini);
    QFETCH(QStringList, groups);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("groups.ini"));
    QVERIFY(Axl::Test::writeFile(path, ini));
    QStringList actual = Axl::Server::iniGroups(path);
    // Both lists are sorted the same way, so the order in which iniGroups returns names does not
    // matter.
    actual.sort(Qt::CaseInsensitive);
    groups.sort(Qt::CaseInsensitive);
    QCOMPARE(actual, groups);
}

void TestServerEntry::checksIniGroups_data()
{
    QTest::addColumn<QStringList>("groups");
    QTest::addColumn<bool>("fileLogging");
    QTest::addColumn<QString>("missing");

    // Required groups are found whatever their capitals.
    QTest::newRow("other capitals") << QStringList{"Database", "LISTENER", "Default", "sessionS"} << true << "";
    QTest::newRow("sessions missing, to the log")
        << QStringList{"database", "listener", "default", ""} << true << "sessions";
    // Listener, default and sessions are all missing, but only the first missing one is named; the
    // count check below enforces one message.
    QTest::newRow("only the first missing named, to stderr")
        << QStringList{"database", "", "", ""} << false << "listener";
}

void TestServerEntry::checksIniGroups()
{
    QFETCH(QStringList, groups);
    QFETCH(bool, fileLogging);
    QFETCH(QString, missing);
    AXL_REQUIRE_DATABASE();
    ServerFolder folder;
    QVERIFY(folder.writeIni(groups, fileLogging));
    auto process = folder.start({QStringLiteral("-run")});

    // With nothing missing, the server must become ready and exit with 0 on SIGINT.
    if (missing.isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT(folder.log().contains(kReady), 60000);
        ::kill(pid_t(process->processId()), SIGINT);
        QCOMPARE(finish(*process).exitCode, 0);
        return;
    }
    const Result result = finish(*process);
    QCOMPARE(result.exitCode, 255);
    const QString expected = QStringLiteral("В ini-файле '%1' не найдена секция [%2].").arg(folder.iniPath(), missing);
    // With file logging on, the report goes to the log file; otherwise it goes to stderr.
    const QString report = fileLogging ? QString::fromUtf8(folder.log()) : result.err;
    QVERIFY2(report.contains(expected), qPrintable(report));
    QCOMPARE(report.count(QStringLiteral("не найдена секция")), 1);
    if (fileLogging)
        QVERIFY(report.contains(QStringLiteral("CRITICAL ") + expected));
}

void TestServerEntry::stopsOnSignal_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QString>("logged");
    // Each signal is logged with its own DEBUG line.
    QTest::newRow("SIGINT") << int(SIGINT) << "DEBUG    Ctrl-C event...";
    QTest::newRow("SIGHUP") << int(SIGHUP) << "DEBUG    Ctrl-Close event...";
    QTest::newRow("SIGTERM") << int(SIGTERM) << "DEBUG    Ctrl-Shutdown event...";
}

void TestServerEntry::stopsOnSignal()
{
    QFETCH(int, signalNumber);
    QFETCH(QString, logged);
    AXL_REQUIRE_DATABASE();
    ServerFolder folder;
    QVERIFY(folder.writeIni());
    auto process = folder.start({QStringLiteral("-run")});
    QTRY_VERIFY_WITH_TIMEOUT(folder.log().contains(kReady), 60000);
    ::kill(pid_t(process->processId()), signalNumber);
    const Result result = finish(*process);
    QCOMPARE(result.exitCode, 0);
    // stdout must hold exactly these two lines.
    QCOMPARE(result.out, QStringLiteral("Starting server ...\nStopping server ...\n"));
    const QString log = QString::fromUtf8(folder.log());
    QVERIFY2(log.contains(logged), qPrintable(log));
    QVERIFY(log.contains(QStringLiteral("INFO     Завершение работы...")));
}

void TestServerEntry::refusesSecondServiceInstance()
{
    AXL_REQUIRE_DATABASE();
    ServerFolder folder;
    QVERIFY(folder.writeIni());
    // Started with no arguments, which is the mode that takes the instance lock.
    auto first = folder.start({});
    QTRY_VERIFY_WITH_TIMEOUT(folder.log().contains(kReady), 60000);

    // A second locked start with -exec must exit with 255 and log the CRITICAL line.
    const Result second = finish(*folder.start({QStringLiteral("-exec")}));
    QCOMPARE(second.exitCode, 255);
    QVERIFY(folder.log().contains("CRITICAL The program 'axleon-server' is already running."));

    // The console mode takes no lock: it runs beside the service.
    QVERIFY(folder.writeIni()); // a port of its own
    auto console = folder.start({QStringLiteral("-run")});
    // Two ready lines are expected, one from the first instance and one from the console instance.
    QTRY_COMPARE_WITH_TIMEOUT(folder.log().count(kReady), 2, 60000);
    ::kill(pid_t(console->processId()), SIGINT);
    QCOMPARE(finish(*console).exitCode, 0);

    // -terminate stops the first instance, which must then exit with 0 without having printed the
    // console start line.
    const Result terminate = finish(*folder.start({QStringLiteral("-terminate")}));
    QCOMPARE(terminate.exitCode, 0);
    const Result firstResult = finish(*first);
    QCOMPARE(firstResult.exitCode, 0);
    QVERIFY(!firstResult.out.contains(QLatin1String("Starting server")));
    QVERIFY(folder.log().contains("DEBUG    Stop axleon-server"));
}

QTEST_GUILESS_MAIN(TestServerEntry)
#include "tst_serverentry.moc"
