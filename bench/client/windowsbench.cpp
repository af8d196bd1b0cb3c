// bench_clientwindows MODE: one measurement per process, so the peak
// resident size belongs to that measurement alone. Prints one tab-separated
// line: mode, items, seconds, items per second, peak RSS in MiB, and a note
// (bytes, per-item time).
//   prognoz        the prognosis of one carriage with 16 parameters of a
//                  two-year day grid (16 x 730 points): fetched from a
//                  canned loopback reply, parsed and filled into the viewer
//   prognoz-floor  the same reply fetched and parsed by QJsonDocument only
//   chart          the chart of one 730-day parameter built and shown
//   pdf            that chart rendered as one A4 PDF page (size in bytes)
//   carriages      the carriage list window loading 10,000 carriages
//   carriages-floor  requestCarriages of the same reply only
//   filter         one filter keystroke on 100,000 measurement rows (the
//                  proxy of the load-session editor's table); per keystroke
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>

#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "client/shell/clientsession.h"
#include "client/shell/restwear.h"
#include "client/shell/tablesetup.h"
#include "client/windows/carriagelisttablemodel.h"
#include "client/windows/carriagelistwindow.h"
#include "client/windows/measuretablemodel.h"
#include "client/windows/prognozchart.h"
#include "client/windows/prognozjson.h"
#include "client/windows/prognozviewer.h"
#include "support/fakehttpserver.h"

using namespace Axl::Client;
using namespace Axl::Wear;
using Axl::Test::FakeHttpServer;

