#pragma once

#include "lib/http/logmessage.h"

#include <QMutex>
#include <QObject>
#include <QString>

namespace Axl::Http {

// Renders messages through a template and writes them to standard error;
// FileLogger writes them to a file instead. Installed as Qt's message
// handler, it receives every qDebug/qInfo/qWarning/qCritical/qFatal of the
// process.
//
// Levels are compared by the number of the message type: debug 0, warning 1,
// critical 2, fatal 3, info 4. Without buffering a message is written when its
// number is at least the minimum level (fatal always). With buffering, each
// thread keeps its last `bufferSize` messages below the minimum level back;
// they are written, oldest first, together with the next message of that
// thread that is at or above the minimum level, or that is info or fatal.
// So the debug lines of a request reach the log only when it went wrong.
//
// Each thread may also carry named variables shown by the template as
// {name}; buffers and variables belong to the thread and go with it.
class Logger : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(Logger)

public:
    explicit Logger(QObject *parent = nullptr);
    Logger(const QString &msgFormat, const QString &timestampFormat, int minLevel, int bufferSize,
           QObject *parent = nullptr);
    ~Logger() override;

    // The entry of every message, from any thread.
    virtual void log(QtMsgType type, const QString &message, const QString &file = QString(),
                     const QString &function = QString(), int line = 0);

    // Drops the calling thread's held messages and/or its variables.
    virtual void clear(bool buffer = true, bool variables = true);

    // Makes this logger the default logger and Qt's message handler.
    void installMsgHandler();

    // The installed default logger, or null.
    static Logger *defaultLogger();

    // Sets a variable of the calling thread.
    static void setVariable(const QString &name, const QString &value);
    // The calling thread's variable, or a null text.
    static QString variable(const QString &name);

    void setBufferingEnabled(bool enabled);
    bool isBufferingEnabled() const;

    QString msgFormat() const;
    QString timestampFormat() const;
    int minLevel() const;
    int bufferSize() const;

protected:
    // Writes one record; called under the logging mutex. The base writes to
    // standard error.
    virtual void write(const LogMessage &message);

    // Writes a text straight to standard error, for the logger's own
    // complaints (it cannot log through itself while it holds the mutex).
    static void writeStderr(const QString &text);

    // Stops being Qt's handler when this logger is the default one. Every
    // destructor down the hierarchy calls it first, so no message reaches a
    // half-destroyed logger.
    void uninstall();

    // Serialises logging, settings changes and the writers of every logger.
    static QMutex s_mutex;

    // Holds s_mutex and marks the thread as inside the logger, so that a
    // message raised meanwhile (by Qt, say) goes to standard error instead
    // of waiting for the mutex this thread already holds.
    class Lock
    {
    public:
        Lock();
        ~Lock();
        Lock(const Lock &) = delete;
        Lock &operator=(const Lock &) = delete;
        static bool heldByThisThread();
    };

    QString m_msgFormat;
    QString m_timestampFormat;
    int m_minLevel = 0;
    int m_bufferSize = 0;

private:
    static void msgHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);

    const quint64 m_id; // identifies this logger's buffers in the threads
    bool m_bufferingEnabled = false;
};

} // namespace Axl::Http
