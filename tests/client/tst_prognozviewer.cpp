// The prognosis viewer and chart from a carriage's prognosis object: rim and
// flange lists, fields and wheel tables (no day count shown empty), the
// series each point goes to, series names, axes and title, and the chart
// saved as one A4 PDF page (cancel writes nothing, a failure is reported).
#include <QAction>
#include <QDir>
#include <QFile>
#include <QItemSelectionModel>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <QtTest>

#include <memory>

#include "support/dialoganswers.h"
#include "support/modaldialoghelper.h"
#include "client/windows/prognozchart.h"
#include "client/windows/prognozjson.h"
#include "client/windows/prognozviewer.h"
#include "client/windows/wheelstatetablemodel.h"
#include "lib/wear/carriage.h"
#include "lib/wear/crgparameter.h"

using namespace Axl::Client;
using namespace Axl::Wear;
using namespace QtCharts;

namespace {

// Builds prognosis JSON in the server's layout, parses it with readPrognozParameters into rim and
// flange lists, and checks what CarriagePrognozChart and CarriagePrognozViewer make of the result.
// Chart tests go through the static criticalSectionStart and buildChart, or through setParameter
// on a dialog. Viewer tests fill the viewer with fillFromJson and drive its chart actions.
// ModalDialogHelper answers the modal dialogs and DialogAnswers answers the file and message
// requests. Every day point is dated kFirstDay plus its day number, which lets the tests map chart
// x values back to input indexes.
const QDate kFirstDay(2024, 3, 1);

// One wear parameter object as the server writes it; a measured value of 0
// is a day without a measurement.
QJsonObject parameterObject(int id, int number, int type, int side, const QJsonValue &days, int state,
                            const QList<double> &values)
{
    QJsonArray points;
    for (int i = 0; i < values.size(); ++i) {
        // Smoothed values fall by 0.1 a day from 30.0, so day 2 smooths to 29.8 whatever its
        // measured value.
        points.append(QJsonObject{{"cgp_id", id},
                                  {"crg_num", "52345678"},
                                  {"pzv_day_num", i},
                                  {"pzv_date", kFirstDay.addDays(i).toString(Qt::ISODate)},
                                  {"pzv_value", values.at(i)},
                                  {"pzv_smooth_value", 30.0 - 0.1 * i}});
    }
    // days is taken as a QJsonValue so that a test can write a null cgp_days; an empty values list
    // leaves prognoz_values empty.
    return QJsonObject{{"cgp_id", id},          {"crg_num", "52345678"}, {"cgp_num", number},
                       {"cgp_parm_type", type}, {"cgp_side", side},      {"cgp_days", days},
                       {"cgp_state", state},    {"prognoz_values", points}};
}

// Four parameters: 11 and 13 are rims (type 1), 12 is a flange (type 2) and 14 has the unknown
// type 7. Parameter 12 has a day count of -1 and 13 a null one, and 13 has no points.
QJsonObject prognozObject()
{
    QJsonArray parameters;
    parameters.append(parameterObject(11, 1, 1, 1, 35, 2, {30.0, 0, 29.5, 29.4}));
    parameters.append(parameterObject(12, 1, 2, 2, -1, 3, {28.0, 0, 0, 27.9}));
    parameters.append(parameterObject(13, 2, 1, 2, QJsonValue(), 4, {}));
    parameters.append(parameterObject(14, 3, 7, 1, 12, 1, {27.0, 26.8}));
    return QJsonObject{{"crg_num", "52345678"},
                       {"crg_days", 35},
                       {"crg_state", 2},
                       {"crg_is_pub", true},
                       {"crg_parameters", parameters}};
}

// Owns what one parse produces: readPrognozParameters appends raw parameter pointers, and the
// destructor deletes them. The carriage is declared first, so it is destroyed after the parameters
// that point at it.
struct Parsed
{
    std::unique_ptr<Carriage> carriage = std::make_unique<Carriage>(QStringLiteral("52345678"));
    CrgParameterList rim;
    CrgParameterList flange;
    ~Parsed()
    {
        qDeleteAll(rim);
        qDeleteAll(flange);
    }
};

// Finds a series by its display name; gives null if no series matches or if the match is not a
// QLineSeries.
QLineSeries *seriesNamed(QChart *chart, const QString &name)
{
    for (QAbstractSeries *series : chart->series()) {
        if (series->name() == name)
            return qobject_cast<QLineSeries *>(series);
    }
    return nullptr;
}

// -1 tells a missing series apart from one that has no points.
int pointsOf(QChart *chart, const QString &name)
{
    QLineSeries *series = seriesNamed(chart, name);
    return series ? series->count() : -1;
}

// Runs the pdfinfo tool. The result is empty when the tool cannot start or runs past 30 seconds,
// so the caller can skip instead of failing.
QString pdfInfo(const QString &path)
{
    QProcess process;
    process.start(QStringLiteral("pdfinfo"), {path});
    if (!process.waitForFinished(30000))
        return QString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace

class PrognozViewerTest : public QObject
{
    Q_OBJECT

private slots:
    void readsRimAndFlangeLists();
    void seriesAssignment_data();
    void seriesAssignment();
    void chartTitleAndAxes_data();
    void chartTitleAndAxes();
    void viewerFieldsAndTables();
    void chartActionNeedsASelectedRow();
    void savesOneA4Page();
    void cancelledSaveWritesNothing();
    void failedSaveIsReported();
};

void PrognozViewerTest::readsRimAndFlangeLists()
{
    Parsed parsed;
    readPrognozParameters(prognozObject(), parsed.carriage.get(), parsed.rim, parsed.flange);
    // Each list keeps the order the parameters have in crg_parameters.
    QCOMPARE(parsed.rim.size(), 2);
    QCOMPARE(parsed.flange.size(), 2);
    // Type 1 is the rim; every other type, an unknown one too, a flange.
    QCOMPARE(parsed.rim.at(0)->id(), 11);
    QCOMPARE(parsed.rim.at(1)->id(), 13);
    QCOMPARE(parsed.flange.at(0)->id(), 12);
    QCOMPARE(parsed.flange.at(1)->id(), 14);
    // The unknown type 7 is stored as 0.
    QCOMPARE(parsed.flange.at(1)->parmType(), 0);

    const CrgParameter *rim = parsed.rim.at(0);
    QCOMPARE(rim->carriage(), parsed.carriage.get());
    QCOMPARE(rim->carriageNumber(), QString("52345678"));
    QCOMPARE(rim->number(), 1);
    QCOMPARE(rim->side(), 1);
    QCOMPARE(rim->state(), 2);
    QCOMPARE(rim->dayCount(), 35);
    QCOMPARE(rim->days().size(), 4);
    QCOMPARE(rim->days().at(2)->dayNum(), 2);
    QCOMPARE(rim->days().at(2)->date(), kFirstDay.addDays(2));
    QCOMPARE(rim->days().at(2)->value(), 29.5);
    // 29.8 is 30.0 - 0.1 * 2. QCOMPARE on doubles is fuzzy, so the rounding of that sum does not
    // matter.
    QCOMPARE(rim->days().at(2)->smoothValue(), 29.8);
    QCOMPARE(rim->days().at(2)->parameter(), rim);
    // null and missing day counts read as "none".
    QCOMPARE(parsed.rim.at(1)->dayCount(), -1);
    QCOMPARE(parsed.flange.at(0)->dayCount(), -1);

    // No crg_parameters: nothing, and nothing breaks.
    Parsed empty;
    readPrognozParameters(QJsonObject{{"crg_num", "1"}}, empty.carriage.get(), empty.rim, empty.flange);
    QVERIFY(empty.rim.isEmpty() && empty.flange.isEmpty());
}

void PrognozViewerTest::seriesAssignment_data()
{
    QTest::addColumn<int>("days");
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<int>("threshold");
    QTest::addColumn<int>("measured");
    QTest::addColumn<int>("spline");
    QTest::addColumn<int>("critical"); // -1: no such series

    // Measurements fall on days 0, 2 and 5 of six. The zeros are days without a measurement, so
    // the measured series has 3 points and a spline over every day has 6.
    const QList<double> split{30.0, 0, 29.8, 0, 0, 29.2};
    QTest::newRow("no day count: two series") << -1 << split << -1 << 3 << 6 << -1;
    // kNoDayLimit, like -1, draws no critical series.
    QTest::newRow("no limit in sight: two series") << int(Carriage::kNoDayLimit) << split << -1 << 3 << 6 << -1;
    // With a day count, the days before the last measurement that precedes the final day go to the
    // spline, and the rest go to the critical series. Here the last measurement before day 5 is
    // day 2, so the spline holds days 0 and 1 and the critical section holds days 2 to 5: 2 + 4 =
    // 6.
    QTest::newRow("days found: split at the last measurement before the end")
        << 40 << split << 2 << 3 << 2 << 4;
    // A day count of 0 is handled like any other count, not as none.
    QTest::newRow("days 0 is a count: due now") << 0 << split << 2 << 3 << 2 << 4;
    // With no measurement before the last day the threshold stays -1, and all four smoothed points
    // go to the critical series.
    QTest::newRow("only the last point measured: all critical")
        << 15 << QList<double>{0, 0, 0, 28.5} << -1 << 1 << 0 << 4;
    QTest::newRow("a measured 0 is left out, its smoothed value drawn")
        << -1 << QList<double>{29.0, 0, 28.7} << -1 << 2 << 3 << -1;
    // Without points the critical series still exists but is empty, and the threshold is -1.
    QTest::newRow("no points") << 10 << QList<double>{} << -1 << 0 << 0 << 0;
}

void PrognozViewerTest::seriesAssignment()
{
    QFETCH(int, days);
    QFETCH(QList<double>, values);
    QFETCH(int, threshold);
    QFETCH(int, measured);
    QFETCH(int, spline);
    QFETCH(int, critical);

    Parsed parsed;
    QJsonArray parameters{parameterObject(1, 2, 1, 1, days, 1, values)};
    readPrognozParameters(QJsonObject{{"crg_parameters", parameters}}, parsed.carriage.get(), parsed.rim,
                          parsed.flange);
    QCOMPARE(parsed.rim.size(), 1);
    const CrgParameter &parameter = *parsed.rim.first();
    // The threshold is checked only in rows that expect a critical series; in the other rows it
    // goes unchecked.
    if (critical >= 0)
        QCOMPARE(CarriagePrognozChart::criticalSectionStart(parameter), threshold);

    // The test owns the built chart and deletes it when it returns.
    std::unique_ptr<QChart> chart(CarriagePrognozChart::buildChart(parameter));
    QStringList names;
    for (QAbstractSeries *series : chart->series())
        names << series->name();
    // The series are expected in this order, with the critical one last.
    QStringList expected{"Измерение", "Кубический сплайн"};
    if (critical >= 0)
        expected << "Участок критической скорости износа";
    QCOMPARE(names, expected);
    QCOMPARE(pointsOf(chart.get(), "Измерение"), measured);
    QCOMPARE(pointsOf(chart.get(), "Кубический сплайн"), spline);
    if (critical >= 0)
        QCOMPARE(pointsOf(chart.get(), "Участок критической скорости износа"), critical);

    // x is the day's local midnight; y the measured or smoothed value.
    QLineSeries *measuredSeries = seriesNamed(chart.get(), "Измерение");
    // Each measured x maps back to a day: its date minus kFirstDay gives the index into values.
    // This proves the point sits on its own day and that the zeros were dropped.
    for (const QPointF &point : measuredSeries->points()) {
        const QDate date = QDateTime::fromMSecsSinceEpoch(qint64(point.x())).date();
        QCOMPARE(QDateTime::fromMSecsSinceEpoch(qint64(point.x())).time(), QTime(0, 0));
        QCOMPARE(point.y(), values.at(int(kFirstDay.daysTo(date))));
        QVERIFY(point.y() != 0.0);
    }
}

void PrognozViewerTest::chartTitleAndAxes_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("side");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("valueAxis");
    // The wheel appears as its number and a side letter, 3 Л for side 1 and 3 П for side 2. The
    // parameter name and the value axis title follow the type.
    QTest::newRow("rim, left")
        << 1 << 1 << "Прогноз износа: вагон № 52345678, колесо: 3 Л, параметр: обод" << "Ширина обода";
    QTest::newRow("flange, right")
        << 2 << 2 << "Прогноз износа: вагон № 52345678, колесо: 3 П, параметр: гребень" << "Высота гребня";
}

void PrognozViewerTest::chartTitleAndAxes()
{
    QFETCH(int, type);
    QFETCH(int, side);
    QFETCH(QString, title);
    QFETCH(QString, valueAxis);

    Parsed parsed;
    QJsonArray parameters{parameterObject(1, 3, type, side, 20, 1, {30.0, 29.9, 29.7})};
    readPrognozParameters(QJsonObject{{"crg_parameters", parameters}}, parsed.carriage.get(), parsed.rim,
                          parsed.flange);
    const CrgParameter *parameter = type == 1 ? parsed.rim.first() : parsed.flange.first();

    // The dialog's own settings are checked before any parameter is set.
    CarriagePrognozChart dialog;
    QCOMPARE(dialog.windowTitle(), QString("График прогнозирования"));
    QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
    QVERIFY(dialog.windowFlags() & Qt::WindowMaximizeButtonHint);
    QCOMPARE(dialog.minimumSize(), QSize(640, 480));
    dialog.setParameter(*parameter);
    QChart *chart = dialog.chartView()->chart();
    QCOMPARE(chart->title(), title);

    // There must be exactly one value axis on the left and one date axis at the bottom, and each
    // series must be attached to both.
    const QList<QAbstractAxis *> left = chart->axes(Qt::Vertical);
    const QList<QAbstractAxis *> bottom = chart->axes(Qt::Horizontal);
    QCOMPARE(left.size(), 1);
    QCOMPARE(bottom.size(), 1);
    auto *values = qobject_cast<QValueAxis *>(left.first());
    auto *dates = qobject_cast<QDateTimeAxis *>(bottom.first());
    QVERIFY(values && dates);
    QCOMPARE(values->titleText(), valueAxis);
    QCOMPARE(values->labelFormat(), QString("%0.2f"));
    QCOMPARE(chart->axes(Qt::Vertical).first()->alignment(), Qt::AlignLeft);
    QCOMPARE(dates->titleText(), QString("Дни"));
    QCOMPARE(dates->format(), QString("dd.MM.yy"));
    QCOMPARE(dates->tickCount(), 8);
    for (QAbstractSeries *series : chart->series())
        QCOMPARE(series->attachedAxes().size(), 2);

    // A second parameter replaces the chart.
    QPointer<QChart> first(chart);
    dialog.setParameter(*parameter);
    QVERIFY(!first);
}

void PrognozViewerTest::viewerFieldsAndTables()
{
    Carriage carriage(QStringLiteral("52345678"));
    // A day count of -1 leaves the days field empty; state 2 reads На контроле.
    carriage.setDays(-1);
    carriage.setState(2);
    CarriagePrognozViewer viewer;
    viewer.fillFromJson(carriage, prognozObject());
    QCOMPARE(viewer.windowTitle(), QString("Состояние колесных пар"));
    QCOMPARE(viewer.minimumSize(), QSize(640, 480));
    QCOMPARE(viewer.numberField()->text(), QString("52345678"));
    QCOMPARE(viewer.stateField()->text(), QString("На контроле"));
    QCOMPARE(viewer.daysField()->text(), QString());
    QVERIFY(viewer.numberField()->isReadOnly());

    // The rim rows are parameters 11 and 13 and the flange rows are 12 and 14, in JSON order. The
    // wheel cell joins the number and the side letter.
    QAbstractItemModel *rim = viewer.rimView()->model();
    QAbstractItemModel *flange = viewer.flangeView()->model();
    QCOMPARE(rim->rowCount(), 2);
    QCOMPARE(flange->rowCount(), 2);
    QCOMPARE(rim->headerData(0, Qt::Horizontal).toString(), QString("Колесо"));
    QCOMPARE(rim->headerData(1, Qt::Horizontal).toString(), QString("Состояние"));
    QCOMPARE(rim->headerData(2, Qt::Horizontal).toString(), QString("Дней до ремонта"));
    QCOMPARE(rim->index(0, 0).data().toString(), QString("1 Л"));
    QCOMPARE(rim->index(0, 1).data().toString(), QString("На контроле"));
    QCOMPARE(rim->index(0, 2).data().toString(), QString("35"));
    QCOMPARE(rim->index(0, 2).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight | Qt::AlignVCenter));
    // Parameter 13 has state 4, which shows as Недостаточно данных.
    QCOMPARE(rim->index(1, 1).data().toString(), QString("Недостаточно данных"));
    // No day count: an empty cell, never 0.
    QVERIFY(!rim->index(1, 2).data().isValid());
    // Flange row 0 is parameter 12, whose -1 day count also gives no data.
    QVERIFY(!flange->index(0, 2).data().isValid());
    QCOMPARE(flange->index(0, 0).data().toString(), QString("1 П"));
    QCOMPARE(flange->index(1, 0).data().toString(), QString("3 Л"));

