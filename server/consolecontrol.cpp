/*
 * Routes POSIX signals from the signal handler to the main thread through a non-blocking pipe.
 * SignalPipe::install publishes the pipe's write end in s_writeFd, and onSignal writes each signal
 * number into it as one byte. A socket notifier on the read end calls readSignals in the event
 * loop, which hands each byte to the stored handler. installConsoleCtrlHandler connects this to
 * consoleCtrlHandler, which sets the stop flag, logs and quits the application for SIGINT, SIGHUP
 * and SIGTERM. Only one pipe can be installed at a time, because the handler reads the single
 * global s_writeFd.
 */
#include "server/consolecontrol.h"

#include "lib/serverdata/serverglobals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace Axl::Server {

namespace {

// Log texts for the three stop events; consoleCtrlHandler picks one by signal number.
const char kCtrlC[] = "Ctrl-C event...";
const char kCtrlClose[] = "Ctrl-Close event...";
const char kCtrlShutdown[] = "Ctrl-Shutdown event...";

// The write end for the signal handler; -1 while no pipe is installed.
volatile sig_atomic_t s_writeFd = -1;

extern "C" void onSignal(int signalNumber)
{
    // write may change errno, and the interrupted code may be about to read it, so it is restored
    // on the way out.
    const int savedErrno = errno;
    const int fd = s_writeFd;
    if (fd >= 0) {
        // Each signal becomes one byte, which is the unit readSignals hands to the handler.
        const unsigned char byte = static_cast<unsigned char>(signalNumber);
        // A full pipe already holds a pending stop; nothing to add.
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

} // namespace

SignalPipe::SignalPipe(QObject *parent)
    : QObject(parent)
{
}

SignalPipe::~SignalPipe()
{
    uninstall();
}

bool SignalPipe::install(const QVector<int> &signalNumbers, Handler handler, QString &error)
{
    // A second install is refused while any pipe is live, since onSignal could only feed one of
    // them.
    if (s_writeFd >= 0) {
        error = QStringLiteral("signal handling is already installed");
        return false;
    }
    int fds[2];
    // Both ends are non-blocking: the handler must never block on a full pipe, and readSignals
    // relies on read failing once the pipe is drained. O_CLOEXEC keeps the pipe out of child
    // processes.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    m_readFd = fds[0];
    m_writeFd = fds[1];
    m_handler = std::move(handler);
    m_notifier = new QSocketNotifier(m_readFd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalPipe::readSignals);
    // Published before any sigaction, so a signal arriving right after its handler is set already
    // finds the pipe.
    s_writeFd = m_writeFd;

    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes system calls that the signal interrupted instead of failing them with
    // EINTR.
    action.sa_flags = SA_RESTART;
    for (const int number : signalNumbers) {
        if (::sigaction(number, &action, nullptr) != 0) {
            error = QString::fromLocal8Bit(strerror(errno));
            // m_signals holds only the signals already switched over, so uninstall resets exactly
            // those to their default action.
            uninstall();
            return false;
        }
        m_signals.append(number);
    }
    return true;
}

void SignalPipe::uninstall()
{
    for (const int number : qAsConst(m_signals))
        ::signal(number, SIG_DFL);
    m_signals.clear();
    // Cleared before the descriptors are closed, so the handler cannot write to a closed or reused
    // descriptor; only this instance's own end is cleared.
    if (s_writeFd == m_writeFd)
        s_writeFd = -1;
    delete m_notifier;
    m_notifier = nullptr;
    if (m_readFd >= 0)
        ::close(m_readFd);
    if (m_writeFd >= 0)
        ::close(m_writeFd);
    // Resetting to -1 means a second call, such as the destructor after a failed install, finds
    // nothing left to close.
    m_readFd = m_writeFd = -1;
}

void SignalPipe::readSignals()
{
    unsigned char bytes[16];
    for (;;) {
        // One notifier activation may stand for several bytes, so reading continues until read
        // returns 0 or fails because the pipe is empty.
        const ssize_t n = ::read(m_readFd, bytes, sizeof(bytes));
        if (n <= 0)
            return;
        for (ssize_t i = 0; i < n; ++i) {
            if (m_handler)
                m_handler(bytes[i]);
        }
    }
}

bool consoleCtrlHandler(int signalNumber)
{
    const char *text = nullptr;
    bool handled = true;
    switch (signalNumber) {
    case SIGINT:
        text = kCtrlC;
        break;
    case SIGHUP:
        text = kCtrlClose;
        break;
    case SIGTERM:
        text = kCtrlShutdown;
        handled = false;
        break;
    default:
        // Unknown signals return before the stop flag is touched.
        return false;
    }
    setStopRequested();
    logDebug(QString::fromLatin1(text));
    QCoreApplication::quit();
    return handled;
}

bool installConsoleCtrlHandler(QObject *application)
{
    // Parented to the application, the pipe lives as long as it does; on failure it is deleted and
    // the error text is dropped.
    auto *pipe = new SignalPipe(application);
    QString error;
    if (pipe->install({SIGINT, SIGHUP, SIGTERM}, [](int number) { consoleCtrlHandler(number); }, error))
        return true;
    delete pipe;
    return false;
}

} // namespace Axl::Server
