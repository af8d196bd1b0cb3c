/*
 * Exercises DerivationGate, which limits how many password derivations run at once and queues
 * further callers in a bounded set of waiting places, with a share of those places per client key.
 * Tests hold every slot through holdAllDerivationSlots and start waiters on background threads
 * with BackgroundCall. They poll waiting() until each waiter has queued before starting the next,
 * which fixes the order of arrival. Releasing slots then shows they pass to waiters first come,
 * first served. The tests also show that refused and timed-out callers are counted, IPv6 clients
 * are grouped by /64 prefix, and concurrent verifications never exceed the slot count.
 */
#include "lib/serverdata/derivationgate.h"
#include "lib/serverdata/passwordhash.h"

#include <QHostAddress>
#include <QMutex>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>
#include <vector>

#include "common/derivationslots.h"

using namespace Axl::Server;
using Axl::Test::BackgroundCall;
using Wait = DerivationGate::Wait;

namespace Axl::Server {
// Names a wait's outcome in a failed comparison.
char *toString(DerivationGate::Wait wait)
{
    // QTest finds this overload by argument-dependent lookup and frees the qstrdup copy itself;
    // the final fallback covers values outside the three enumerators.
    switch (wait) {
    case DerivationGate::Wait::Held: return qstrdup("Held");
    case DerivationGate::Wait::NoPlace: return qstrdup("NoPlace");
    case DerivationGate::Wait::TimedOut: return qstrdup("TimedOut");
    }
    return qstrdup("?");
}
} // namespace Axl::Server

class tst_DerivationGate : public QObject
{
    Q_OBJECT

private slots:
    void waitingPlacesAreFewAndHalvedPerClient()
    {
        // Two slots with factor 2 give four waiting places, two of them for any one client key.
        DerivationGate gate(2, 2);
        QCOMPARE(gate.places(), 4);
        QCOMPARE(gate.placesPerClient(), 2);
        auto held = Axl::Test::holdAllDerivationSlots(&gate);
        QCOMPARE(gate.running(), 2);

        // Two callers of one address wait; its third is refused at once.
        QList<QString> order;
        QMutex orderMutex;
        // Each waiter appends its name under the mutex after acquire returns, so order records the
        // sequence in which the gate handed out slots.
        const auto waitAs = [&](const QString &client, const QString &name) {
            return new BackgroundCall<Wait>([&gate, &order, &orderMutex, client, name] {
                const Wait result = gate.acquire(client);
                QMutexLocker locker(&orderMutex);
                order << name;
                return result;
            });
        };
        std::unique_ptr<BackgroundCall<Wait>> first(waitAs(QStringLiteral("10.0.0.1"), QStringLiteral("first")));
        // QTRY_COMPARE polls until the background thread is really queued; without it the next
        // waiter could arrive first and the order check would prove nothing.
        QTRY_COMPARE(gate.waiting(), 1);
        std::unique_ptr<BackgroundCall<Wait>> second(waitAs(QStringLiteral("10.0.0.1"), QStringLiteral("second")));
        QTRY_COMPARE(gate.waiting(QStringLiteral("10.0.0.1")), 2);
        // This address already fills its two places, so the call is refused at once instead of
        // blocking the test thread.
        QCOMPARE(gate.acquire(QStringLiteral("10.0.0.1")), Wait::NoPlace);

        // Another address gets the other half; then every place is taken.
        std::unique_ptr<BackgroundCall<Wait>> third(waitAs(QStringLiteral("10.0.0.2"), QStringLiteral("third")));
        QTRY_COMPARE(gate.waiting(), 3);
        std::unique_ptr<BackgroundCall<Wait>> fourth(waitAs(QStringLiteral("10.0.0.2"), QStringLiteral("fourth")));
        QTRY_COMPARE(gate.waiting(), 4);
        QCOMPARE(gate.acquire(QStringLiteral("10.0.0.3")), Wait::NoPlace);
        QVERIFY(!gate.tryAcquire());
        // Only the two NoPlace answers count as refusals; the failed tryAcquire does not raise
        // refused.
        QCOMPARE(gate.refused(), qint64(2));

        // Slots given back go to the waiters in their order of arrival.
        held.pop_back();
        QCOMPARE(first->result(), Wait::Held);
        held.pop_back();
        QCOMPARE(second->result(), Wait::Held);
        QCOMPARE(gate.running(), 2);
        QVERIFY(!gate.tryAcquire()); // no caller overtakes the two still waiting
        // Each release hands one slot to the next waiter in line; after the fourth waiter, the
        // last two releases bring running to 0.
        gate.release();
        QCOMPARE(third->result(), Wait::Held);
        gate.release();
        QCOMPARE(fourth->result(), Wait::Held);
        QCOMPARE(order, (QList<QString>{"first", "second", "third", "fourth"}));
        QCOMPARE(gate.waiting(), 0);
        gate.release();
        gate.release();
        QCOMPARE(gate.running(), 0);
        QCOMPARE(gate.peakRunning(), 2);
    }