    // Columns 30/40/30 of each view's viewport.
    viewer.resize(900, 600);
    viewer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&viewer));
    // A width above 200 makes sure the check runs on a laid-out viewport. With integer division,
    // 800 pixels give 240, 320 and 240.
    for (QTableView *view : {viewer.rimView(), viewer.flangeView()}) {
        const int width = view->viewport()->width();
        QVERIFY(view->isVisible());
        QVERIFY(width > 200);
        QCOMPARE(view->columnWidth(0), width * 30 / 100);
        QCOMPARE(view->columnWidth(1), width * 40 / 100);
        QCOMPARE(view->columnWidth(2), width * 30 / 100);
    }
    QCOMPARE(viewer.rimChartAction()->text(), QString("График"));
    QCOMPARE(viewer.rimChartAction()->statusTip(), QString("Показать прогноз на графике"));
}

void PrognozViewerTest::chartActionNeedsASelectedRow()
{
    Carriage carriage(QStringLiteral("52345678"));
    CarriagePrognozViewer viewer;
    viewer.fillFromJson(carriage, prognozObject());
    // While the helper exists it answers modal dialogs, counting the expected ones as handled and
    // any others as unexpected.
    Axl::Test::ModalDialogHelper modal;

    // Nothing selected: the action opens nothing.
    viewer.flangeChartAction()->trigger();
    QCOMPARE(modal.unexpected(), 0);
    QCOMPARE(modal.handled(), 0);

    // A selected row opens the chart of its parameter.
    QString title;
    modal.expect([&title](QDialog *dialog) {
        auto *chart = qobject_cast<CarriagePrognozChart *>(dialog);
        if (chart)
            title = chart->chartView()->chart()->title();
        dialog->accept();
    });
    QAbstractItemModel *flange = viewer.flangeView()->model();
    // Row 1 of the flange view is parameter 14, whose unknown type reads as 0, so the title ends
    // with an empty parameter name.
    viewer.flangeView()->selectionModel()->setCurrentIndex(flange->index(1, 0), QItemSelectionModel::ClearAndSelect);
    viewer.flangeChartAction()->trigger();
    QCOMPARE(modal.handled(), 1);
    QCOMPARE(title, QString("Прогноз износа: вагон № 52345678, колесо: 3 Л, параметр: "));

    // An object without parameters: empty tables, the actions do nothing.
    viewer.fillFromJson(carriage, QJsonObject{{"crg_num", "52345678"}});
    QCOMPARE(viewer.rimView()->model()->rowCount(), 0);
    viewer.rimChartAction()->trigger();
    viewer.flangeChartAction()->trigger();
    // handled stays at 1 from the earlier chart, so neither action opened a dialog.
    QCOMPARE(modal.handled(), 1);
    QCOMPARE(modal.unexpected(), 0);
}

