// bench_client MODE ARG: one measurement per process, so the peak resident
// size belongs to that measurement alone. Prints one tab-separated line:
// mode, items, seconds, items per second, peak RSS in MiB, RSS before in MiB.
//   csv FILE        Loader of the measurement CSV (Windows-1251)
//   csv-floor FILE  the same file decoded and split into fields only
//   measures N      requestCarriageMeasures of N objects from a canned
//                   loopback reply
//   json-floor N    the same reply parsed by QJsonDocument only

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <sys/resource.h>

#include <cstdio>
#include <cstring>

#include "client/shell/clientsession.h"
#include "client/shell/restwear.h"
#include "client/windows/loader.h"
#include "support/fakehttpserver.h"

using namespace Axl::Client;
using namespace Axl::Wear;

namespace {

// Returns the peak resident size so far. On Linux getrusage reports ru_maxrss in kilobytes, hence
// the division to MiB.
double peakRssMiB()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

// Returns the current resident size from the second field of /proc/self/statm, counted in
// 4096-byte pages. It returns 0 when the file cannot be opened.
double currentRssMiB()
{
    QFile status(QStringLiteral("/proc/self/statm"));
    if (!status.open(QIODevice::ReadOnly))
        return 0.0;
    const QList<QByteArray> fields = status.readAll().split(' ');
    return fields.value(1).toDouble() * 4096.0 / (1024.0 * 1024.0);
}

// Prints one tab-separated result line; the rate is 0 when no time was measured.
void report(const char *mode, qint64 items, qint64 nanoseconds, double rssBefore)
{
    const double seconds = nanoseconds / 1e9;
    std::printf("%s\t%lld\t%.3f\t%.0f\t%.1f\t%.1f\n", mode, static_cast<long long>(items), seconds,
                seconds > 0 ? items / seconds : 0.0, peakRssMiB(), rssBefore);
}

// Builds a reply envelope with `count` measurement objects for one carriage. Times fall by one
// minute per object, newest first: object i is count - i minutes after the start. The 16 wear
// values are 30 + (i % 100) * 0.01 + k, so they differ per wheel.
QByteArray measuresReply(int count)
{
    const char *names[] = {"tgl1", "tgr1", "tgl2", "tgr2", "tgl3", "tgr3", "tgl4", "tgr4",
                           "tol1", "tor1", "tol2", "tor2", "tol3", "tor3", "tol4", "tor4"};
    const QDateTime start(QDate(2020, 1, 1), QTime(0, 0));
    QJsonArray data;
    for (int i = 0; i < count; ++i) {
        QJsonObject object{{"crg_num", "12345678"},
                           {"time", start.addSecs(qint64(count - i) * 60).toString(Qt::ISODate)},
                           {"name", "Москва - Санкт-Петербург"},
                           {"start_code", "2000001"},
                           {"stop_code", "2004001"},
                           {"rail_way", "ОКТ"},
                           {"vervalue", "Достоверно"},
                           {"mileage", 100000 + i},
                           {"uncertain", QJsonValue()},
                           {"speed", 60},
                           {"stt_id", i % 6}};
        for (int k = 0; k < 16; ++k)
            object.insert(QLatin1String(names[k]), 30.0 + (i % 100) * 0.01 + k);
        data.append(object);
    }
    QJsonObject status{{"total_rows", count}, {"error_code", 0}, {"error_message", ""}, {"error_message_detail", ""}};
    // The body is serialised compact, with no indentation.
    return QJsonDocument(QJsonObject{{"data", data}, {"status", status}}).toJson(QJsonDocument::Compact);
}

int runCsv(const QString &file)
{
    MeasureList measures;
    ErrMeasureList errMeasures;
    // The baseline is taken before the loader exists, so the peak minus this value covers the
    // load.
    const double before = currentRssMiB();
    QElapsedTimer timer;
    timer.start();
    Loader loader(&measures, &errMeasures);
    if (!loader.load(file)) {
        std::fprintf(stderr, "%s\n", qPrintable(loader.errorText()));
        return 1;
    }
    const qint64 elapsed = timer.nsecsElapsed();
    // Every input line counts, whether it was accepted, kept as an error row or dropped.
    const qint64 lines = measures.size() + errMeasures.size() + loader.droppedCount();
    report("csv", lines, elapsed, before);
    // The lists are deleted only after the report, so the peak already includes them.
    qDeleteAll(measures);
    qDeleteAll(errMeasures);
    return 0;
}

int runCsvFloor(const QString &fileName)
{
    const double before = currentRssMiB();
    QElapsedTimer timer;
    timer.start();
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return 1;
    QTextStream stream(&file);
    stream.setCodec("Windows-1251");
    // Skips the header line.
    stream.readLine();
    QString line;
    qint64 lines = 0;
    qint64 fields = 0;
    while (stream.readLineInto(&line)) {
        // Counts the fields of each line, including empty ones between separators.
        fields += line.splitRef(QLatin1Char(';'), Qt::KeepEmptyParts).size();
        ++lines;
    }
    const qint64 elapsed = timer.nsecsElapsed();
    report("csv-floor", lines, elapsed, before);
    // Fails when the file held no data fields, for example a header only.
    return fields > 0 ? 0 : 1;
}

int runMeasures(int count)
{
    Axl::Test::FakeHttpServer server;
    if (!server.listen())
        return 1;
    // The canned body is built before the baseline is taken, so it is part of the "before" value.
    server.setReply("GET", "/api/ldm/carriage/12345678", Axl::Test::FakeHttpServer::json(measuresReply(count)));
    // Points the client's global session at the loopback server.
    clientSession().setServer(Axl::Test::FakeHttpServer::host());
    clientSession().setPort(server.port());
    clientSession().setToken("bench");
    const double before = currentRssMiB();
    MeasureList measures;
    QString error;
    QElapsedTimer timer;
    timer.start();
    // Times the request, the reply and its conversion to Measure objects.
    if (!requestCarriageMeasures(QStringLiteral("12345678"), measures, error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const qint64 elapsed = timer.nsecsElapsed();
    report("measures", measures.size(), elapsed, before);
    qDeleteAll(measures);
    return 0;
}

int runJsonFloor(int count)
{
    const QByteArray reply = measuresReply(count);
    const double before = currentRssMiB();
    QElapsedTimer timer;
    timer.start();
    // Only parsing is timed; the reply exists before the clock starts.
    const QJsonDocument document = QJsonDocument::fromJson(reply);
    const int size = document.object().value(QLatin1String("data")).toArray().size();
    const qint64 elapsed = timer.nsecsElapsed();
    report("json-floor", size, elapsed, before);
    // Fails when the parsed array size differs from the count requested.
    return size == count ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Expects exactly a mode and one argument. Usage errors return 2 and failed measurements
    // return 1.
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_client csv|csv-floor FILE | measures|json-floor N\n");
        return 2;
    }
    const QString arg = QString::fromLocal8Bit(argv[2]);
    if (std::strcmp(argv[1], "csv") == 0)
        return runCsv(arg);
    if (std::strcmp(argv[1], "csv-floor") == 0)
        return runCsvFloor(arg);
    if (std::strcmp(argv[1], "measures") == 0)
        return runMeasures(arg.toInt());
    if (std::strcmp(argv[1], "json-floor") == 0)
        return runJsonFloor(arg.toInt());
    std::fprintf(stderr, "unknown mode %s\n", argv[1]);
    return 2;
}
