// ListQuery::applyArguments over 100k in-memory records with two filters and
// two order keys: time per run and the peak memory the query adds. Beside it
// the same REST arguments as SQL clauses on a table of the same records in
// PostgreSQL, when the benchmark cluster is there (AXL_TEST_PGHOST ...).
//
// bench_restdb_listquery [--records N] [--runs N]

#include "lib/restdb/listquery.h"
#include "lib/restdb/restarguments.h"
#include "lib/restdb/restdatastruct.h"

#include <QCoreApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVector>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace Axl::RestDb;

namespace {

// One row; ListQuery reads its fields only through valueOf and a column number.
struct Record
{
    int id = 0;
    QString name;
    double weight = 0.0;
    QDate day;
};

// Maps column numbers to the field names used in the REST arguments; the numbers must match the
// cases in valueOf.
const ListColumnTable kColumns = {{0, QStringLiteral("id")},
                                  {1, QStringLiteral("name")},
                                  {2, QStringLiteral("weight")},
                                  {3, QStringLiteral("day")}};

// Any column outside 0..3 gives an invalid QVariant.
QVariant valueOf(const Record *record, int column)
{
    switch (column) {
    case 0:
        return record->id;
    case 1:
        return record->name;
    case 2:
        return record->weight;
    case 3:
        return record->day;
    default:
        return QVariant();
    }
}

// The same description feeds ListQuery and sqlClauses, so both engines see the same four fields.
RestDataStruct description()
{
    RestDataStruct data(QStringLiteral("bench"), QStringLiteral("Benchmark records"));
    data.addField(new RestDataItem(QStringLiteral("id"), QString(), true, true, QVariant::Int), RestDataStruct::List);
    data.addField(new RestDataItem(QStringLiteral("name"), QString(), true, true, QVariant::String),
                  RestDataStruct::List);
    data.addField(new RestDataItem(QStringLiteral("weight"), QString(), true, true, QVariant::Double),
                  RestDataStruct::List);
    data.addField(new RestDataItem(QStringLiteral("day"), QString(), true, true, QVariant::Date),
                  RestDataStruct::List);
    return data;
}

RestArguments arguments()
{
    // Parameters come as query-string pairs: filterfield repeats once per filtered field, and the
    // bracketed suffix names the field that a type, value or order applies to.
    const RestArguments::ParameterList params = {
        {"filterfield", "weight"}, {"filtertype[weight]", "lt"}, {"filtervalue[weight]", "600"},
        {"filterfield", "name"},   {"filtertype[name]", "like"}, {"filtervalue[name]", "a"},
        {"order[name]", "asc"},    {"order[id]", "desc"},        {"page", "3"},
        {"per_page", "50"}};
    RestArguments args(QStringLiteral("/api"), QStringLiteral("localhost"));
    args.parse("GET", QStringLiteral("/api/bench"), params);
    return args;
}

std::vector<Record> makeRecords(int count)
{
    // The fixed seed 42 gives the same records on every start, so both engines and repeated starts
    // work on identical data.
    QRandomGenerator random(42);
    std::vector<Record> records(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        Record &r = records[static_cast<size_t>(i)];
        r.id = i + 1;
        QString name;
        for (int c = 0; c < 6; ++c) {
            const char letter = char('a' + random.bounded(26));
            // About one letter in four is upper-cased, so names mix cases, e.g. six letters like
            // "qAzbkW".
            name += QLatin1Char(random.bounded(4) == 0 ? char(letter - 'a' + 'A') : letter);
        }
        r.name = name;
        // Weights run from 0.00 to 999.99 in steps of 0.01, so the weight filter keeps roughly 60
        // % of the rows.
        r.weight = random.bounded(100000) / 100.0;
        // Days spread over 1500 consecutive days from the start date.
        r.day = QDate(2020, 1, 1).addDays(random.bounded(1500));
    }
    return records;
}

// Peak resident size (VmHWM) in KiB; resettable through clear_refs.
qint64 statusKiB(const char *key)
{
    // Here the key carries its colon; returns the first token after it, or -1 when the file cannot
    // be read or the key is absent.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

bool resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    // True only when the file opened and exactly one byte was written.
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

// Takes the vector by value so the caller's order is kept; for an even count it picks the upper
// middle (index 2 of 4), and an empty vector gives 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// -1 marks a figure not measured; peakMiB stays -1 when no run could reset the peak.
struct Result
{
    double minMs = 0;
    double medianMs = 0;
    int kept = -1;
    int page = -1;
    double peakMiB = -1;
};

Result runListQuery(std::vector<Record> &records, int runs)
{
    // The rows are pointers into records, so records must outlive the queries and must not be
    // resized while they run.
    QList<Record *> rows;
    rows.reserve(int(records.size()));
    for (Record &r : records)
        rows.append(&r);
    const RestArguments args = arguments();
    const RestDataStruct data = description();

    Result result;
    std::vector<double> times;
    // Each run builds a new query, so the time includes buildColumns and setRows as well as
    // applyArguments.
    for (int run = 0; run < runs; ++run) {
        // The resident size is read before the reset and the peak after the run; the largest
        // difference over all runs is kept.
        const qint64 before = statusKiB("VmRSS:");
        const bool peakReset = resetPeak();
        QElapsedTimer timer;
        timer.start();
        ListQuery<Record> query(kColumns, &valueOf);
        query.buildColumns();
        query.setRows(rows);
        QString error;
        if (!query.applyArguments(args, {}, data, error)) {
            std::fprintf(stderr, "applyArguments failed: %s\n", qPrintable(error));
            std::exit(1);
        }
        // pageRows is taken inside the timed part, so producing the page counts too.
        const int page = query.pageRows().size();
        times.push_back(timer.nsecsElapsed() / 1e6);
        const qint64 peak = statusKiB("VmHWM:");
        if (peakReset && peak >= 0 && before >= 0)
            result.peakMiB = qMax(result.peakMiB, (peak - before) / 1024.0);
        // kept and page come from the last run; with identical data every run gives the same
        // values.
        result.kept = query.rowCount();
        result.page = page;
    }
    result.minMs = *std::min_element(times.begin(), times.end());
    result.medianMs = median(times);
    return result;
}

// The same arguments as SQL on a table of the same records.
bool runPostgres(const std::vector<Record> &records, int runs, Result &result, QString &error)
{
    const QByteArray host = qgetenv("AXL_TEST_PGHOST");
    // Without a host the function returns false with a message, and main prints it in place of the
    // PostgreSQL row.
    if (host.isEmpty()) {
        error = QStringLiteral("no benchmark cluster");
        return false;
    }
    QByteArray database = qgetenv("AXL_BENCH_PGDATABASE");
    // The benchmark database name falls back to AXL_TEST_PGDATABASE.
    if (database.isEmpty())
        database = qgetenv("AXL_TEST_PGDATABASE");
    // The connection is named "bench" so main can remove it by name; the port reads as 0 when
    // AXL_TEST_PGPORT is unset or not a number.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("bench"));
    db.setHostName(QString::fromLocal8Bit(host));
    db.setPort(qEnvironmentVariableIntValue("AXL_TEST_PGPORT"));
    db.setUserName(QString::fromLocal8Bit(qgetenv("AXL_TEST_PGUSER")));
    db.setDatabaseName(QString::fromLocal8Bit(database));
    if (!db.open()) {
        error = db.lastError().text();
        return false;
    }
    QSqlQuery q(db);
    // A temporary table exists only for this connection and disappears with it.
    if (!q.exec(QStringLiteral("create temporary table bench_list (id int, name text, weight double precision, "
                               "day date)"))) {
        error = q.lastError().text();
        return false;
    }
    // All rows go in one transaction; each column is bound as a list, so execBatch inserts one row
    // per list element.
    db.transaction();
    QVariantList ids, names, weights, days;
    for (const Record &r : records) {
        ids << r.id;
        names << r.name;
        weights << r.weight;
        days << r.day;
    }
    q.prepare(QStringLiteral("insert into bench_list values (?, ?, ?, ?)"));
    q.addBindValue(ids);
    q.addBindValue(names);
    q.addBindValue(weights);
    q.addBindValue(days);
    if (!q.execBatch() || !db.commit()) {
        error = q.lastError().text();
        return false;
    }
    // analyze gives the planner statistics before timing; its result is not checked.
    q.exec(QStringLiteral("analyze bench_list"));

    QString sql = QStringLiteral("select id, name, weight, day from bench_list");
    QVariantList values;
    // sqlClauses extends sql from the same arguments and fills values with bind values, bound
    // below in order with addBindValue.
    if (!arguments().sqlClauses(description(), sql, values, error))
        return false;
    // kept comes from a separate count with the filters written out; ilike matches
    // case-insensitively.
    QString countSql = QStringLiteral("select count(*) from bench_list where weight < 600 and name ilike '%a%'");
    if (q.exec(countSql) && q.next())
        result.kept = q.value(0).toInt();

    std::vector<double> times;
    // Each run prepares, executes and fetches the whole page, so all three are in the time.
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        QSqlQuery select(db);
        // Forward-only lets the driver skip caching rows already read.
        select.setForwardOnly(true);
        select.prepare(sql);
        for (const QVariant &v : qAsConst(values))
            select.addBindValue(v);
        if (!select.exec()) {
            error = select.lastError().text();
            return false;
        }
        int page = 0;
        while (select.next())
            ++page;
        times.push_back(timer.nsecsElapsed() / 1e6);
        result.page = page;
    }
    result.minMs = *std::min_element(times.begin(), times.end());
    result.medianMs = median(times);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int count = 100000;
    int runs = 7;
    const QStringList args = app.arguments();
    // A non-numeric value reads as 0 and is raised to 1 below.
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--records"))
            count = args.at(i + 1).toInt();
        else if (args.at(i) == QLatin1String("--runs"))
            runs = args.at(i + 1).toInt();
    }
    count = qMax(count, 1);
    runs = qMax(runs, 1);