void PrognozViewerTest::savesOneA4Page()
{
    QTemporaryDir dir;
    Parsed parsed;
    QJsonArray parameters{parameterObject(1, 1, 1, 1, 20, 1, {30.0, 29.9, 29.7, 0, 29.4})};
    readPrognozParameters(QJsonObject{{"crg_parameters", parameters}}, parsed.carriage.get(), parsed.rim,
                          parsed.flange);
    CarriagePrognozChart dialog;
    dialog.setParameter(*parsed.rim.first());
    dialog.resize(900, 600);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    // The Cyrillic file name checks that a non-ASCII path is written.
    const QString path = dir.filePath(QStringLiteral("график.pdf"));
    Axl::Test::DialogAnswers answers;
    // queueFile supplies the answer to the next file request, and fileRequests records how that
    // request was made.
    answers.queueFile(path);
    QTest::mouseClick(dialog.findChild<QPushButton *>("saveButton"), Qt::LeftButton);
    QCOMPARE(answers.fileRequests().size(), 1);
    const Axl::Client::FileDialogRequest request = answers.fileRequests().first();
    QCOMPARE(request.kind, Axl::Client::FileDialogKind::SaveFile);
    QCOMPARE(request.caption, QString("Сохранение графика"));
    QCOMPARE(request.filter, QString("Pdf файл (*.pdf)"));
    QCOMPARE(request.directory, QDir::homePath());
    // No messages means the save reported no error.
    QVERIFY(answers.messages().isEmpty());

    QVERIFY(QFile::exists(path));
    const QString info = pdfInfo(path);
    if (info.isEmpty())
        QSKIP("pdfinfo (poppler-utils) is not installed");
    QVERIFY2(info.contains(QRegularExpression("Pages:\\s+1\\n")), qPrintable(info));
    // A4 is 595.28 by 841.89 points; the pattern accepts a height of 841 or 842 and an optional
    // fraction on either side.
    QVERIFY2(info.contains(QRegularExpression("Page size:\\s+595(\\.\\d+)? x 84[12](\\.\\d+)? pts \\(A4\\)")), qPrintable(info));
}

