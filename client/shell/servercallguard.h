#pragma once

#include <QString>

class QObject;

namespace Axl::Client {

// Marks a server call in progress for one scope. A call waits for its reply
// in a local event loop, so the user can act meanwhile; the guard lets the
// owner of the call (a window or a dialog) refuse a second call and refuse
// to be closed until the first has returned, and lets the main window wait
// for running calls before it disconnects or quits.
//
//     ServerCallGuard call(this);
//     if (!call.isActive())
//         return;                // a call of this window is still running
//     QPointer<Window> self(this);
//     ... request ...
//     if (!self) return;         // defensive: never touch a dead window
class ServerCallGuard
{
public:
    // A null owner only counts the call.
    explicit ServerCallGuard(const QObject *owner = nullptr);
    ~ServerCallGuard();
    ServerCallGuard(const ServerCallGuard &) = delete;
    ServerCallGuard &operator=(const ServerCallGuard &) = delete;

    // False when the owner already had a call running: do not start one.
    bool isActive() const { return m_active; }

    // Calls running in the process.
    static int runningCalls();
    // True while the object owns a running call.
    static bool isBusy(const QObject *owner);
    // The text shown when a command must wait for a running call.
    static QString busyText();

private:
    const QObject *m_owner;
    bool m_active = false;
};

} // namespace Axl::Client
