/*
 * Tests the Logger base through a subclass that records every record handed to write, and
 * FileLogger through INI settings written to temporary folders. The recording cases cover template
 * rendering, the rule that drops, holds or writes a record by level and buffer, clearing held
 * records and per-thread variables, and a message raised from inside write. The file cases cover
 * setting defaults and case-insensitive keys, where the file name points, rotation and reopening
 * that happen some time after a write, falling back to standard error, and whole lines from
 * sixteen threads. StderrCapture redirects the process's standard error so cases can read what
 * went there.
 */
#include "lib/http/filelogger.h"
#include "lib/http/logger.h"
#include "lib/http/logmessage.h"

#include "common/testsupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThread>
#include <QtTest>

#include <unistd.h>

#include <atomic>
#include <memory>
#include <vector>

using namespace Axl::Http;

namespace {

// Keeps every record it is asked to write, as the letter of its type.
class RecordingLogger : public Logger
{
public:
    // Timestamps use hh:mm; bufferSize matters only once buffering is turned on.
    RecordingLogger(int minLevel, int bufferSize, const QString &format = QStringLiteral("{msg}"))
        : Logger(format, QStringLiteral("hh:mm"), minLevel, bufferSize)
    {
    }
    // One letter per record written, in the order write was called.
    QString written;
    // Each record rendered with the logger's own message and timestamp formats.
    QStringList lines;

protected:
    void write(const LogMessage &message) override
    {
        // Indexed by the QtMsgType value: debug 0, warning 1, critical 2, fatal 3, info 4.
        static const char letters[] = "DWCFI";
        written += QLatin1Char(letters[message.type()]);
        lines << message.toString(m_msgFormat, m_timestampFormat);
    }
};

// Inverse of the letters table; any other letter counts as info.
QtMsgType typeOf(QChar letter)
{
    switch (letter.toLatin1()) {
    case 'D':
        return QtDebugMsg;
    case 'W':
        return QtWarningMsg;
    case 'C':
        return QtCriticalMsg;
    case 'F':
        return QtFatalMsg;
    default:
        return QtInfoMsg;
    }
}

// Sends what this process writes to standard error into a file while it lives.
class StderrCapture
{
public:
    // stderr is flushed first so text already buffered goes to the real stream; descriptor 2 then
    // points at the temporary file while m_saved holds the original.
    StderrCapture()
    {
        m_file.open();
        fflush(stderr);
        m_saved = dup(STDERR_FILENO);
        dup2(m_file.handle(), STDERR_FILENO);
    }
    ~StderrCapture() { restore(); }
    // Restores first so everything written is flushed into the file before it is read; anything
    // written after this goes to the real standard error.
    QString text()
    {
        restore();
        QFile in(m_file.fileName());
        in.open(QIODevice::ReadOnly);
        return QString::fromLocal8Bit(in.readAll());
    }

private:
    // An m_saved of -1 means already restored, so the destructor after text() does nothing.
    void restore()
    {
        if (m_saved < 0)
            return;
        fflush(stderr);
        dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }
    QTemporaryFile m_file;
    int m_saved = -1;
};

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes the keys under a [logging] group and returns settings already inside that group; the
// callers keep them alive as long as the FileLogger built from them.
std::unique_ptr<QSettings> loggingSettings(const QString &iniPath, const QByteArray &keys)
{
    Axl::Test::writeFile(iniPath, "[logging]\n" + keys);
    auto settings = std::make_unique<QSettings>(iniPath, QSettings::IniFormat);
    settings->beginGroup(QStringLiteral("logging"));
    return settings;
}

} // namespace

class TestLogger : public QObject
{
    Q_OBJECT

private slots:
    void rendersTemplate_data();
    void rendersTemplate();
    void writesByLevelAndBuffer_data();
    void writesByLevelAndBuffer();
    void clearDropsHeldMessagesAndVariables();
    void variablesBelongToTheirThread();
    void messageRaisedWhileLoggingGoesToStderr();
    void readsSettingsWithDefaults();
    void placesFileNames_data();
    void placesFileNames();
    void rotatesOnFlushTick();
    void writesToStderrWhenFileCannotBeOpened();
    void reopensFileAfterWriteFault();
    void keepsLinesWholeAcrossThreads();
};