    // The same records feed both engines, and runPostgres copies them into its table.
    std::vector<Record> records = makeRecords(count);
    const Result ours = runListQuery(records, runs);

    std::printf("ListQuery::applyArguments over %d records (%d runs): filters weight lt 600 and name like a,\n"
                "order name asc and id desc, page 3 of 50; peak = resident memory the run adds\n",
                count, runs);
    std::printf("%-28s %9s %6s %10s %10s %10s %7s\n", "engine", "kept", "page", "min ms", "median ms", "peak MiB",
                "ratio");
    std::printf("%-28s %9d %6d %10.1f %10.1f %10.1f %7s\n", "ListQuery (in memory)", ours.kept, ours.page,
                ours.minMs, ours.medianMs, ours.peakMiB, "1.00");

    Result peer;
    QString error;
    // The ratio is ours / peer, so a value above 1 means the in-memory query is slower.
    if (runPostgres(records, runs, peer, error))
        std::printf("%-28s %9d %6d %10.1f %10.1f %10s %7.2f\n", "PostgreSQL (same clauses)", peer.kept, peer.page,
                    peer.minMs, peer.medianMs, "-", peer.medianMs > 0 ? ours.medianMs / peer.medianMs : 0.0);
    else
        std::printf("%-28s %s\n", "PostgreSQL (same clauses)", qPrintable(error));
    // Called after every QSqlDatabase handle for "bench" has gone out of scope in runPostgres.
    QSqlDatabase::removeDatabase(QStringLiteral("bench"));
    return 0;
}
