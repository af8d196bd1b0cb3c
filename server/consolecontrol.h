#pragma once

#include <QObject>
#include <QVector>

#include <functional>

class QSocketNotifier;

namespace Axl::Server {

// Delivers POSIX signals to the main thread. The signal handler itself only
// writes the signal number to a pipe (async-signal-safe); a socket notifier
// on the main thread reads it and calls the handler there. One instance at a
// time; the default actions come back when it is destroyed.
class SignalPipe : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<void(int signalNumber)>;

    explicit SignalPipe(QObject *parent = nullptr);
    ~SignalPipe() override;

    // Starts catching `signalNumbers`; false with the reason in `error`.
    bool install(const QVector<int> &signalNumbers, Handler handler, QString &error);

private:
    void readSignals();
    void uninstall();

    int m_readFd = -1;
    int m_writeFd = -1;
    QSocketNotifier *m_notifier = nullptr;
    QVector<int> m_signals;
    Handler m_handler;
};

// The console's stop events: Ctrl-C (SIGINT), the console closed (SIGHUP)
// and system shutdown (SIGTERM) set the stop flag, log it and quit the event
// loop. Returns whether the event counts as handled; for shutdown false, so
// the default handling goes on as well. Any other signal is left alone.
bool consoleCtrlHandler(int signalNumber);

// Registers consoleCtrlHandler for SIGINT, SIGHUP and SIGTERM with a pipe
// owned by `application`. False when it could not be set up.
bool installConsoleCtrlHandler(QObject *application);

} // namespace Axl::Server
