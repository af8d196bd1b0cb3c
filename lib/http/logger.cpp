#include "lib/http/logger.h"

#include <QAtomicInteger>
#include <QRecursiveMutex>

#include <cstdio>
#include <deque>
#include <unordered_map>

namespace Axl::Http {

QMutex Logger::s_mutex;

namespace {

// The logging state of one thread: its variables and, per logger, the
// messages it holds back. It is deleted when the thread ends; a message
// raised after that (from another thread-exit destructor) finds no state and
// is handled without variables or buffer.
struct ThreadLogState
{
    LogVariables variables;
    std::unordered_map<quint64, std::deque<LogMessage>> buffers;
};

thread_local bool t_stateGone = false;

struct ThreadLogStateOwner
{
    ThreadLogState *state = nullptr;
    ~ThreadLogStateOwner()
    {
        delete state;
        state = nullptr;
        t_stateGone = true;
    }
};

thread_local ThreadLogStateOwner t_stateOwner;

ThreadLogState *threadState(bool create)
{
    if (t_stateGone)
        return nullptr;
    if (!t_stateOwner.state && create)
        t_stateOwner.state = new ThreadLogState;
    return t_stateOwner.state;
}

// Qt's handler: the first mutex admits one thread at a time, the second is
// only tried, so a message raised on a thread that is already inside the
// handler goes to standard error instead of into the logger again.
QRecursiveMutex s_handlerMutex;
QMutex s_handlerReentryMutex;
Logger *s_defaultLogger = nullptr;

QAtomicInteger<quint64> s_nextLoggerId(1);

void writeRawStderr(const QByteArray &bytes)
{
    fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    fflush(stderr);
}

bool alwaysWritten(QtMsgType type)
{
    return type == QtInfoMsg || type == QtFatalMsg;
}

thread_local bool t_holdsLoggingMutex = false;

} // namespace

Logger::Lock::Lock()
{
    s_mutex.lock();
    t_holdsLoggingMutex = true;
}

Logger::Lock::~Lock()
{
    t_holdsLoggingMutex = false;
    s_mutex.unlock();
}

bool Logger::Lock::heldByThisThread()
{
    return t_holdsLoggingMutex;
}

Logger::Logger(QObject *parent)
    : Logger(QStringLiteral("{timestamp} {type} {msg}"), QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz"), 0, 0,
             parent)
{
}

Logger::Logger(const QString &msgFormat, const QString &timestampFormat, int minLevel, int bufferSize,
               QObject *parent)
    : QObject(parent)
    , m_msgFormat(msgFormat)
    , m_timestampFormat(timestampFormat)
    , m_minLevel(minLevel)
    , m_bufferSize(bufferSize)
    , m_id(s_nextLoggerId.fetchAndAddRelaxed(1))
{
}

Logger::~Logger()
{
    uninstall();
    // The calling thread's held messages of this logger; those of other
    // threads go when the threads end (the id is never reused).
    Lock locker;
    if (ThreadLogState *state = threadState(false))
        state->buffers.erase(m_id);
}

void Logger::uninstall()
{
    QMutexLocker locker(&s_handlerMutex);
    if (s_defaultLogger == this) {
        qInstallMessageHandler(nullptr);
        s_defaultLogger = nullptr;
    }
}

void Logger::installMsgHandler()
{
    QMutexLocker locker(&s_handlerMutex);
    s_defaultLogger = this;
    qInstallMessageHandler(&Logger::msgHandler);
}

Logger *Logger::defaultLogger()
{
    QMutexLocker locker(&s_handlerMutex);
    return s_defaultLogger;
}

void Logger::msgHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QString file = QString::fromLocal8Bit(context.file);
    const QString function = QString::fromLocal8Bit(context.function);
    {
        QMutexLocker locker(&s_handlerMutex);
        if (s_defaultLogger && !Lock::heldByThisThread() && s_handlerReentryMutex.tryLock()) {
            s_defaultLogger->log(type, message, file, function, context.line);
            s_handlerReentryMutex.unlock();
        } else {
            writeRawStderr(message.toLocal8Bit());
        }
    }
    if (type == QtFatalMsg)
        abort();
}

void Logger::log(QtMsgType type, const QString &message, const QString &file, const QString &function,
                 int line)
{
    Lock locker;
    ThreadLogState *state = threadState(true);
    const LogVariables variables = state ? state->variables : LogVariables();
    const bool reachesLevel = int(type) >= m_minLevel || alwaysWritten(type);

    if (m_bufferSize > 0 && m_bufferingEnabled && state) {
        std::deque<LogMessage> &buffer = state->buffers[m_id];
        if (!reachesLevel) {
            buffer.emplace_back(type, message, variables, file, function, line);
            while (buffer.size() > size_t(m_bufferSize))
                buffer.pop_front();
            return;
        }
        // Take the held lines first: write() of a subclass must not find
        // them again should it log.
        std::deque<LogMessage> held;
        held.swap(buffer);
        for (const LogMessage &record : held)
            write(record);
        write(LogMessage(type, message, variables, file, function, line));
        return;
    }

    if (reachesLevel)
        write(LogMessage(type, message, variables, file, function, line));
}

void Logger::clear(bool buffer, bool variables)
{
    Lock locker;
    ThreadLogState *state = threadState(false);
    if (!state)
        return;
    if (buffer)
        state->buffers.erase(m_id);
    if (variables)
        state->variables.clear();
}

void Logger::setVariable(const QString &name, const QString &value)
{
    Lock locker;
    if (ThreadLogState *state = threadState(true))
        state->variables.insert(name, value);
}

QString Logger::variable(const QString &name)
{
    Lock locker;
    ThreadLogState *state = threadState(false);
    return state ? state->variables.value(name) : QString();
}

void Logger::setBufferingEnabled(bool enabled)
{
    Lock locker;
    m_bufferingEnabled = enabled;
}

bool Logger::isBufferingEnabled() const
{
    Lock locker;
    return m_bufferingEnabled;
}

QString Logger::msgFormat() const
{
    Lock locker;
    return m_msgFormat;
}

QString Logger::timestampFormat() const
{
    Lock locker;
    return m_timestampFormat;
}

int Logger::minLevel() const
{
    Lock locker;
    return m_minLevel;
}

int Logger::bufferSize() const
{
    Lock locker;
    return m_bufferSize;
}

void Logger::write(const LogMessage &message)
{
    writeRawStderr(message.toString(m_msgFormat, m_timestampFormat).toLocal8Bit());
}

void Logger::writeStderr(const QString &text)
{
    writeRawStderr(text.toLocal8Bit());
}

} // namespace Axl::Http