void TestLogger::rendersTemplate_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("expected");

    // Type words are padded to eight characters; a missing file and function render empty and a
    // missing line as 0. Placeholders inside the message text are not expanded, control characters
    // are escaped so a message cannot start a forged line, a name with no value stays as literal
    // text, and braces around a placeholder are kept. Every result ends in a newline.
    QTest::newRow("type word and message") << "{type} {msg}" << int(QtCriticalMsg) << "x" << "CRITICAL x\n";
    QTest::newRow("every word eight wide")
        << "[{type}]" << int(QtInfoMsg) << "" << "[INFO    ]\n";
    QTest::newRow("number, empty source, line 0")
        << "{typeNr}|{file}|{function}|{line}" << int(QtWarningMsg) << "" << "1|||0\n";
    QTest::newRow("placeholder in message stays")
        << "{msg} {line}" << int(QtDebugMsg) << "at {line} {type} {version}" << "at {line} {type} {version} 0\n";
    QTest::newRow("control characters escaped")
        << "{msg}" << int(QtInfoMsg) << "a\nFAKE INFO b\r\t\x01" << "a\\nFAKE INFO b\\r\\t\\x01\n";
    QTest::newRow("variable and unset variable")
        << "{version} {other}" << int(QtDebugMsg) << "" << "1.0 {other}\n";
    QTest::newRow("braces around placeholders") << "{{msg}} {" << int(QtDebugMsg) << "m" << "{m} {\n";
}

void TestLogger::rendersTemplate()
{
    QFETCH(QString, format);
    QFETCH(int, type);
    QFETCH(QString, message);
    QFETCH(QString, expected);
    // The record carries its own version variable; the yyyy timestamp format goes unused, as no
    // row has {timestamp}.
    const LogMessage record(QtMsgType(type), message, {{QStringLiteral("version"), QStringLiteral("1.0")}});
    QCOMPARE(record.toString(format, QStringLiteral("yyyy")), expected);
}

// Rows give minimum level, buffer size, buffering switch, letters logged and letters written.
// Below the minimum a record is dropped unless buffering is on with a non-zero size; then the
// newest bufferSize records are held and written, in order, just before the next record at or
// above the minimum. Info is type 4, so it always meets the minimum, and fatal is written even at
// minimum 4.
void TestLogger::writesByLevelAndBuffer_data()
{
    QTest::addColumn<int>("minLevel");
    QTest::addColumn<int>("bufferSize");
    QTest::addColumn<bool>("buffering");
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QString>("written");

    QTest::newRow("unbuffered, minimum 0: all") << 0 << 0 << false << "DWCFI" << "DWCFI";
    QTest::newRow("unbuffered, minimum 1: debug dropped") << 1 << 0 << false << "DWCI" << "WCI";
    QTest::newRow("unbuffered, minimum 4: info and fatal only") << 4 << 0 << false << "DWCFI" << "FI";
    QTest::newRow("buffer size set, buffering off: unbuffered") << 1 << 3 << false << "DDW" << "W";
    QTest::newRow("buffering on, size 0: unbuffered") << 1 << 0 << true << "DDW" << "W";
    QTest::newRow("held debugs written with warning") << 1 << 3 << true << "DDW" << "DDW";
    // Size 3 keeps only the last three of five debugs; the first two are lost.
    QTest::newRow("only the newest held are kept") << 1 << 3 << true << "DDDDDW" << "DDDW";
    QTest::newRow("info is written at once with the held") << 1 << 3 << true << "DDI" << "DDI";
    // Critical is type 2, equal to the minimum, so it releases the held debug and the warning,
    // which at type 1 was held too.
    QTest::newRow("critical at the minimum writes the held") << 2 << 3 << true << "DWC" << "DWC";
    QTest::newRow("fatal is written even above minimum") << 4 << 3 << true << "DF" << "DF";
    // Warning is type 1, below minimum 2, so all four records are held, fitting within the size of
    // 5, and none is written.
    QTest::newRow("nothing at the level: all held") << 2 << 5 << true << "DWDW" << "";
    // The warning releases the first debug; the two after it are held again and never released.
    QTest::newRow("held again after a write") << 1 << 3 << true << "DWDD" << "DW";
    QTest::newRow("minimum 0 holds nothing") << 0 << 3 << true << "D" << "D";
}

