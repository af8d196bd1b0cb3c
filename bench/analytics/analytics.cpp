// Correlation and prognosis runs of the wear module over generated
// carriages, on the database named by AXL_TEST_PGHOST, AXL_TEST_PGPORT,
// AXL_TEST_PGUSER and AXL_BENCH_PGDATABASE (schema loaded, extension
// pg_stat_statements created). Prints one line per run:
//   run  wall_ms  statements  rows_written
// and, with --spline-port, the stand-in's time per call for 730 and 10,000
// days. bench/analytics/run prints the table.

#include "lib/http/blockinghttpclient.h"
#include "lib/module/requestcontext.h"
#include "lib/restdb/databasemanager.h"
#include "lib/serverdata/securityprofile.h"
#include "lib/serverdata/usersession.h"
#include "lib/wear/measure.h"
#include "lib/wear/smoother.h"
#include "modules/wear/correlexecuters.h"
#include "modules/wear/prognozexecuter.h"
#include "modules/wear/splineclient.h"
#include "modules/wear/weardatabase.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSet>
#include <QSettings>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <memory>

using namespace Axl::Wear;
using Axl::Module::RequestContext;
using Session = Axl::Server::UserSession<Axl::Server::SecurityProfile>;

namespace {

// Returns the environment variable as local 8-bit text, or the fallback when the variable is unset
// or set to an empty string.
QString env(const char *name, const char *fallback)
{
    const QByteArray value = qgetenv(name);
    return value.isEmpty() ? QString::fromLatin1(fallback) : QString::fromLocal8Bit(value);
}

// Zero latency: the grid by straight lines between the measured days.
class LinearSmoother : public Smoother
{
public:
    // Fills one value per day from x.first() to x.last(). Between each pair of measured days it
    // interpolates linearly, then it appends the last measured value. Example: x {0, 10} and y
    // {30, 29} give 30.0, 29.9, … 29.1, then 29, which is eleven values. The error text is never
    // set and the result is always true.
    bool smooth(const QVector<int> &x, const QVector<double> &y, QVector<double> &out, QString &) override
    {
        // Reserves room for x.last() + 1 values, which is the full count when the grid starts at
        // day 0.
        out.reserve(x.last() + 1);
        for (int k = 0; k + 1 < x.size(); ++k)
            for (int d = x.at(k); d < x.at(k + 1); ++d)
                out.append(y.at(k) + (y.at(k + 1) - y.at(k)) * (d - x.at(k)) / double(x.at(k + 1) - x.at(k)));
        out.append(y.last());
        return true;
    }
};

// N carriages with M measurements over two years: per wheel a level and a
// wear rate, noise, some carriages turned round now and then, outliers.
void generate(RequestContext &context, int carriages, int measures)
{
    // The seed is fixed, so every run generates the same carriages and values.
    QRandomGenerator random(20261217);
    for (int c = 0; c < carriages; ++c) {
        // Carriage numbers have eight digits and start at 50000000; main builds the same numbers
        // for the carriage table.
        const QString number = QStringLiteral("%1").arg(50000000 + c);
        double level[16];
        double rate[16];
        for (int i = 0; i < 16; ++i) {
            // Each wheel position gets a start level in [28, 34) and a daily wear in [0.002,
            // 0.014). Over the two years that is up to about 10.
            level[i] = 28.0 + random.bounded(6.0);
            rate[i] = 0.002 + random.bounded(0.012);
        }
        // About 30 percent of carriages can be turned round. For each of their measurements, the
        // orientation flips with a 10 percent chance.
        const bool turning = random.bounded(100) < 30;
        bool turned = false;
        QList<Measure *> list;
        for (int m = 0; m < measures; ++m) {
            auto *measure = new Measure;
            measure->setCrgNum(number);
            // Measurement days are spread evenly over 730 days. With 200 measurements they are
            // 3.65 days apart, and the date truncates each to a whole day.
            const double day = 730.0 * m / measures;
            // The hour cycles from 8 to 19 with m, and the minute is random.
            measure->setTime(QDateTime(QDate(2024, 1, 1).addDays(int(day)), QTime(8 + m % 12, random.bounded(60))));
            measure->setName(QStringLiteral("Участок %1").arg(c % 17));
            if (turning && random.bounded(100) < 10)
                turned = !turned;
            // About 1.5 percent of measurements are outliers: all 16 values are replaced by a
            // random level unrelated to the wear line.
            const bool outlier = random.bounded(1000) < 15;
            for (int i = 0; i < 16; ++i) {
                // Turned round: left of axle k is right of axle 5 - k.
                int source = i;
                if (turned) {
                    const int base = i < 8 ? 0 : 8;
                    const int axle = (i - base) / 2 + 1;
                    const bool left = (i - base) % 2 == 0;
                    // Example: i = 0 (axle 1, left) reads source 7 (axle 4, right), and i = 7
                    // reads source 0. Indices 8 to 15 map the same way within their own half.
                    source = base + (4 - axle) * 2 + (left ? 1 : 0);
                }
                // The value is the wheel's level minus linear wear, plus noise of up to ±0.05.
                double v = level[source] - rate[source] * day + (random.generateDouble() - 0.5) * 0.1;
                if (outlier)
                    v = 28.0 + random.bounded(6.0);
                // Values are stored to two decimals.
                measure->setValue(i, std::round(v * 100) / 100);
            }
            list.append(measure);
        }
        // There is one insert per carriage. The measures stay owned here and are deleted after the
        // insert; on failure the process exits with the context's error text.
        if (!insertMeasures(1, list, context)) {
            std::fprintf(stderr, "generate: %s\n", qPrintable(context.errorText()));
            std::exit(1);
        }
        qDeleteAll(list);
    }
}

// Holds cumulative totals read from pg_stat_statements; a run subtracts two readings.
struct Counters
{
    qint64 statements = 0;
    qint64 rows = 0;
};

// What pg_stat_statements counted for the bench database's own statements.
Counters counters(QSqlDatabase db)
{
    QSqlQuery query(db);
    // Calls are summed over all statements of this database. Rows are summed only over statements
    // whose text starts with insert, update, delete or copy, also behind "prepare name as", so the
    // row count is written rows. Statements mentioning pg_stat_statements are left out, and
    // coalesce yields 0 when nothing is recorded.
    query.exec(QStringLiteral(
        "select coalesce(sum(calls), 0), coalesce(sum(rows) filter (where query ~* '^\\s*(prepare\\s+\\S+\\s+as\\s+)?(insert|update|delete|copy)'), 0) "
        "from pg_stat_statements where dbid = (select oid from pg_database where datname = current_database()) "
        "and query !~* 'pg_stat_statements'"));
    Counters c;
    // If the query fails, both counters stay 0.
    if (query.next()) {
        c.statements = query.value(0).toLongLong();
        c.rows = query.value(1).toLongLong();
    }
    return c;
}

// Runs the executer once in a fresh request context. It prints the name, wall milliseconds,
// statements and written rows, then ok or FAILED with the error.
void measureRun(const char *name, Axl::RestDb::DataBaseManager &manager, const Session &session,
                Axl::RestDb::AbstractRequestExecuter &executer, QSqlDatabase probe)
{
    const Counters before = counters(probe);
    QElapsedTimer timer;
    timer.start();
    bool ok = false;
    QString error;
    {
        RequestContext context(nullptr, nullptr, &manager, session);
        QString detail;
        context.checkConnection(detail);
        QJsonObject result;
        // The request document is empty.
        ok = executer.executeJson(context, QJsonDocument(), result);
        error = context.errorText();
    }
    const qint64 ms = timer.elapsed();
    const Counters after = counters(probe);
    // Statements of the probe itself are left out (one per counters call).
    std::printf("%s %lld %lld %lld %s\n", name, ms, after.statements - before.statements - 1,
                after.rows - before.rows, ok ? "ok" : qPrintable(QStringLiteral("FAILED:") + error.simplified()));
    std::fflush(stdout);
}

// Times `calls` spline requests for a grid of `days` days. It prints the average milliseconds per
// call and the number of points sent.
void splineCalls(int port, int days, int calls)
{
    SplineSettings settings;
    settings.port = port;
    const QUrl url = makeServiceUrl(settings.host, settings.port, settings.path);
    Axl::Http::BlockingHttpClient client;
    QVector<int> x;
    QVector<double> y;
    // Samples about 200 days, with a step of days / 200 and at least 1. The step is 3 for 730 days
    // and 50 for 10,000 days.
    for (int d = 0; d < days; d += qMax(1, days / 200)) {
        x.append(d);
        y.append(30.0 - 0.01 * d + std::sin(d) * 0.05);
    }
    // The last sampled day must be days - 1 so the reply covers the whole grid. For 730, the
    // samples already end on 729 (244 points); for 10,000 they end on 9950, so 9999 is added (201
    // points).
    if (x.last() != days - 1) {
        x.append(days - 1);
        y.append(30.0 - 0.01 * (days - 1));
    }
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < calls; ++i) {
        QVector<double> out;
        QString error;
        // A call fails if the reply does not hold exactly one value per day; the first failure
        // ends the loop.
        if (!SplineClient::requestSpline(client, url, x, y, out, error) || out.size() != days) {
            std::printf("spline %d FAILED %s\n", days, qPrintable(error));
            return;
        }
    }
    std::printf("spline %d %.2f %d\n", days, timer.nsecsElapsed() / 1e6 / calls, int(x.size()));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("carriages"), QStringLiteral("carriages"), QStringLiteral("n"), QStringLiteral("1000")});
    parser.addOption({QStringLiteral("measures"), QStringLiteral("measurements per carriage"), QStringLiteral("n"), QStringLiteral("200")});
    parser.addOption({QStringLiteral("spline-port"), QStringLiteral("port of the spline stand-in"), QStringLiteral("port")});
    parser.addOption({QStringLiteral("stand-in-carriages"), QStringLiteral("carriages of the stand-in prognosis"), QStringLiteral("n"), QStringLiteral("0")});
    parser.process(app);

    // The temporary directory and its ini file exist until main returns.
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
        ini.setValue(QStringLiteral("keepDbConnection"), "true");
        ini.endGroup();
    }
    QSettings settings(path, QSettings::IniFormat);
    Axl::RestDb::DataBaseManager manager(&settings);
    manager.setSearchPath(QStringLiteral("axl, pg_temp"));
    QString error;
    // If init fails, the error is printed and the bench exits before any data is written.
    if (!manager.init(QStringLiteral("axl"), QStringLiteral("1.0.0.18"), error)) {
        std::fprintf(stderr, "init: %s\n", qPrintable(error));
        return 1;
    }
    // Opens a separate connection for the counters, analyze and the carriage table edits, apart
    // from the contexts' connections.
    QSqlDatabase probe = manager.getCloneDb();
    const Session session(true);
    const int carriages = parser.value(QStringLiteral("carriages")).toInt();
    const int measures = parser.value(QStringLiteral("measures")).toInt();
    {
        RequestContext context(nullptr, nullptr, &manager, session);
        QString detail;
        context.checkConnection(detail);
        QSet<QString> numbers;
        for (int c = 0; c < carriages; ++c)
            numbers.insert(QStringLiteral("%1").arg(50000000 + c));
        // The carriages and all measurements go in one transaction, committed only after
        // generation.
        Axl::Module::TransactionScope transaction(context);
        if (!transaction.begin() || !insertCarriages(numbers, context)) {
            std::fprintf(stderr, "carriages: %s\n", qPrintable(context.errorText()));
            return 1;
        }
        generate(context, carriages, measures);
        transaction.commit();
    }
    // Refreshes planner statistics after the bulk load, so the timed runs plan with statistics of
    // the loaded tables.
    QSqlQuery(probe).exec(QStringLiteral("analyze"));

    CorrelCalculatorExecuter correlation;
    // Each executer runs twice; the rerun works on the state the first run left.
    measureRun("correlation-first", manager, session, correlation, probe);
    measureRun("correlation-rerun", manager, session, correlation, probe);
    // This prognosis gets a factory that makes a LinearSmoother in place of the spline service, so
    // no network call is timed.
    PrognozExecuter fake(SplineSettings(), [] { return std::make_unique<LinearSmoother>(); });
    measureRun("prognosis-fake-first", manager, session, fake, probe);
    measureRun("prognosis-fake-rerun", manager, session, fake, probe);

    // The spline steps run only when --spline-port is given.
    if (parser.isSet(QStringLiteral("spline-port"))) {
        const int port = parser.value(QStringLiteral("spline-port")).toInt();
        splineCalls(port, 730, 50);
        splineCalls(port, 10000, 20);
        const int standIn = parser.value(QStringLiteral("stand-in-carriages")).toInt();
        // Only a count from 1 to carriages - 1 narrows the run; otherwise all carriages take part.
        if (standIn > 0 && standIn < carriages) {
            // The stand-in run over the first carriages only: the others
            // are taken out of the carriage table for it.
            QSqlQuery(probe).exec(QStringLiteral("create table axl.bench_rest as select * from axl.carriages "
                                                 "where crg_num >= '%1'").arg(50000000 + standIn));
            QSqlQuery(probe).exec(QStringLiteral("delete from axl.carriages where crg_num >= '%1'").arg(50000000 + standIn));
        }
        SplineSettings spline;
        spline.port = port;
        PrognozExecuter real(spline);
        measureRun("prognosis-stand-in", manager, session, real, probe);
        // Moves the carriages back and drops the holding table, whatever the run returned.
        if (standIn > 0 && standIn < carriages) {
            QSqlQuery(probe).exec(QStringLiteral("insert into axl.carriages select * from axl.bench_rest"));
            QSqlQuery(probe).exec(QStringLiteral("drop table axl.bench_rest"));
        }
    }
    probe.close();
    return 0;
}