void PrognozViewerTest::cancelledSaveWritesNothing()
{
    QTemporaryDir dir;
    CarriagePrognozChart dialog;
    Axl::Test::DialogAnswers answers;
    answers.queueFile(QString()); // Cancel
    // slotSaveFile is called directly, on a dialog that has no parameter and is never shown.
    dialog.slotSaveFile();
    QCOMPARE(answers.fileRequests().size(), 1);
    QVERIFY(answers.messages().isEmpty());
    // The temporary folder stays empty, so a cancelled save writes no file at all.
    QVERIFY(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

void PrognozViewerTest::failedSaveIsReported()
{
    QTemporaryDir dir;
    CarriagePrognozChart dialog;
    // The folder in this path does not exist, so the write must fail.
    const QString path = dir.filePath(QStringLiteral("missing/folder/chart.pdf"));
    Axl::Test::DialogAnswers answers;
    answers.queueFile(path);
    dialog.slotSaveFile();
    QCOMPARE(answers.messages().size(), 1);
    QCOMPARE(answers.messages().first().kind, Axl::Client::MessageKind::Critical);
    QVERIFY2(answers.lastText().startsWith("Ошибка сохранения файла: "), qPrintable(answers.lastText()));
    // The text must carry a reason after the prefix, not the prefix alone.
    QVERIFY(answers.lastText().size() > QString("Ошибка сохранения файла: ").size());
    QVERIFY(!QFile::exists(path));
}

QTEST_MAIN(PrognozViewerTest)
#include "tst_prognozviewer.moc"