namespace {

// Parameters per carriage, days per parameter grid, carriages in the list reply and rows in the
// filter table.
constexpr int kParameters = 16;
constexpr int kDays = 730;
constexpr int kCarriages = 10000;
constexpr int kRows = 100000;

double peakRssMiB()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

// Seconds are printed with four decimals; the note goes last and may be empty.
void report(const char *mode, qint64 items, qint64 nanoseconds, const QString &note = QString())
{
    const double seconds = nanoseconds / 1e9;
    std::printf("%s\t%lld\t%.4f\t%.0f\t%.1f\t%s\n", mode, static_cast<long long>(items), seconds,
                seconds > 0 ? items / seconds : 0.0, peakRssMiB(), qPrintable(note));
}

// The object GET ldm/carriage/<number>/prognozvalue answers, indented as
// the server writes it.
QByteArray prognozReply()
{
    // Builds 16 parameters of 730 points each, 11,680 points in all.
    QJsonArray parameters;
    const QDate first(2023, 1, 1);
    for (int p = 0; p < kParameters; ++p) {
        QJsonArray points;
        for (int day = 0; day < kDays; ++day) {
            // Only every 30th day carries a measured value and other days hold 0; the smoothed
            // value is set on every day.
            const double value = day % 30 == 0 ? 32.0 - 0.004 * day : 0.0;
            points.append(QJsonObject{{"cgp_id", p + 1},
                                      {"crg_num", "52345678"},
                                      {"pzv_day_num", day},
                                      {"pzv_date", first.addDays(day).toString(Qt::ISODate)},
                                      {"pzv_value", value},
                                      {"pzv_smooth_value", 32.0 - 0.004 * day + 0.0001 * (day % 7)}});
        }
        // cgp_num cycles from 1 to 4. The parameter type is 1 for the first eight and 2 for the
        // rest. The side is 1 for p 0–3 and 8–11, and 2 for p 4–7 and 12–15.
        parameters.append(QJsonObject{{"cgp_id", p + 1},
                                      {"crg_num", "52345678"},
                                      {"cgp_num", p % 4 + 1},
                                      {"cgp_parm_type", p < 8 ? 1 : 2},
                                      {"cgp_side", p / 4 % 2 + 1},
                                      {"cgp_days", 35},
                                      {"cgp_state", 2},
                                      {"prognoz_values", points}});
    }
    return QJsonDocument(QJsonObject{{"crg_num", "52345678"},
                                     {"crg_days", 35},
                                     {"crg_state", 2},
                                     {"crg_is_pub", true},
                                     {"crg_parameters", parameters}})
        .toJson(QJsonDocument::Indented);
}

// Builds 10,000 carriages numbered 10000000 + 7·i. Every fifth has null days, states cycle from 1
// to 4, and every third is published.
QByteArray carriagesReply()
{
    QJsonArray list;
    for (int i = 0; i < kCarriages; ++i) {
        list.append(QJsonObject{{"crg_num", QString::number(10000000 + i * 7)},
                                {"crg_days", i % 5 == 0 ? QJsonValue() : QJsonValue(i % 400)},
                                {"crg_state", i % 4 + 1},
                                {"crg_is_pub", i % 3 == 0}});
    }
    return FakeHttpServer::envelope(list, 0, QString(), kCarriages).body;
}

// Points the client's global session at the loopback server, gives it a token and marks it
// connected.
void useServer(FakeHttpServer &server)
{
    ClientSession &session = clientSession();
    session.setServer(FakeHttpServer::host());
    session.setPort(server.port());
    session.setToken("dG9rZW4=");
    session.setConnected();
}

// Owns the parameter lists that readPrognozParameters fills and deletes them when it goes out of
// scope.
struct Parsed
{
    Carriage carriage{QStringLiteral("52345678")};
    CrgParameterList rim;
    CrgParameterList flange;
    ~Parsed()
    {
        qDeleteAll(rim);
        qDeleteAll(flange);
    }
};

int prognoz(bool floor)
{
    FakeHttpServer server;
    if (!server.listen())
        return 1;
    const QByteArray body = prognozReply();
    server.setReply("GET", "/api/ldm/carriage/52345678/prognozvalue", FakeHttpServer::json(body));
    useServer(server);
    // The viewer is built before the clock starts, so only the fetch, parse and fill are timed.
    Carriage carriage(QStringLiteral("52345678"));
    CarriagePrognozViewer viewer;
    QElapsedTimer timer;
    timer.start();
    QByteArray reply;
    QString error;
    if (!requestPrognozValues(carriage, reply, error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const QJsonDocument document = QJsonDocument::fromJson(reply);
    if (!floor)
        viewer.fillFromJson(carriage, document.object());
    const qint64 elapsed = timer.nsecsElapsed();
    // The item count is every point of the reply: 16 × 730.
    report(floor ? "prognoz-floor" : "prognoz", qint64(kParameters) * kDays, elapsed,
           QStringLiteral("%1 bytes").arg(body.size()));
    return 0;
}

int chart(bool pdf)
{
    Parsed parsed;
    // Parsing happens before the clock starts, so only building and painting the chart are timed.
    readPrognozParameters(QJsonDocument::fromJson(prognozReply()).object(), &parsed.carriage, parsed.rim,
                          parsed.flange);
    CarriagePrognozChart dialog;
    dialog.resize(1000, 700);
    QElapsedTimer timer;
    timer.start();
    // Uses the first parameter of the rim list.
    dialog.setParameter(*parsed.rim.first());
    dialog.show();
    // One event pass processes the show; the grab then forces the chart to paint.
    QApplication::processEvents();
    dialog.chartView()->grab();
    qint64 elapsed = timer.nsecsElapsed();
    if (!pdf) {
        report("chart", kDays, elapsed);
        return 0;
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("chart.pdf"));
    QString error;
    // The PDF time is measured apart from the chart time.
    timer.restart();
    if (!dialog.savePdf(path, error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    elapsed = timer.nsecsElapsed();
    // The note gives the PDF file size, read while the temporary directory still exists.
    report("pdf", 1, elapsed, QStringLiteral("%1 bytes").arg(QFile(path).size()));
    return 0;
}

int carriages(bool floor)
{
    FakeHttpServer server;
    if (!server.listen())
        return 1;
    server.setReply("GET", "/api/ldm/carriage", FakeHttpServer::json(carriagesReply()));
    useServer(server);
    QString error;
    QElapsedTimer timer;
    // The floor mode times requestCarriages alone and frees the list afterwards.
    if (floor) {
        CarriageList list;
        timer.start();
        const bool ok = requestCarriages(list, error);
        const qint64 elapsed = timer.nsecsElapsed();
        qDeleteAll(list);
        if (!ok)
            return 1;
        report("carriages-floor", kCarriages, elapsed);
        return 0;
    }
    CarriageListWindow window;
    window.resize(1000, 700);
    // The window is shown before the clock starts, so its creation is not timed.
    window.show();
    QApplication::processEvents();
    timer.start();
    if (!window.loadData(error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    window.findChild<QTableView *>()->grab(); // sorted and painted once
    const qint64 elapsed = timer.nsecsElapsed();
    // The row count shows how many carriages reached the model.
    report("carriages", window.model()->rowCount(), elapsed);
    return 0;
}

int filter()
{
    QList<Measure *> measures;
    measures.reserve(kRows);
    const QStringList sections{QStringLiteral("Москва - Тверь"), QStringLiteral("Самара - Сызрань"),
                               QStringLiteral("Воронеж - Лиски"), QStringLiteral("Орёл - Курск")};
    const QDateTime start(QDate(2022, 1, 1), QTime(6, 0));
    for (int i = 0; i < kRows; ++i) {
        auto *measure = new Measure;
        // Uses 1,000 distinct carriage numbers, 10000000 + 13·(i % 1000).
        measure->setCrgNum(QString::number(10000000 + i % 1000 * 13));
        // Rows are ten minutes apart.
        measure->setTime(start.addSecs(qint64(i) * 600));
        measure->setName(sections.at(i % sections.size()));
        measure->setMileage(100000 + i * 3);
        measures.append(measure);
    }
    MeasureTableModel model;
    // The model reads the list through this pointer.
    model.setList(&measures);
    QTableView view;
    QSortFilterProxyModel *proxy = nullptr;
    QItemSelectionModel *selection = nullptr;
    // Creates the proxy and the selection model and returns them through proxy and selection.
    attachSortFilterProxy(&view, &model, proxy, selection, true, &view);
    proxy->setSortRole(Qt::UserRole);
    view.resize(900, 600);
    view.show();
    QApplication::processEvents();

    // The operator types "10001" and deletes it again, one key at a time.
    const QStringList keystrokes{"1", "10", "100", "1000", "10001", "1000", "100", "10", "1", ""};
    QElapsedTimer timer;
    timer.start();
    for (const QString &text : keystrokes) {
        proxy->setFilterFixedString(text);
        // The grab repaints the view, so each filter step is timed with its painting.
        view.grab();
    }
    const qint64 elapsed = timer.nsecsElapsed();
    // The items are the ten keystrokes; the note gives milliseconds per keystroke to one decimal.
    report("filter", keystrokes.size(), elapsed,
           QStringLiteral("%1 ms a keystroke").arg(elapsed / 1e6 / keystrokes.size(), 0, 'f', 1));
    // Detaches the list first, so the model never refers to deleted measures.
    model.setList(nullptr);
    qDeleteAll(measures);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // QApplication, not QCoreApplication, because the modes create widgets.
    QApplication app(argc, argv);
    // A missing mode ends in the usage text with exit code 2.
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (mode == "prognoz" || mode == "prognoz-floor")
        return prognoz(mode == "prognoz-floor");
    if (mode == "chart" || mode == "pdf")
        return chart(mode == "pdf");
    if (mode == "carriages" || mode == "carriages-floor")
        return carriages(mode == "carriages-floor");
    if (mode == "filter")
        return filter();
    std::fprintf(stderr, "usage: bench_clientwindows prognoz|prognoz-floor|chart|pdf|carriages|carriages-floor|filter\n");
    return 2;
}
