/*
 * Limits how many password derivations run at once to a fixed number of slots, all guarded by one
 * mutex. A caller either takes a free slot at once or waits in a FIFO queue as a Waiter. The queue
 * is bounded by the total number of places and by a per-client half of them. release hands the
 * slot straight to the front waiter rather than freeing it, so free slots and waiters never exist
 * together. Slot holds one slot for its lifetime: it tries to take one when built and gives it
 * back when destroyed.
 */
#include "lib/serverdata/derivationgate.h"

#include <QDeadlineTimer>
#include <QMutexLocker>
#include <QThread>
#include <QWaitCondition>

#include <algorithm>

namespace Axl::Server {

// A caller waiting for a slot; the one that gives a slot back hands it over
// by setting `granted`.
struct DerivationGate::Waiter
{
    explicit Waiter(const QString &client) : client(client) {}
    const QString client;
    QWaitCondition wake;
    bool granted = false;
};

DerivationGate::DerivationGate(int slotCount, int placesPerSlot)
    : m_slots(slotCount > 0 ? slotCount : coreCount())
    , m_places(m_slots * qMax(placesPerSlot, 1))
    , m_free(m_slots)
{
}

DerivationGate::~DerivationGate() = default;

int DerivationGate::coreCount()
{
    return qMax(1, QThread::idealThreadCount());
}

QString DerivationGate::clientKey(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    // An IPv4 address mapped into IPv6 also converts here, so it keys the same as its plain IPv4
    // form.
    if (isV4)
        return QHostAddress(v4).toString();
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return address.toString();
    // One host usually holds a whole /64 and may speak from any address of
    // it: the prefix is the client.
    Q_IPV6ADDR prefix = address.toIPv6Address();
    // Zeroes the low 8 bytes and keeps the 64-bit network prefix.
    std::fill(prefix.c + 8, prefix.c + 16, quint8(0));
    return QHostAddress(prefix).toString() + QLatin1String("/64");
}

bool DerivationGate::tryAcquire()
{
    QMutexLocker locker(&m_mutex);
    // A free slot means nobody waits: slots given back go to waiters first.
    if (m_free == 0)
        return false;
    --m_free;
    m_peak = qMax(m_peak, m_slots - m_free);
    return true;
}

DerivationGate::Wait DerivationGate::acquire(const QString &client)
{
    QMutexLocker locker(&m_mutex);
    if (m_free > 0) {
        --m_free;
        m_peak = qMax(m_peak, m_slots - m_free);
        return Wait::Held;
    }
    // operator[] inserts a zero entry for a new client, which is why a refused first-time client
    // is removed again just below.
    int &mine = m_waitingBy[client];
    // Example: 8 places allow each client at most 4, so a fifth waiter from the same client is
    // refused even when the queue has room.
    if (int(m_queue.size()) >= m_places || mine >= placesPerClient()) {
        if (mine == 0)
            m_waitingBy.remove(client);
        ++m_refused;
        return Wait::NoPlace;
    }
    ++mine;
    // The waiter lives on this stack frame. Both release and the timeout path take it off the
    // queue before the frame ends.
    Waiter waiter(client);
    const auto place = m_queue.insert(m_queue.end(), &waiter);
    const QDeadlineTimer deadline(m_waitMs);
    // The loop covers spurious wakeups; wait() gives up the mutex while asleep and retakes it
    // before returning.
    while (!waiter.granted) {
        if (!waiter.wake.wait(&m_mutex, deadline))
            break;
    }
    // granted is checked after the loop, so a grant wins even when the deadline ran out at about
    // the same time; release has already dequeued this waiter and counted the slot as held.
    if (waiter.granted)
        return Wait::Held; // release() took the waiter off the queue
    m_queue.erase(place);
    if (--m_waitingBy[client] == 0)
        m_waitingBy.remove(client);
    ++m_timedOut;
    return Wait::TimedOut;
}

void DerivationGate::release()
{
    QMutexLocker locker(&m_mutex);
    if (m_queue.empty()) {
        // qMin keeps m_free at most m_slots however many times release is called.
        m_free = qMin(m_free + 1, m_slots);
        return;
    }
    Waiter *next = m_queue.front();
    m_queue.pop_front();
    if (--m_waitingBy[next->client] == 0)
        m_waitingBy.remove(next->client);
    next->granted = true;
    next->wake.wakeOne();
}

int DerivationGate::slotCount() const
{
    return m_slots;
}

int DerivationGate::places() const
{
    return m_places;
}

int DerivationGate::placesPerClient() const
{
    return qMax(1, m_places / 2);
}

int DerivationGate::running() const
{
    QMutexLocker locker(&m_mutex);
    return m_slots - m_free;
}

int DerivationGate::peakRunning() const
{
    QMutexLocker locker(&m_mutex);
    return m_peak;
}

int DerivationGate::waiting() const
{
    QMutexLocker locker(&m_mutex);
    return int(m_queue.size());
}

int DerivationGate::waiting(const QString &client) const
{
    QMutexLocker locker(&m_mutex);
    return m_waitingBy.value(client);
}

qint64 DerivationGate::refused() const
{
    QMutexLocker locker(&m_mutex);
    return m_refused;
}

qint64 DerivationGate::timedOut() const
{
    QMutexLocker locker(&m_mutex);
    return m_timedOut;
}

int DerivationGate::waitMs() const
{
    QMutexLocker locker(&m_mutex);
    return m_waitMs;
}

void DerivationGate::setWaitMs(int ms)
{
    QMutexLocker locker(&m_mutex);
    m_waitMs = qMax(0, ms);
}

DerivationGate::Slot::Slot(DerivationGate *gate)
    : m_gate(gate)
    , m_held(!gate || gate->tryAcquire())
{
}

DerivationGate::Slot::~Slot()
{
    if (m_held && m_gate)
        m_gate->release();
}

DerivationGate::Wait DerivationGate::Slot::wait(const QString &client)
{
    if (m_held)
        return Wait::Held;
    // m_gate is non-null here, because a null gate makes the slot held from construction.
    const Wait result = m_gate->acquire(client);
    m_held = result == Wait::Held;
    if (result == Wait::TimedOut)
        qWarning("PasswordHash: no derivation slot free within %d ms", m_gate->waitMs());
    return result;
}

} // namespace Axl::Server