void TestLogger::writesByLevelAndBuffer()
{
    QFETCH(int, minLevel);
    QFETCH(int, bufferSize);
    QFETCH(bool, buffering);
    QFETCH(QString, sent);
    QFETCH(QString, written);

    RecordingLogger logger(minLevel, bufferSize);
    logger.setBufferingEnabled(buffering);
    // Each record's text is its own letter, so the rendered lines can be checked against the
    // letters.
    for (const QChar letter : sent)
        logger.log(typeOf(letter), QString(letter));
    QCOMPARE(logger.written, written);
    // Records keep their order and their own texts.
    QCOMPARE(logger.lines.join(QString()).remove(QLatin1Char('\n')), written);
}

void TestLogger::clearDropsHeldMessagesAndVariables()
{
    RecordingLogger logger(1, 10);
    logger.setBufferingEnabled(true);
    logger.log(QtDebugMsg, QStringLiteral("request 1 detail"));
    Logger::setVariable(QStringLiteral("user"), QStringLiteral("ivanov"));
    // clear(true, true) drops both the held debug and this thread's variables, so the later
    // warning is written alone.
    logger.clear(true, true);
    logger.log(QtWarningMsg, QStringLiteral("request 2 failed"));
    QCOMPARE(logger.written, QStringLiteral("W"));
    QVERIFY(Logger::variable(QStringLiteral("user")).isNull());

    // Only the buffer: the variables stay.
    Logger::setVariable(QStringLiteral("user"), QStringLiteral("petrov"));
    logger.log(QtDebugMsg, QStringLiteral("held"));
    logger.clear(true, false);
    logger.log(QtWarningMsg, QStringLiteral("w"));
    QCOMPARE(logger.written, QStringLiteral("WW"));
    QCOMPARE(Logger::variable(QStringLiteral("user")), QStringLiteral("petrov"));
    // Drops the variables again so later test functions, which run on this same thread, do not see
    // them.
    logger.clear(true, true);
}

// A variable set on the main thread is unknown on the worker thread, whose record keeps {version}
// as literal text.
void TestLogger::variablesBelongToTheirThread()
{
    RecordingLogger logger(0, 0, QStringLiteral("{version} {msg}"));
    Logger::setVariable(QStringLiteral("version"), QStringLiteral("1.0.0.18"));
    logger.log(QtInfoMsg, QStringLiteral("main"));
    std::unique_ptr<QThread> thread(QThread::create([&logger] { logger.log(QtInfoMsg, QStringLiteral("other")); }));
    thread->start();
    thread->wait();
    // Clears this thread's variables so later cases do not inherit version.
    logger.clear(true, true);
    QCOMPARE(logger.lines, QStringList({QStringLiteral("1.0.0.18 main\n"), QStringLiteral("{version} other\n")}));
}

void TestLogger::messageRaisedWhileLoggingGoesToStderr()
{
    class ReentrantLogger : public RecordingLogger
    {
    public:
        ReentrantLogger() : RecordingLogger(0, 0) {}

    protected:
        // Raises a warning from inside write, while the installed handler is still handling the
        // outer message.
        void write(const LogMessage &message) override
        {
            RecordingLogger::write(message);
            qWarning("raised inside the logger");
        }
    };

    // Created before the logger so it is still capturing when the logger is destroyed.
    StderrCapture capture;
    {
        ReentrantLogger logger;
        // Routes Qt messages such as qInfo into this logger and makes it the default logger.
        logger.installMsgHandler();
        QCOMPARE(Logger::defaultLogger(), &logger);
        qInfo("outer");
        // Only the outer record reached write; the inner warning did not re-enter the logger.
        QCOMPARE(logger.written, QStringLiteral("I"));
    }
    // Destroying the installed logger clears the default.
    QCOMPARE(Logger::defaultLogger(), nullptr);
    // The inner warning went to standard error instead.
    QVERIFY(capture.text().contains(QStringLiteral("raised inside the logger")));
}

