#pragma once

#include "lib/http/logger.h"

#include <QTimer>
#include <QString>

class QFile;
class QSettings;

namespace Axl::Http {

// A logger that writes to the file named in the INI group `logging`:
//   fileName         log file; "~" stands for the home folder, a relative
//                    name is taken from the INI file's folder
//   maxSize          size in bytes at which the file is rotated (0 never)
//   maxBackups       rotated files kept as fileName.1 (newest) ... (0 all)
//   msgFormat        line template, "{timestamp} {type} {msg}"
//   timestampFormat  "yyyy-MM-dd hh:mm:ss.zzz"
//   minLevel         minimum level, 0
//   bufferSize       messages held back per thread, 0 (no buffering)
// Debug and warning lines are flushed once a second, the others at once.
// When the file cannot be opened or written, lines go to standard error and
// the file is opened again on the next flush tick.
class FileLogger : public Logger
{
    Q_OBJECT
    Q_DISABLE_COPY(FileLogger)

public:
    // `settings` is positioned on the group `logging` and must outlive the
    // logger. A `refreshInterval` above 0 re-reads the settings that often.
    FileLogger(QSettings *settings, int refreshInterval = 0, QObject *parent = nullptr);
    ~FileLogger() override;

    // The resolved name of the log file (empty when none is set).
    QString fileName() const;
    qint64 maxSize() const;
    int maxBackups() const;

    // Called first thing when any FileLogger is destroyed, so that a
    // process-wide pointer to it is cleared before the logger goes.
    using DestroyHook = void (*)(FileLogger *);
    static void setDestroyHook(DestroyHook hook);

protected:
    void write(const LogMessage &message) override;

private:
    void refreshSettings();
    void open();
    void close();
    void rotate();
    void flushTick();
    QString backupName(int number) const;

    QString m_fileName;
    qint64 m_maxSize = 0;
    int m_maxBackups = 0;
    QSettings *m_settings;
    QFile *m_file = nullptr;
    bool m_reopen = false; // a write failed: open the file again on the next tick
    QTimer m_refreshTimer;
    QTimer m_flushTimer;
};

} // namespace Axl::Http