    void clientKeyOfAnAddress_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("key");
        QTest::newRow("ipv4") << "10.1.2.3" << "10.1.2.3";
        // An IPv4 address mapped into IPv6 keys as plain IPv4, so both forms share places. IPv6
        // keys keep only the first 64 bits, and a null address gives an empty key.
        QTest::newRow("ipv4 mapped into ipv6") << "::ffff:10.1.2.3" << "10.1.2.3";
        QTest::newRow("ipv6") << "2001:db8:1:2:3:4:5:6" << "2001:db8:1:2::/64";
        QTest::newRow("ipv6 of the same /64") << "2001:db8:1:2:ffff:ffff:ffff:ffff" << "2001:db8:1:2::/64";
        QTest::newRow("ipv6 of the next /64") << "2001:db8:1:3::6" << "2001:db8:1:3::/64";
        QTest::newRow("ipv6 loopback") << "::1" << "::/64";
        QTest::newRow("no connection") << QString() << QString();
    }

    void clientKeyOfAnAddress()
    {
        QFETCH(QString, address);
        QFETCH(QString, key);
        QCOMPARE(DerivationGate::clientKey(QHostAddress(address)), key);
    }

    void addressesOfOneIpv6PrefixShareTheirHalfOfThePlaces()
    {
        // One slot with factor 2 leaves one place per client key.
        DerivationGate gate(1, 2);
        QCOMPARE(gate.placesPerClient(), 1);
        auto held = Axl::Test::holdAllDerivationSlots(&gate);
        const auto keyOf = [](const char *address) { return DerivationGate::clientKey(QHostAddress(address)); };

        BackgroundCall<Wait> first([&gate, key = keyOf("2001:db8:1:2::a")] { return gate.acquire(key); });
        QTRY_COMPARE(gate.waiting(), 1);
        // This address differs from the waiting one only past the first 64 bits, so it shares that
        // key's single place and is refused; the next /64 below still gets a place.
        QCOMPARE(gate.acquire(keyOf("2001:db8:1:2:8000::b")), Wait::NoPlace);
        BackgroundCall<Wait> other([&gate, key = keyOf("2001:db8:1:3::a")] { return gate.acquire(key); });
        QTRY_COMPARE(gate.waiting(), 2);

        // Clearing hands the slot to the first waiter; that waiter's release then passes it on to
        // the other.
        held.clear();
        QCOMPARE(first.result(), Wait::Held);
        gate.release();
        QCOMPARE(other.result(), Wait::Held);
        gate.release();
        QCOMPARE(gate.refused(), qint64(1));
        QCOMPARE(gate.running(), 0);
    }

    void aWaitThatRunsOutLeavesItsPlace()
    {
        DerivationGate gate(1, 1);
        QVERIFY(gate.tryAcquire());
        // A zero wait makes any blocked acquire time out at once, with the warning expected below.
        gate.setWaitMs(0);
        QTest::ignoreMessage(QtWarningMsg, "PasswordHash: no derivation slot free within 0 ms");
        // Constructing a Slot takes a free slot immediately if there is one; here the only slot is
        // taken, so it starts unheld.
        DerivationGate::Slot slot(&gate);
        QVERIFY(!slot.isHeld());
        // The timed-out waiter gives its place back, in the total and per client, and is counted
        // in timedOut.
        QCOMPARE(slot.wait(QStringLiteral("10.0.0.1")), Wait::TimedOut);
        QVERIFY(!slot.isHeld());
        QCOMPARE(gate.waiting(), 0);
        QCOMPARE(gate.waiting(QStringLiteral("10.0.0.1")), 0);
        QCOMPARE(gate.timedOut(), qint64(1));
        gate.release();
        {
            // A held Slot gives its slot back when it leaves scope, as running returning to 0
            // shows.
            DerivationGate::Slot free(&gate);
            QVERIFY(free.isHeld());
            QCOMPARE(gate.running(), 1);
        }
        QCOMPARE(gate.running(), 0);
    }

    void derivationsThroughTheGateRunAtMostOnePerSlot()
    {
        // Three times as many verifications as slots, all at once, each in
        // a slot as the server takes it; the places are enough for all.
        const int slotCount = 3;
        DerivationGate gate(slotCount, 3);
        const QString received(64, QLatin1Char('b'));
        // 20000 iterations make each verify slow enough that the threads overlap inside the gate.
        const QString stored = PasswordHash::makeStored(received, 20000);
        std::atomic<int> matched{0};
        std::atomic<int> refused{0};
        QList<QThread *> threads;
        for (int i = 0; i < 3 * slotCount; ++i) {
            threads << QThread::create([&, i] {
                for (int round = 0; round < 3; ++round) {
                    DerivationGate::Slot slot(&gate);
                    // i % 2 splits the threads over two client keys; a round that gets NoPlace or
                    // TimedOut is skipped and counted as refused.
                    if (slot.wait(QStringLiteral("10.0.0.%1").arg(i % 2)) != Wait::Held) {
                        ++refused;
                        continue;
                    }
                    if (PasswordHash::verify(received, stored))
                        ++matched;
                }
            });
            threads.last()->start();
        }
        for (QThread *thread : qAsConst(threads)) {
            QVERIFY(thread->wait(120000));
            delete thread;
        }
        // Nine threads of three rounds give 27 attempts. Every held round matches, since received
        // and stored agree, so each attempt lands in exactly one counter.
        QCOMPARE(matched.load() + refused.load(), 9 * slotCount);
        QVERIFY(matched.load() > 0);
        // peakRunning records the highest concurrent count seen, and it must not exceed the slot
        // limit.
        QVERIFY2(gate.peakRunning() <= slotCount, qPrintable(QString::number(gate.peakRunning())));
        QCOMPARE(gate.running(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_DerivationGate)
#include "tst_derivationgate.moc"