void TestLogger::readsSettingsWithDefaults()
{
    QTemporaryDir dir;
    {
        // Only the file name is given, so every other value is a default.
        auto settings = loggingSettings(dir.filePath(QStringLiteral("a.ini")), "fileName=a.log\n");
        FileLogger logger(settings.get());
        QCOMPARE(logger.msgFormat(), QStringLiteral("{timestamp} {type} {msg}"));
        QCOMPARE(logger.timestampFormat(), QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
        QCOMPARE(logger.minLevel(), 0);
        QCOMPARE(logger.bufferSize(), 0);
        QCOMPARE(logger.maxSize(), qint64(0));
        QCOMPARE(logger.maxBackups(), 0);
    }
    // Keys are matched whatever their case, and 5000000000 needs more than 32 bits, so maxSize has
    // to be read as a 64-bit value.
    auto settings = loggingSettings(dir.filePath(QStringLiteral("b.ini")),
                                    "FILENAME=b.log\nmaxsize=5000000000\nmaxBackups=4\nmsgFormat={msg}\n"
                                    "timestampFormat=hh\nminLevel=2\nbufferSize=7\n");
    FileLogger logger(settings.get());
    // A relative file name is resolved against the INI file's folder.
    QCOMPARE(logger.fileName(), dir.filePath(QStringLiteral("b.log")));
    QCOMPARE(logger.maxSize(), Q_INT64_C(5000000000));
    QCOMPARE(logger.maxBackups(), 4);
    QCOMPARE(logger.msgFormat(), QStringLiteral("{msg}"));
    QCOMPARE(logger.timestampFormat(), QStringLiteral("hh"));
    QCOMPARE(logger.minLevel(), 2);
    QCOMPARE(logger.bufferSize(), 7);
}

void TestLogger::placesFileNames_data()
{
    // INIDIR and ABS are placeholders the test function swaps for temporary folders, which exist
    // only while it runs.
    QTest::addColumn<QString>("configured");
    QTest::addColumn<QString>("expected");
    const QString home = QDir::homePath();
    QTest::newRow("relative to the INI folder") << "logs/x.log" << "INIDIR/logs/x.log";
    QTest::newRow("absolute") << "ABS/x.log" << "ABS/x.log";
    // The home row names a folder that is never created, so that case cannot open its file and
    // writes nothing into the home folder.
    QTest::newRow("home folder") << "~/axleon-test-never-written/x.log" << home + "/axleon-test-never-written/x.log";
}

void TestLogger::placesFileNames()
{
    QFETCH(QString, configured);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    QTemporaryDir abs;
    configured.replace(QLatin1String("ABS"), abs.path());
    expected.replace(QLatin1String("ABS"), abs.path()).replace(QLatin1String("INIDIR"), dir.path());
    auto settings = loggingSettings(dir.filePath(QStringLiteral("s.ini")), "fileName=" + configured.toUtf8() + "\n");
    StderrCapture capture; // the home folder case cannot open its file
    FileLogger logger(settings.get());
    QCOMPARE(logger.fileName(), expected);
    // Every row announces on standard error where it logs.
    QVERIFY(capture.text().contains(QStringLiteral("Logging to ") + expected));
}

void TestLogger::rotatesOnFlushTick()
{
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("server.log"));
    // Three existing backups, so their shift on rotation can be seen.
    for (int i = 1; i <= 3; ++i)
        Axl::Test::writeFile(log + QLatin1Char('.') + QString::number(i), "backup " + QByteArray::number(i));
    auto settings = loggingSettings(dir.filePath(QStringLiteral("r.ini")),
                                    "fileName=server.log\nmaxSize=1000\nmaxBackups=3\nmsgFormat={msg}\n");
    FileLogger logger(settings.get());
    // 1100 characters plus the newline make 1101 bytes, over the 1000-byte maxSize after a single
    // record.
    const QString line(1100, QLatin1Char('x'));
    logger.log(QtInfoMsg, line);
    // The write itself does not rotate; the oversized file is still in place.
    QCOMPARE(readAll(log).size(), 1101);

    // Rotation happens later, so the test polls for up to ten seconds: the current file becomes
    // .1, .1 moves to .2, .2 to .3, and the old .3 is dropped because maxBackups is 3.
    QTRY_COMPARE_WITH_TIMEOUT(readAll(log + QStringLiteral(".1")).size(), 1101, 10000);
    QCOMPARE(readAll(log + QStringLiteral(".2")), QByteArray("backup 1"));
    QCOMPARE(readAll(log + QStringLiteral(".3")), QByteArray("backup 2"));
    QVERIFY(!QFile::exists(log + QStringLiteral(".4")));
    logger.log(QtInfoMsg, QStringLiteral("after"));
    // The next record starts a fresh file.
    QCOMPARE(readAll(log), QByteArray("after\n"));
}

