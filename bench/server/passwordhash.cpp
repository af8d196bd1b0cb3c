// Logins per second as far as the password form goes: PBKDF2-HMAC-SHA256 at
// the stored iteration count, derived by Qt's QPasswordDigestor (how the
// server derived it before) and by PasswordHash (OpenSSL, each derivation
// in a slot of a DerivationGate as the server takes it, at most one per
// core), on one thread and on as many threads as cores.
//
//   bench_passwordhash [ITERATIONS] [SECONDS]
#include "lib/serverdata/derivationgate.h"
#include "lib/serverdata/passwordhash.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QPasswordDigestor>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <functional>
#include <vector>

using Axl::Server::DerivationGate;
using Axl::Server::PasswordHash;

namespace {

// Runs `derive` on `threads` threads for `seconds`; derivations per second.
double rate(int threads, double seconds, const std::function<void()> &derive)
{
    std::atomic<bool> stop{false};
    std::atomic<long> done{0};
    std::vector<QThread *> workers;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < threads; ++i) {
        workers.push_back(QThread::create([&] {
            while (!stop.load()) {
                derive();
                ++done;
            }
        }));
        workers.back()->start();
    }
    QThread::msleep(static_cast<unsigned long>(seconds * 1000));
    stop = true;
    for (QThread *worker : workers) {
        worker->wait();
        delete worker;
    }
    return done.load() * 1000.0 / double(clock.elapsed());
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int iterations = argc > 1 ? atoi(argv[1]) : PasswordHash::kDefaultIterations;
    const double seconds = argc > 2 ? atof(argv[2]) : 5.0;
    const QString received = QString::fromLatin1(QCryptographicHash::hash("benchbench", QCryptographicHash::Sha256).toHex());
    const QByteArray salt("0123456789abcdef");
    const QString stored = PasswordHash::makeStored(received, iterations, salt);
    DerivationGate gate;
    const int cores = gate.slotCount();

    const auto qtDerive = [&] {
        QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, received.toUtf8(), salt, iterations, 32);
    };
    const auto serverDerive = [&] {
        DerivationGate::Slot slot(&gate);
        if (slot.wait(QString()) != DerivationGate::Wait::Held || !PasswordHash::verify(received, stored))
            std::abort();
    };

    std::printf("PBKDF2-HMAC-SHA256, %d iterations, %d cores\n", iterations, cores);
    std::printf("%-28s | %10s | %14s\n", "derivation", "threads", "logins/s");
    std::printf("-----------------------------+------------+---------------\n");
    for (const int threads : {1, cores}) {
        std::printf("%-28s | %10d | %14.2f\n", "Qt QPasswordDigestor (before)", threads, rate(threads, seconds, qtDerive));
        std::printf("%-28s | %10d | %14.2f\n", "OpenSSL PasswordHash (after)", threads, rate(threads, seconds, serverDerive));
    }
    return 0;
}
