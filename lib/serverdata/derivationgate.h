#pragma once

#include <QHash>
#include <QHostAddress>
#include <QMutex>
#include <QString>

#include <list>

namespace Axl::Server {

// The slots of the password derivations of the whole process: at most one
// derivation per core runs at once, whether a login or a request module
// asks for it. The server owns the one gate (ServerData holds it) and the
// modules reach it through the server data; its operations are virtual, so
// a module works on the server's object with the server's code.
//
// A caller that finds no free slot waits in a place of its own, in order of
// arrival, at most waitMs(). The places are few (kPlacesPerSlot a slot) and
// no client may take more than half of them: a caller that finds no place
// for itself is refused at once, so callers beyond that take no connection
// handler for long. A client is the address the caller's connection comes
// from (clientKey()), never one the caller names itself.
class DerivationGate
{
public:
    static constexpr int kPlacesPerSlot = 2;
    static constexpr int kDefaultWaitMs = 30000;

    // What a wait for a slot came to.
    enum class Wait { Held, NoPlace, TimedOut };

    // `slotCount` 0 or less: one a core.
    explicit DerivationGate(int slotCount = 0, int placesPerSlot = kPlacesPerSlot);
    virtual ~DerivationGate();
    DerivationGate(const DerivationGate &) = delete;
    DerivationGate &operator=(const DerivationGate &) = delete;

    // Takes a slot when one is free now (never ahead of a waiting caller).
    virtual bool tryAcquire();
    // Takes a slot, waiting for one at most waitMs() in a place for callers
    // of `client`; NoPlace at once when every place, or the client's half of
    // them, is taken.
    virtual Wait acquire(const QString &client);
    // Gives a slot back; the longest waiting caller gets it.
    virtual void release();

    virtual int slotCount() const;
    // Waiting places in all, and the most one client may take.
    virtual int places() const;
    virtual int placesPerClient() const;
    // Slots taken now, and the most taken at once so far.
    virtual int running() const;
    virtual int peakRunning() const;
    virtual int waiting() const;
    virtual int waiting(const QString &client) const;
    // Callers refused for want of a place, and those whose wait ran out.
    virtual qint64 refused() const;
    virtual qint64 timedOut() const;

    virtual int waitMs() const;
    // Tests shorten the wait.
    virtual void setWaitMs(int ms);

    static int coreCount();
    // The client a caller connected from `address` waits as, the key of its
    // waiting places: an IPv4 address whole (also one mapped into IPv6), an
    // IPv6 address by its /64 prefix ("2001:db8:1:2::/64").
    static QString clientKey(const QHostAddress &address);

    // One slot of a gate, held for the holder's lifetime. A null gate
    // limits nothing: the slot counts as held.
    class Slot
    {
    public:
        // Takes a slot when one is free now.
        explicit Slot(DerivationGate *gate);
        ~Slot();
        Slot(const Slot &) = delete;
        Slot &operator=(const Slot &) = delete;

        // Waits for a slot (DerivationGate::acquire) unless one is held.
        Wait wait(const QString &client);
        bool isHeld() const { return m_held; }

    private:
        DerivationGate *m_gate;
        bool m_held = false;
    };

private:
    struct Waiter;

    mutable QMutex m_mutex;
    const int m_slots;
    const int m_places;
    int m_free;
    int m_peak = 0;
    int m_waitMs = kDefaultWaitMs;
    qint64 m_refused = 0;
    qint64 m_timedOut = 0;
    std::list<Waiter *> m_queue;
    QHash<QString, int> m_waitingBy;
};

} // namespace Axl::Server