void TestLogger::writesToStderrWhenFileCannotBeOpened()
{
    QTemporaryDir dir;
    // The folder does not exist, so the file cannot be opened.
    auto settings = loggingSettings(dir.filePath(QStringLiteral("u.ini")),
                                    "fileName=missing-folder/u.log\nmsgFormat={type}:{msg}\n");
    StderrCapture capture;
    {
        FileLogger logger(settings.get());
        logger.log(QtWarningMsg, QStringLiteral("one"));
        logger.log(QtInfoMsg, QStringLiteral("two"));
    }
    const QString text = capture.text();
    QVERIFY2(text.contains(QStringLiteral("Cannot open log file ")), qPrintable(text));
    // Records that fall back to standard error still use the format, with the type word padded to
    // eight.
    QVERIFY2(text.contains(QStringLiteral("WARNING :one\nINFO    :two\n")), qPrintable(text));
}

void TestLogger::reopensFileAfterWriteFault()
{
    // /dev/full can be opened, but every write to it fails with no space left.
    if (!QFile::exists(QStringLiteral("/dev/full")))
        QSKIP("no /dev/full to make writes fail");
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("f.log"));
    // The log path is a link to /dev/full, so the logger's first write fails.
    QVERIFY(QFile::link(QStringLiteral("/dev/full"), log));
    auto settings = loggingSettings(dir.filePath(QStringLiteral("f.ini")), "fileName=f.log\nmsgFormat={msg}\n");
    StderrCapture capture;
    FileLogger logger(settings.get());
    // This record fails and is reported on standard error along with its text.
    logger.log(QtInfoMsg, QStringLiteral("lost to the full disk"));

    // The disk has room again.
    QVERIFY(QFile::remove(log));
    // With the link removed, the logger creates a regular file in its place on its own, so the
    // test waits for it to appear.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(log), 10000);
    logger.log(QtInfoMsg, QStringLiteral("written again"));
    QCOMPARE(readAll(log), QByteArray("written again\n"));

    const QString text = capture.text();
    QVERIFY2(text.contains(QStringLiteral("Cannot write to log file ") + log), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("lost to the full disk\n")), qPrintable(text));
}

void TestLogger::keepsLinesWholeAcrossThreads()
{
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("t.log"));
    auto settings = loggingSettings(dir.filePath(QStringLiteral("t.ini")),
                                    "fileName=t.log\nmsgFormat={thread} {type} {msg} {worker}\n");
    // Sixteen threads each log 400 messages through one logger, each with its own worker variable.
    constexpr int kThreads = 16;
    constexpr int kMessages = 400;
    {
        FileLogger logger(settings.get());
        std::vector<std::unique_ptr<QThread>> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back(QThread::create([&logger, t] {
                Logger::setVariable(QStringLiteral("worker"), QString::number(t));
                for (int i = 0; i < kMessages; ++i)
                    logger.log(i % 2 ? QtWarningMsg : QtDebugMsg,
                               QStringLiteral("message %1 of worker %2 %3").arg(i).arg(t).arg(QString(40, QLatin1Char('y'))));
            }));
            threads.back()->start();
        }
        // The logger is destroyed only after every thread has ended, and before the file is read.
        for (auto &thread : threads)
            thread->wait();
    }
    // Splitting on the final newline leaves one empty element, hence the extra one.
    const QList<QByteArray> lines = readAll(log).split('\n');
    QCOMPARE(lines.size(), kThreads * kMessages + 1);
    QVERIFY(lines.last().isEmpty());
    // Every line must be whole: a hex thread id, a padded type, the message, and a worker number
    // from the thread's variable that matches the message.
    const QRegularExpression shape(QStringLiteral("^0x[0-9a-f]+ (DEBUG   |WARNING ) message (\\d+) of worker (\\d+) y{40} (\\d+)$"));
    QVector<int> next(kThreads, 0);
    for (int i = 0; i < lines.size() - 1; ++i) {
        const auto match = shape.match(QString::fromLatin1(lines.at(i)));
        QVERIFY2(match.hasMatch(), lines.at(i).constData());
        const int worker = match.captured(3).toInt();
        QCOMPARE(match.captured(4).toInt(), worker);
        // Each worker's messages appear in the order it sent them.
        QCOMPARE(match.captured(2).toInt(), next[worker]++);
    }
}

QTEST_GUILESS_MAIN(TestLogger)
#include "tst_logger.moc"
