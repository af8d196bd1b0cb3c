// Messages per second through FileLogger from 1, 8 and 32 threads, with
// debug lines dropped (minimum level 1), written (minimum level 0) and held
// back by the per-thread buffer (minimum level 1, buffer 20, one warning
// every 100 messages writes the held lines). The peer writes the same
// rendered lines with fwrite under one mutex.
#include "lib/http/filelogger.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMutex>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

using Axl::Http::FileLogger;
using Axl::Http::LogMessage;

namespace {

// One row of the table: the minimum level written to the ini, and the per-thread buffer size, with
// 0 for no buffering.
struct Mode
{
    const char *name;
    int minLevel;
    int bufferSize;
};

// In "dropped", debug lines fall below minimum level 1. In "written", minimum 0 writes every
// message. In "buffering on", minimum is 1 with a buffer of 20.
const Mode kModes[] = {
    {"debug dropped", 1, 0},
    {"debug written", 0, 0},
    {"buffering on", 1, 20},
};

QString text(int thread, qint64 i)
{
    // Each message differs by thread and index, so the text is rendered fresh on every call.
    return QStringLiteral("DbUtils::exec(): select * from axl.measures where crg_num = $1 [thread %1, #%2]")
        .arg(thread)
        .arg(i);
}

// Runs `work(thread, stop)` on `threads` threads for `ms` milliseconds while
// the main thread runs its event loop (the logger's flush timer); returns
// the messages per second.
template <typename Work>
double measure(int threads, int ms, Work work)
{
    // Workers poll stop; total collects each worker's count when it ends.
    std::atomic<bool> stop{false};
    std::atomic<qint64> total{0};
    std::vector<std::unique_ptr<QThread>> pool;
    QElapsedTimer clock;
    clock.start();
    for (int t = 0; t < threads; ++t) {
        // Each worker adds its count to total after its work returns.
        pool.emplace_back(QThread::create([&, t] { total += work(t, stop); }));
        pool.back()->start();
    }
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    // The event loop runs on the main thread for ms milliseconds; then the workers are stopped and
    // joined.
    loop.exec();
    stop = true;
    for (auto &thread : pool)
        thread->wait();
    // The clock includes thread start and join. Example: 3,000,000 messages in 2,000 ms gives
    // 1,500,000 per second.
    return double(total) * 1000.0 / double(clock.elapsed());
}

double runLogger(const Mode &mode, int threads, int ms, const QString &dir)
{
    const QString ini = QDir(dir).filePath(QStringLiteral("bench.ini"));
    // Removes the old log, so each run starts with an empty file.
    QFile::remove(QDir(dir).filePath(QStringLiteral("bench.log")));
    {
        QSettings write(ini, QSettings::IniFormat);
        // clear() removes keys from a previous mode before the new ones are written.
        write.clear();
        write.beginGroup(QStringLiteral("logging"));
        write.setValue(QStringLiteral("fileName"), QStringLiteral("bench.log"));
        write.setValue(QStringLiteral("minLevel"), mode.minLevel);
        write.setValue(QStringLiteral("bufferSize"), mode.bufferSize);
    }
    QSettings settings(ini, QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("logging"));
    FileLogger logger(&settings);
    logger.setBufferingEnabled(mode.bufferSize > 0);
    // With buffering, every 100th message of a worker (n = 99, 199, …) is a warning, which writes
    // the held debug lines.
    const bool warnEvery100 = mode.bufferSize > 0;
    return measure(threads, ms, [&](int t, std::atomic<bool> &stop) {
        qint64 n = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            const QtMsgType type = warnEvery100 && n % 100 == 99 ? QtWarningMsg : QtDebugMsg;
            logger.log(type, text(t, n));
            ++n;
        }
        // Called on the worker thread before it returns its count.
        logger.clear(true, true);
        return n;
    });
}

double runPeer(int threads, int ms, const QString &dir)
{
    // peer.log is opened for appending and grows across runs.
    const QByteArray path = QFile::encodeName(QDir(dir).filePath(QStringLiteral("peer.log")));
    FILE *file = fopen(path.constData(), "a");
    // Without the file the rate is 0, and the ratio then prints 0.
    if (!file)
        return 0;
    QMutex mutex;
    const double rate = measure(threads, ms, [&](int t, std::atomic<bool> &stop) {
        qint64 n = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            // Rendering happens outside the lock; only the fwrite is serialised.
            const QByteArray line = LogMessage(QtDebugMsg, text(t, n), {})
                                        .toString(QStringLiteral("{timestamp} {type} {msg}"),
                                                  QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"))
                                        .toLocal8Bit();
            QMutexLocker locker(&mutex);
            fwrite(line.constData(), 1, size_t(line.size()), file);
            ++n;
        }
        return n;
    });
    fclose(file);
    return rate;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int ms = 2000;
    const QStringList args = app.arguments();
    // --seconds takes a decimal value, so "--seconds 0.5" gives 500 ms. Index 0 is the program, so
    // at > 0 excludes it.
    const int at = args.indexOf(QStringLiteral("--seconds"));
    if (at > 0 && at + 1 < args.size())
        ms = int(args.at(at + 1).toDouble() * 1000);

    QTemporaryDir dir;
    const int threadCounts[] = {1, 8, 32};
    std::printf("FileLogger messages per second (%.1f s a run); peer: rendered line, fwrite under one mutex\n",
                ms / 1000.0);
    std::printf("%-14s %8s %14s %14s %8s\n", "mode", "threads", "axleon/s", "peer/s", "ratio");
    for (const Mode &mode : kModes) {
        for (const int threads : threadCounts) {
            const double ours = runLogger(mode, threads, ms, dir.path());
            // Dropped lines have no peer: nothing is written.
            if (mode.minLevel > 0 && mode.bufferSize == 0) {
                std::printf("%-14s %8d %14.0f %14s %8s\n", mode.name, threads, ours, "-", "-");
            } else {
                const double peer = runPeer(threads, ms, dir.path());
                // The ratio is ours / peer, so a value above 1 means FileLogger wrote more
                // messages per second.
                std::printf("%-14s %8d %14.0f %14.0f %8.2f\n", mode.name, threads, ours, peer,
                            peer > 0 ? ours / peer : 0.0);
            }
            std::fflush(stdout);
        }
    }
    return 0;
}
