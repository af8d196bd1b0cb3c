// getConnection/release round trips per second of DataBaseManager from a
// number of threads, with connections kept between requests and closed after
// each one. The cluster is found through AXL_TEST_PGHOST, AXL_TEST_PGPORT,
// AXL_TEST_PGUSER and AXL_BENCH_PGDATABASE; the database must hold the schema
// (axl.get_version). Prints one line per run: "<keep|close> <threads> <rate>".

#include "lib/restdb/databasemanager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSemaphore>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

using Axl::RestDb::DataBaseManager;

namespace {

// Returns the variable decoded as local 8-bit text, or the fallback when it is unset or empty, so
// an empty AXL_TEST_PGHOST still gives 127.0.0.1.
QString env(const char *name, const char *fallback)
{
    const QByteArray value = qgetenv(name);
    return value.isEmpty() ? QString::fromLatin1(fallback) : QString::fromLocal8Bit(value);
}

// Totals of one run; the printed rate is roundTrips divided by seconds, and seconds is measured,
// not the requested duration.
struct Result
{
    qint64 roundTrips = 0;
    qint64 failures = 0;
    double seconds = 0;
};

// Each call builds its own INI file and DataBaseManager, so neither the keep mode nor the
// connection limit carries over from one run to the next.
Result run(bool keep, int threadCount, int seconds)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.ini"));
    {
        QSettings ini(path, QSettings::IniFormat);
        ini.beginGroup(QStringLiteral("database"));
        ini.setValue(QStringLiteral("LOGIN"), env("AXL_TEST_PGUSER", "postgres"));
        ini.setValue(QStringLiteral("PASSWORD"), env("AXL_TEST_PGPASSWORD", "trusted"));
        ini.setValue(QStringLiteral("HOSTNAME"), env("AXL_TEST_PGHOST", "127.0.0.1"));
        ini.setValue(QStringLiteral("PORT"), env("AXL_TEST_PGPORT", "5432"));
        ini.setValue(QStringLiteral("DATABASE"), env("AXL_BENCH_PGDATABASE", "axleon_bench"));
        ini.setValue(QStringLiteral("keepDbConnection"), keep ? "true" : "false");
        // The limit is set one above the worker count, e.g. 9 for 8 threads.
        ini.setValue(QStringLiteral("maxConnection"), threadCount + 1);
        ini.endGroup();
    }
    QSettings settings(path, QSettings::IniFormat);
    DataBaseManager manager(&settings);
    manager.setSearchPath(QStringLiteral("axl, pg_temp"));
    QString error;
    // A failed init ends the process with status 1 before any thread starts, so no row is printed
    // for this or any later run.
    if (!manager.init(QStringLiteral("axl"), QStringLiteral("1.0.0.18"), error)) {
        std::fprintf(stderr, "init: %s\n", qPrintable(error));
        std::exit(1);
    }

    std::atomic<bool> stop{false};
    std::atomic<qint64> total{0};
    std::atomic<qint64> failures{0};
    // ready and go act as a start barrier: each worker releases ready after its warm-up round trip
    // and then blocks on go, so the timer starts only once every thread is warmed.
    QSemaphore ready;
    QSemaphore go;
    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 0; i < threadCount; ++i) {
        // The lambda captures by reference, so all workers share the manager, the counters and
        // both semaphores.
        threads.emplace_back(QThread::create([&] {
            QString threadError;
            // the first connection of a kept thread is not what we measure
            manager.getConnection(threadError);
            manager.release();
            ready.release();
            go.acquire();
            qint64 done = 0;
            // A relaxed load is enough because stop guards no other data; a worker may finish one
            // more round trip after stop is set, and that trip is counted.
            while (!stop.load(std::memory_order_relaxed)) {
                // A failed getConnection is still followed by release and still counted in done,
                // so the rate includes failures, which are reported in their own column.
                if (!manager.getConnection(threadError))
                    failures.fetch_add(1);
                manager.release();
                ++done;
            }
            // Each worker adds its count once, after the loop, so the timed loop never touches the
            // shared total.
            total.fetch_add(done);
        }));
        threads.back()->start();
    }
    // Blocks until every worker has released ready once, i.e. finished its warm-up.
    ready.acquire(threadCount);
    QElapsedTimer timer;
    timer.start();
    go.release(threadCount);
    QThread::msleep(static_cast<unsigned long>(seconds) * 1000);
    stop = true;
    for (auto &thread : threads)
        thread->wait();
    Result result;
    // Read after every wait returned, so the time includes each worker's last round trip after
    // stop.
    result.seconds = timer.nsecsElapsed() / 1e9;
    result.roundTrips = total.load();
    result.failures = failures.load();
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int seconds = 3;
    QList<int> threadCounts{1, 8, 64};
    const QStringList args = app.arguments();
    // The bound i + 1 < size gives every option a value; a trailing option alone is ignored.
    // Non-numbers read as 0 and are raised to 1, e.g. "--threads 4,x" gives {4, 1}.
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--seconds"))
            seconds = qMax(1, args.at(i + 1).toInt());
        else if (args.at(i) == QLatin1String("--threads")) {
            threadCounts.clear();
            for (const QString &t : args.at(i + 1).split(QLatin1Char(',')))
                threadCounts << qMax(1, t.toInt());
        }
    }
    // All keep runs come first, then all close runs; each row is flushed at once, so the finished
    // rows remain visible even if a later init exits the process.
    for (const bool keep : {true, false}) {
        for (const int threads : qAsConst(threadCounts)) {
            const Result r = run(keep, threads, seconds);
            // The rate is printed without decimals, followed by the failure count.
            std::printf("%s %d %.0f %lld\n", keep ? "keep" : "close", threads, r.roundTrips / r.seconds,
                        static_cast<long long>(r.failures));
            std::fflush(stdout);
        }
    }
    return 0;
}
