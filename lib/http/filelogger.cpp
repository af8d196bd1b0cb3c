/*
 * Writes log messages to a file whose name, size limit, backup count and formats come from a
 * settings group. refreshSettings() re-reads them on an optional timer and reopens the file only
 * when its resolved name changes. write() appends each formatted message and hands it to the base
 * Logger when there is no file or the write fails. A once-a-second flushTick() flushes the file,
 * reopens it after a failed write and rotates it past maxSize. refreshSettings(), flushTick() and
 * the getters read and change the shared file pointer and fields under Lock.
 */
#include "lib/http/filelogger.h"

#include "lib/http/settingsgroup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace Axl::Http {

namespace {

const char kLoggingTo[] = "Logging to %1\n";
const char kNameEmpty[] = "Name of logFile is empty\n";
const char kCannotOpen[] = "Cannot open log file %1: %2\n";
const char kCannotWrite[] = "Cannot write to log file %1: %2\n";

constexpr int kFlushIntervalMs = 1000;

FileLogger::DestroyHook s_destroyHook = nullptr;

} // namespace

// The formats passed to Logger here are replaced by refreshSettings() at the end of the
// constructor.
FileLogger::FileLogger(QSettings *settings, int refreshInterval, QObject *parent)
    : Logger(QStringLiteral("{timestamp} {type} {msg}"), QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"), 0, 0,
             parent)
    , m_settings(settings)
{
    connect(&m_refreshTimer, &QTimer::timeout, this, &FileLogger::refreshSettings);
    connect(&m_flushTimer, &QTimer::timeout, this, &FileLogger::flushTick);
    if (refreshInterval > 0)
        m_refreshTimer.start(refreshInterval);
    m_flushTimer.start(kFlushIntervalMs);
    // Runs after the timers are connected. A nonempty name differs from the initially empty
    // m_fileName, so it opens the first file; an empty name leaves no file and prints nothing.
    refreshSettings();
}

FileLogger::~FileLogger()
{
    // The hook runs before any teardown, while the logger is still whole.
    if (s_destroyHook)
        s_destroyHook(this);
    uninstall();
    m_refreshTimer.stop();
    m_flushTimer.stop();
    Lock locker;
    close();
}

void FileLogger::setDestroyHook(DestroyHook hook)
{
    s_destroyHook = hook;
}

QString FileLogger::fileName() const
{
    Lock locker;
    return m_fileName;
}

qint64 FileLogger::maxSize() const
{
    Lock locker;
    return m_maxSize;
}

int FileLogger::maxBackups() const
{
    Lock locker;
    return m_maxBackups;
}

void FileLogger::refreshSettings()
{
    Lock locker;
    const QString oldName = m_fileName;
    m_settings->sync();

    QString name = valueIgnoreCase(*m_settings, QStringLiteral("fileName")).toString();
    if (name.startsWith(QLatin1Char('~')))
        name.replace(QLatin1Char('~'), QDir::homePath());
    // A relative name is resolved against the settings file's folder: "log/a.log" with settings at
    // /etc/x/x.ini gives /etc/x/log/a.log.
    if (!name.isEmpty() && QFileInfo(name).isRelative())
        name = QFileInfo(m_settings->fileName()).absoluteDir().filePath(name);
    m_fileName = name;

    m_maxSize = valueIgnoreCase(*m_settings, QStringLiteral("maxSize"), 0).toLongLong();
    m_maxBackups = valueIgnoreCase(*m_settings, QStringLiteral("maxBackups"), 0).toInt();
    m_msgFormat = valueIgnoreCase(*m_settings, QStringLiteral("msgFormat"),
                                  QStringLiteral("{timestamp} {type} {msg}")).toString();
    m_timestampFormat = valueIgnoreCase(*m_settings, QStringLiteral("timestampFormat"),
                                        QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")).toString();
    m_minLevel = valueIgnoreCase(*m_settings, QStringLiteral("minLevel"), 0).toInt();
    m_bufferSize = valueIgnoreCase(*m_settings, QStringLiteral("bufferSize"), 0).toInt();

    // Size, backups and formats take effect without touching the file; only a new name closes and
    // reopens it.
    if (m_fileName != oldName) {
        writeStderr(QString::fromLatin1(kLoggingTo).arg(m_fileName));
        close();
        open();
    }
}

void FileLogger::open()
{
    // Cleared first, so a failed open is not retried on every tick; only a later write failure
    // sets it again.
    m_reopen = false;
    if (m_fileName.isEmpty()) {
        writeStderr(QString::fromLatin1(kNameEmpty));
        return;
    }
    auto *file = new QFile(m_fileName);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        writeStderr(QString::fromLatin1(kCannotOpen).arg(m_fileName, file->errorString()));
        delete file;
        return;
    }
    m_file = file;
}

void FileLogger::close()
{
    if (!m_file)
        return;
    m_file->close();
    delete m_file;
    m_file = nullptr;
}

QString FileLogger::backupName(int number) const
{
    return m_fileName + QLatin1Char('.') + QString::number(number);
}

void FileLogger::rotate()
{
    // Counts backups up to the first gap. With maxBackups 3 and .1 to .3 present, .3 is removed,
    // .2 becomes .3, .1 becomes .2 and the live file becomes .1.
    int count = 0;
    while (QFile::exists(backupName(count + 1)))
        ++count;
    if (m_maxBackups > 0) {
        while (count >= m_maxBackups) {
            QFile::remove(backupName(count));
            --count;
        }
    }
    for (int i = count; i >= 1; --i)
        QFile::rename(backupName(i), backupName(i + 1));
    QFile::rename(m_fileName, backupName(1));
}

void FileLogger::write(const LogMessage &message)
{
    if (m_file) {
        const QByteArray bytes = message.toString(m_msgFormat, m_timestampFormat).toLocal8Bit();
        // A short write counts as a failure. Critical and fatal lines are flushed at once; the
        // others wait for flushTick().
        bool ok = m_file->write(bytes) == bytes.size();
        if (ok && message.type() >= QtCriticalMsg)
            ok = m_file->flush();
        if (ok && m_file->error() == QFileDevice::NoError)
            return;
        writeStderr(QString::fromLatin1(kCannotWrite).arg(m_fileName, m_file->errorString()));
        close();
        m_reopen = true;
    }
    // Reached only when there is no file or the write failed, so the message still reaches the
    // base logger.
    Logger::write(message);
}

void FileLogger::flushTick()
{
    Lock locker;
    if (!m_file) {
        // A failed write closed the file: try again, so a passing fault
        // (a full disk) does not end file logging for good.
        if (m_reopen)
            open();
        return;
    }
    if (!m_file->flush() || m_file->error() != QFileDevice::NoError) {
        writeStderr(QString::fromLatin1(kCannotWrite).arg(m_fileName, m_file->errorString()));
        close();
        m_reopen = true;
        return;
    }
    // Size is checked only here, so the file can pass maxSize for up to a flush interval before it
    // is rotated.
    if (m_maxSize > 0 && m_file->size() >= m_maxSize) {
        close();
        rotate();
        open();
    }
}

} // namespace Axl::Http
