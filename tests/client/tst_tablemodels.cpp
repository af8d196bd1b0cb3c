// Table models of the load-session, measurement, viewer, carriage and
// rejected-measurement windows: the shared conventions, each model's
// columns, texts and roles, and the column split of the views. Records
// removed by a model that does not own them are deleted here; a model that
// deletes them twice or not at all shows up in the sanitizer build.
#include <QFile>
#include <QIcon>
#include <QLocale>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QtTest>

#include <cmath>
#include <limits>

#include "client/shell/resources.h"
#include "client/windows/carriagetablemodel.h"
#include "client/windows/ccoefficienttablemodel.h"
#include "client/windows/columnfit.h"
#include "client/windows/crgmeasuretablemodel.h"
#include "client/windows/crgmeasuretableview.h"
#include "client/windows/formatlocale.h"
#include "client/windows/ldstableview.h"
#include "client/windows/loadsessiontablemodel.h"
#include "client/windows/measuretablemodel.h"
#include "client/windows/measuretableview.h"
#include "client/windows/parameterstablemodel.h"
#include "client/windows/restoremsrtablemodel.h"
#include "lib/wear/correlcoef.h"
#include "lib/wear/errmeasure.h"
#include "lib/wear/measure.h"

using namespace Axl::Client;
using namespace Axl::Wear;

namespace {

// Every helper time falls in July 2023; only the day, hour and minute vary.
QDateTime at(int day, int hour, int minute)
{
    return QDateTime(QDate(2023, 7, day), QTime(hour, minute));
}

// Allocates a record the caller owns; the tests free measures with qDeleteAll because the measure
// models do not delete them.
Measure *measure(const QString &crg, const QDateTime &time, const QString &name, int mileage, int sttId = 0)
{
    auto *m = new Measure;
    m->setCrgNum(crg);
    m->setTime(time);
    m->setName(name);
    m->setMileage(mileage);
    m->setSttId(sttId);
    return m;
}

QStringList headers(const QAbstractItemModel &model)
{
    QStringList out;
    for (int c = 0; c < model.columnCount(); ++c)
        out << model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    return out;
}

// kWidthShareRole is the per-column share, in percent, that the views use to split their width.
QList<int> shares(const QAbstractItemModel &model)
{
    QList<int> out;
    for (int c = 0; c < model.columnCount(); ++c)
        out << model.headerData(c, Qt::Horizontal, TableModelBase::kWidthShareRole).toInt();
    return out;
}

// Reads the alignment from row 0, so the model needs at least one record; columnsOfEveryModel
// creates one of each kind for this.
QList<int> alignments(const QAbstractItemModel &model)
{
    QList<int> out;
    for (int c = 0; c < model.columnCount(); ++c)
        out << model.index(0, c).data(Qt::TextAlignmentRole).toInt();
    return out;
}

QString cell(const QAbstractItemModel &model, int row, int column, int role = Qt::DisplayRole)
{
    return model.index(row, column).data(role).toString();
}

// The alignment role returns a combined flag value, so the expected values are kept as ints.
constexpr int kLeft = Qt::AlignLeft | Qt::AlignVCenter;
constexpr int kRight = Qt::AlignRight | Qt::AlignVCenter;

} // namespace

class TableModelsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void columnsOfEveryModel_data();
    void columnsOfEveryModel();
    void conventionsWithoutListAndUnderParent();
    void insertAndRemoveAnnounceRows();
    void loadSessionCellsAndKey();
    void measureCellsSortByTypedValue();
    void crgMeasureStateIconAndToolTip_data();
    void crgMeasureStateIconAndToolTip();
    void crgMeasureAndRestoreIndexOfTime();
    void restoreMsrCheckState();
    void carriageModelAndKey();
    void parametersOfFlangeAndRim();
    void coefficientsOfRecordAndDefaults();
    void formattingIgnoresDefaultLocale();
    void viewsSplitColumnsByShares_data();
    void viewsSplitColumnsByShares();
};

void TableModelsTest::initTestCase()
{
    initClientResources();
}

// The shares do not add up to 100 (33+66 = 99, 18+18+42+18 = 96, 33+40+15+10 = 98), and a view
// gives each column its share of the width, rounded down, so part of the width stays unused.
void TableModelsTest::columnsOfEveryModel_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QList<int>>("widths");
    QTest::addColumn<QList<int>>("aligned");

    QTest::newRow("load sessions") << "lds" << QStringList{"Время загрузки", "Имя файла"} << QList<int>{33, 66}
                                   << QList<int>{kLeft, kLeft};
    QTest::newRow("measures") << "msr" << QStringList{"Время", "Вагон", "Участок", "Пробег"}
                              << QList<int>{18, 18, 42, 18} << QList<int>{kRight, kRight, kLeft, kRight};
    QTest::newRow("carriage measures") << "crg" << QStringList{"Время", "Участок", "Пробег", "Состояние"}
                                       << QList<int>{33, 40, 15, 10} << QList<int>{kLeft, kLeft, kRight, kLeft};
    QTest::newRow("rejected") << "err" << QStringList{"Время", "Участок", "Пробег", "Восстановлено"}
                              << QList<int>{33, 40, 15, 10} << QList<int>{kLeft, kLeft, kRight, kLeft};
    QTest::newRow("carriages") << "car" << QStringList{"Номер вагона"} << QList<int>{100} << QList<int>{kLeft};
    QTest::newRow("parameters") << "par" << QStringList{"Параметр", "Значение"} << QList<int>{70, 30}
                                << QList<int>{kLeft, kRight};
    QTest::newRow("coefficients") << "coef" << QStringList{"Параметр", "Значение"} << QList<int>{70, 30}
                                  << QList<int>{kLeft, kRight};
}

// Builds the single model named by the row, gives it its one record (parameters from a default
// Measure, coefficients from no record) and checks headers, shares and alignments.
void TableModelsTest::columnsOfEveryModel()
{
    QFETCH(QString, model);
    QFETCH(QStringList, titles);
    QFETCH(QList<int>, widths);
    QFETCH(QList<int>, aligned);

    // One record of each kind so that the alignment role can be read.
    LoadSessionList sessions{new LoadSession(1, at(1, 8, 0), "a.csv", "")};
    // Measures and carriage measures share one list type, so the "crg" row reads the same record.
    MeasureList measures{measure("1", at(1, 8, 0), "x", 1)};
    ErrMeasureList errMeasures{new ErrMeasure};
    CarriageList carriages{new Carriage("1")};
    Measure source;

    // The model is destroyed before the lists are freed, so it never refers to deleted records;
    // destroying it does not delete them, so each list is then freed here exactly once.
    std::unique_ptr<QAbstractItemModel> m;
    if (model == "lds") {
        auto *lds = new LoadSessionTableModel;
        lds->setList(&sessions);
        m.reset(lds);
    } else if (model == "msr") {
        auto *msr = new MeasureTableModel;
        msr->setList(&measures);
        m.reset(msr);
    } else if (model == "crg") {
        auto *crg = new CrgMeasureTableModel;
        crg->setList(&measures);
        m.reset(crg);
    } else if (model == "err") {
        auto *err = new RestoreMsrTableModel;
        err->setList(&errMeasures);
        m.reset(err);
    } else if (model == "car") {
        auto *car = new CarriageTableModel;
        car->setList(&carriages);
        m.reset(car);
    } else if (model == "par") {
        auto *par = new ParametersTableModel(ParametersTableModel::Kind::Flange);
        par->fill(source);
        m.reset(par);
    } else {
        auto *coef = new CCoefficientTableModel;
        coef->fill(nullptr);
        m.reset(coef);
    }

    QCOMPARE(headers(*m), titles);
    QCOMPARE(shares(*m), widths);
    QCOMPARE(alignments(*m), aligned);
    // A header past the last column gives an empty string, and vertical headers and header tool
    // tips give no value.
    QCOMPARE(m->headerData(titles.size(), Qt::Horizontal, Qt::DisplayRole).toString(), QString());
    QVERIFY(!m->headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());
    QVERIFY(!m->headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());

    m.reset();
    qDeleteAll(sessions);
    qDeleteAll(measures);
    qDeleteAll(errMeasures);
    qDeleteAll(carriages);
}

// Without a list a model still has its 4 columns but no rows; invalid indices, out-of-range rows
// or columns, and any parent index all give empty results, since the table is flat.
void TableModelsTest::conventionsWithoutListAndUnderParent()
{
    MeasureTableModel model;
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.columnCount(), 4);
    QVERIFY(!model.data(model.index(0, 0)).isValid());
    QVERIFY(!model.data(QModelIndex()).isValid());

    MeasureList measures{measure("7", at(1, 8, 0), "A", 10)};
    model.setList(&measures);
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.rowCount(model.index(0, 0)), 0);
    QVERIFY(!model.index(0, 0, model.index(0, 0)).isValid());
    QVERIFY(!model.data(model.index(1, 0)).isValid());
    QVERIFY(!model.data(model.index(0, 4)).isValid());
    QVERIFY(!model.index(0, 0).data(Qt::DecorationRole).isValid());

    // A wholesale change of the list goes through a reset.
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    // The list may be changed only between beginListChange and endListChange; that pair emits
    // exactly one modelReset, after which the row count is read again from the list.
    model.beginListChange();
    qDeleteAll(measures);
    measures.clear();
    model.endListChange();
    QCOMPARE(reset.count(), 1);
    QCOMPARE(model.rowCount(), 0);
}

void TableModelsTest::insertAndRemoveAnnounceRows()
{
    // The owner appends, the model announces; removal deletes only in the
    // models that own what they remove (load sessions, carriages).
    LoadSessionList sessions;
    // The list belongs to the caller; the model only reads it and announces changes.
    LoadSessionTableModel lds;
    lds.setList(&sessions);
    QSignalSpy inserted(&lds, &QAbstractItemModel::rowsInserted);
    sessions.append(new LoadSession(5, at(1, 8, 0), "a.csv", ""));
    // Row size-1 is the record just appended; rowsInserted reports it as row 0 (argument 1 is the
    // first row).
    QVERIFY(lds.insertRows(sessions.size() - 1, 1));
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(inserted.at(0).at(1).toInt(), 0);
    QCOMPARE(lds.rowCount(), 1);
    sessions.append(new LoadSession(6, at(2, 8, 0), "b.csv", ""));
    lds.insertRows(1, 1);
    QSignalSpy removed(&lds, &QAbstractItemModel::rowsRemoved);
    // Removing row 0 takes record 5 out of the list and deletes it, leaving only record 6.
    QVERIFY(lds.removeRows(0, 1));
    QCOMPARE(removed.count(), 1);
    QCOMPARE(sessions.size(), 1);
    QCOMPARE(sessions.at(0)->id(), 6);
    // Row 1 no longer exists, so the removal fails and changes nothing.
    QVERIFY(!lds.removeRows(1, 1));
    QVERIFY(lds.removeRows(0, 1));
    QVERIFY(sessions.isEmpty());

    MeasureList measures{measure("1", at(1, 8, 0), "x", 1), measure("2", at(1, 9, 0), "y", 2)};
    Measure *kept = measures.at(0);
    MeasureTableModel msr;
    msr.setList(&measures);
    // The measure model takes the record out of the list but leaves deleting it to the caller.
    QVERIFY(msr.removeRows(0, 1));
    QCOMPARE(measures.size(), 1);
    delete kept;  // not deleted by the model
    qDeleteAll(measures);

    CarriageList carriages{new Carriage("1"), new Carriage("2")};
    CarriageTableModel car;
    car.setList(&carriages);
    QVERIFY(car.removeRows(0, 2));
    QVERIFY(carriages.isEmpty());

    // updateRow reports every column of the row.
    LoadSessionList one{new LoadSession(1, at(1, 8, 0), "a.csv", "")};
    // setList switches the model to a new list; updateRow(0) then emits one dataChanged spanning
    // columns 0 to 1, and a row outside the list emits nothing.
    lds.setList(&one);
    QSignalSpy changed(&lds, &QAbstractItemModel::dataChanged);
    lds.updateRow(0);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toModelIndex(), lds.index(0, 0));
    QCOMPARE(changed.at(0).at(1).toModelIndex(), lds.index(0, 1));
    lds.updateRow(3);
    QCOMPARE(changed.count(), 1);
    qDeleteAll(one);
}

void TableModelsTest::loadSessionCellsAndKey()
{
    // An id of 2^40 does not fit in 32 bits, so the lookups below show that ids are compared in
    // full.
    const qint64 big = qint64(1) << 40;
    LoadSessionList sessions{new LoadSession(3, QDateTime(QDate(2023, 7, 15), QTime(8, 5, 42)), "first.csv", ""),
                             new LoadSession(big, at(1, 23, 59), "second.csv", "n")};
    LoadSessionTableModel model;
    model.setList(&sessions);

    // The shown time drops the seconds: 08:05:42 appears as "08:05".
    QCOMPARE(cell(model, 0, 0), QString("15.07.2023 08:05"));
    QCOMPARE(cell(model, 0, 1), QString("first.csv"));
    QCOMPARE(model.index(0, 0).data(TableModelBase::kSortRole).toDateTime(), sessions.at(0)->time());
    QCOMPARE(model.indexOfSession(big), model.index(1, 0));
    QCOMPARE(model.indexOfSession(3), model.index(0, 0));
    // big + 3 has the same low 32 bits as 3, but must not find row 0.
    QVERIFY(!model.indexOfSession(big + 3).isValid());  // same low 32 bits
    QVERIFY(!model.indexOfSession(-1).isValid());
    // keyAt gives the session id as a 64-bit integer; a row past the end gives no value.
    QCOMPARE(model.keyAt(1).toLongLong(), big);
    QVERIFY(!model.keyAt(2).isValid());

    // Sorted by the load time as a time, not as text.
    QSortFilterProxyModel proxy;
    // With the sort role set, 1 July comes before 15 July, so second.csv is first.
    proxy.setSourceModel(&model);
    proxy.setSortRole(TableModelBase::kSortRole);
    proxy.sort(0);
    QCOMPARE(proxy.index(0, 1).data().toString(), QString("second.csv"));
    qDeleteAll(sessions);
}

void TableModelsTest::measureCellsSortByTypedValue()
{
    // The carriage number keeps its leading spaces in the cell; mileage is shown as a plain
    // integer and sorted by its int sort role.
    MeasureList measures{measure("  12345", at(15, 8, 5), "Москва - Тверь", 900),
                         measure("2", QDateTime(QDate(2022, 12, 31), QTime(23, 59)), "Б", 10000),
                         measure("3", at(2, 0, 0), "А", 95)};
    MeasureTableModel model;
    model.setList(&measures);
    QCOMPARE(cell(model, 0, 0), QString("15.07.2023 08:05"));
    QCOMPARE(cell(model, 0, 1), QString("  12345"));
    QCOMPARE(cell(model, 0, 2), QString("Москва - Тверь"));
    QCOMPARE(cell(model, 1, 3), QString("10000"));  // no group separator
    QCOMPARE(model.index(1, 3).data(TableModelBase::kSortRole), QVariant(10000));

    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    proxy.setSortRole(TableModelBase::kSortRole);
    proxy.sort(MeasureTableModel::TimeColumn);
    // Sorting by the time value puts the 2022 record first; sorting by text would put "31.12.2022"
    // after "15.07.2023".
    QCOMPARE(proxy.index(0, 1).data().toString(), QString("2"));  // 2022 before 2023 though "31." > "15."
    QCOMPARE(proxy.index(2, 1).data().toString(), QString("  12345"));
    proxy.sort(MeasureTableModel::MileageColumn);
    // As numbers 95 < 900 < 10000; as text "10000" would come first.
    QCOMPARE(proxy.index(0, 3).data().toString(), QString("95"));
    QCOMPARE(proxy.index(2, 3).data().toString(), QString("10000"));

    // The filter looks at what the cells show.
    proxy.setFilterKeyColumn(-1);
    // The proxy filters on the display role, so the date text "31.12.2022" matches, and "тверь"
    // matches the capitalised name once case is ignored.
    proxy.setFilterFixedString("тверь");
    proxy.setFilterCaseSensitivity(Qt::CaseInsensitive);
    QCOMPARE(proxy.rowCount(), 1);
    proxy.setFilterFixedString("31.12.2022");
    QCOMPARE(proxy.rowCount(), 1);
    qDeleteAll(measures);
}

// States 0 to 5 each have an icon and a tool tip; -1 and 6, outside that range, have neither.
void TableModelsTest::crgMeasureStateIconAndToolTip_data()
{
    QTest::addColumn<int>("sttId");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QString>("toolTip");
    QTest::newRow("-1") << -1 << QString() << QString();
    QTest::newRow("0") << 0 << ":state_undef" << "Не определен";
    QTest::newRow("1") << 1 << ":state_not_identified" << "Не идентифицировано";
    QTest::newRow("2") << 2 << ":state_start_series" << "Начало серии";
    QTest::newRow("3") << 3 << ":state_direct_mov" << "Прямое движение";
    QTest::newRow("4") << 4 << ":state_reverse_mov" << "Обратное движение";
    QTest::newRow("5") << 5 << ":state_enjection" << "Выброс";
    QTest::newRow("6") << 6 << QString() << QString();
}

void TableModelsTest::crgMeasureStateIconAndToolTip()
{
    QFETCH(int, sttId);
    QFETCH(QString, icon);
    QFETCH(QString, toolTip);

    MeasureList measures{measure("1", at(3, 10, 30), "Участок 1", 1234, sttId)};
    CrgMeasureTableModel model;
    model.setList(&measures);
    // The state column shows the state only as an icon with a tool tip and has no display text.
    const QModelIndex state = model.index(0, CrgMeasureTableModel::StateColumn);

    QCOMPARE(CrgMeasureTableModel::stateIconName(sttId), icon);
    QCOMPARE(state.data(Qt::ToolTipRole).toString(), toolTip);
    QCOMPARE(state.data(Qt::ToolTipRole).isValid(), !toolTip.isEmpty());
    QCOMPARE(state.data(Qt::DecorationRole).isValid(), !icon.isEmpty());
    QVERIFY(!state.data(Qt::DisplayRole).isValid());
    if (!icon.isEmpty()) {
        // The icon path must exist among the loaded resources and give a non-null 16×16 pixmap.
        QVERIFY(QFile::exists(icon));
        QVERIFY(!state.data(Qt::DecorationRole).value<QIcon>().pixmap(16, 16).isNull());
    }
    // The other columns carry no icon or tool tip.
    QVERIFY(!model.index(0, 0).data(Qt::DecorationRole).isValid());
    // Time, section and mileage keep their usual text in this model.
    QVERIFY(!model.index(0, 1).data(Qt::ToolTipRole).isValid());
    QCOMPARE(cell(model, 0, 0), QString("03.07.2023 10:30"));
    QCOMPARE(cell(model, 0, 1), QString("Участок 1"));
    QCOMPARE(cell(model, 0, 2), QString("1234"));
    qDeleteAll(measures);
}

// indexOfTime returns the first row whose time is exactly equal: two rows share 2 July 08:00, so
// row 1 is found, and one second later nothing matches.
void TableModelsTest::crgMeasureAndRestoreIndexOfTime()
{
    MeasureList measures{measure("1", at(1, 8, 0), "a", 1), measure("1", at(2, 8, 0), "b", 2),
                         measure("1", at(2, 8, 0), "c", 3)};
    CrgMeasureTableModel crg;
    QVERIFY(!crg.indexOfTime(at(1, 8, 0)).isValid());  // no list yet
    crg.setList(&measures);
    QCOMPARE(crg.indexOfTime(at(2, 8, 0)), crg.index(1, 0));
    QVERIFY(!crg.indexOfTime(QDateTime(QDate(2023, 7, 2), QTime(8, 0, 1))).isValid());
    // An empty key finds no row.
    QVERIFY(!crg.indexOfKey(QVariant()).isValid());

    ErrMeasureList errMeasures;
    for (int day : {4, 5}) {
        auto *e = new ErrMeasure;
        e->setTime(at(day, 12, 0));
        errMeasures.append(e);
    }
    // The rejected-measurement model looks up times the same way.
    RestoreMsrTableModel err;
    err.setList(&errMeasures);
    QCOMPARE(err.indexOfTime(at(5, 12, 0)), err.index(1, 0));
    QVERIFY(!err.indexOfTime(at(6, 12, 0)).isValid());
    qDeleteAll(measures);
    qDeleteAll(errMeasures);
}

// The restored flag is shown as a check state only in RestoredColumn, without display text; the
// cell is not user-checkable, so it cannot be changed from the table.
void TableModelsTest::restoreMsrCheckState()
{
    ErrMeasureList errMeasures{new ErrMeasure, new ErrMeasure};
    errMeasures.at(0)->setRestored(true);
    errMeasures.at(0)->setName("Участок");
    errMeasures.at(0)->setMileage(-1);
    RestoreMsrTableModel model;
    model.setList(&errMeasures);
    const int column = RestoreMsrTableModel::RestoredColumn;
    QCOMPARE(model.index(0, column).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    QCOMPARE(model.index(1, column).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    QVERIFY(!model.index(0, column).data(Qt::DisplayRole).isValid());
    QVERIFY(!model.index(0, 0).data(Qt::CheckStateRole).isValid());
    QVERIFY(!(model.flags(model.index(0, column)) & Qt::ItemIsUserCheckable));
    QCOMPARE(cell(model, 0, 1), QString("Участок"));
    // A negative mileage is shown as it is, "-1".
    QCOMPARE(cell(model, 0, 2), QString("-1"));
    qDeleteAll(errMeasures);
}

void TableModelsTest::carriageModelAndKey()
{
    CarriageList carriages{new Carriage("100"), new Carriage("200")};
    CarriageTableModel model;
    model.setList(&carriages);
    QCOMPARE(cell(model, 1, 0), QString("200"));
    // The carriage key is its number string; recordAt returns the same pointer held in the list,
    // and null for an invalid index.
    QCOMPARE(model.indexOfKey(QString("200")), model.index(1, 0));
    QCOMPARE(model.recordAt(model.index(0, 0)), carriages.at(0));
    QVERIFY(!model.recordAt(QModelIndex()));
    qDeleteAll(carriages);
}

void TableModelsTest::parametersOfFlangeAndRim()
{
    Measure m;
    // The values are 10.27, 20.27, 30.27 and so on; each is shown with one decimal and a decimal
    // comma, so 30.27 gives "30,3".
    for (int i = 0; i < kWearValueCount; ++i)
        m.setValue(i, 10.0 * (i + 1) + 0.27);
    m.setTgl1(30.27);
    m.setTor4(-0.05);

    ParametersTableModel flange(ParametersTableModel::Kind::Flange);
    QCOMPARE(flange.rowCount(), 0);
    QSignalSpy reset(&flange, &QAbstractItemModel::modelReset);
    // fill rebuilds the table in one reset and always gives 8 rows.
    flange.fill(m);
    QCOMPARE(reset.count(), 1);
    QCOMPARE(flange.rowCount(), 8);
    const QStringList flangeLabels{"TGL-1", "TGR-1", "TGL-2", "TGR-2", "TGL-3", "TGR-3", "TGL-4", "TGR-4"};
    for (int row = 0; row < 8; ++row)
        QCOMPARE(cell(flange, row, 0), flangeLabels.at(row));
    QCOMPARE(cell(flange, 0, 1), QString("30,3"));
    QCOMPARE(cell(flange, 7, 1), QString("80,3"));

    ParametersTableModel rim(ParametersTableModel::Kind::Rim);
    rim.fill(m);
    const QStringList rimLabels{"TOL-1", "TOR-1", "TOL-2", "TOR-2", "TOL-3", "TOR-3", "TOL-4", "TOR-4"};
    for (int row = 0; row < 8; ++row)
        QCOMPARE(cell(rim, row, 0), rimLabels.at(row));
    QCOMPARE(cell(rim, 0, 1), QString("90,3"));
    // -0.05 rounds to one decimal as "-0,1".
    QCOMPARE(cell(rim, 7, 1), QString("-0,1"));

    // A second fill replaces the rows.
    flange.fill(Measure());
    // A second fill keeps 8 rows; the default record's values are shown as "0,0".
    QCOMPARE(flange.rowCount(), 8);
    QCOMPARE(cell(flange, 0, 1), QString("0,0"));
}

void TableModelsTest::coefficientsOfRecordAndDefaults()
{
    CCoefficientTableModel model;
    model.fill(nullptr);
    // Without a record there are 10 rows: eight coefficients shown as "0,000", the validity as
    // "Нет" and the class as "0".
    QCOMPARE(model.rowCount(), 10);
    const QStringList labels{"Высота левых гребней",
                             "Высота правых гребней",
                             "Высота левых и зеркальных гребней",
                             "Высота правых и зеркальных гребней",
                             "Ширина левых ободов",
                             "Ширина правых ободов",
                             "Ширина левых и зеркальных ободов",
                             "Ширина правых и зеркальных ободов",
                             "признак валидности",
                             "Класс измерения"};
    for (int row = 0; row < 10; ++row)
        QCOMPARE(cell(model, row, 0), labels.at(row));
    for (int row = 0; row < 8; ++row)
        QCOMPARE(cell(model, row, 1), QString("0,000"));
    QCOMPARE(cell(model, 8, 1), QString("Нет"));
    QCOMPARE(cell(model, 9, 1), QString("0"));

    CorrelCoef coef;
    coef.setGrLeft(0.98765);
    coef.setGrRight(-1.0);
    coef.setObRightMirr(0.5);
    coef.setClsId(42);
    coef.setValid(true);
    model.fill(&coef);
    // Coefficients are shown with three decimals: 0.98765 gives "0,988".
    QCOMPARE(cell(model, 0, 1), QString("0,988"));
    QCOMPARE(cell(model, 1, 1), QString("-1,000"));
    QCOMPARE(cell(model, 2, 1), QString("-2,000"));  // not computed
    QCOMPARE(cell(model, 7, 1), QString("0,500"));
    QCOMPARE(cell(model, 8, 1), QString("Да"));
    QCOMPARE(cell(model, 9, 1), QString("42"));

    // A coefficient the server sent as null is empty, not 0; the validity
    // is the record's own flag.
    CorrelCoef partial;
    // NaN gives an empty cell, while a coefficient that was not set keeps its default "-2,000".
    partial.setObLeft(std::numeric_limits<double>::quiet_NaN());
    partial.setValid(false);
    partial.setClsId(5);
    model.fill(&partial);
    QCOMPARE(cell(model, 4, 1), QString());
    QCOMPARE(cell(model, 5, 1), QString("-2,000"));
    QCOMPARE(cell(model, 8, 1), QString("Нет"));
    QCOMPARE(cell(model, 9, 1), QString("5"));
}

void TableModelsTest::formattingIgnoresDefaultLocale()
{
    // Whatever the default locale is, the models keep the Russian decimal
    // comma, and creating them leaves the default alone.
    const QLocale before = QLocale();
    // The default locale is switched to US English, which uses a decimal point and group
    // separators, so any use of it would show up in the cells.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    Measure m;
    m.setTgl1(1234.56);
    ParametersTableModel flange(ParametersTableModel::Kind::Flange);
    CCoefficientTableModel coef;
    MeasureTableModel measures;
    CrgMeasureTableModel crg;
    RestoreMsrTableModel err;
    flange.fill(m);
    QCOMPARE(QLocale().language(), QLocale::English);
    // 1234.56 is shown as "1234,6", with a comma and no group separator; formatLocale likewise
    // writes 1234567 without separators.
    QCOMPARE(cell(flange, 0, 1), QString("1234,6"));
    QCOMPARE(formatLocale().toString(1234567), QString("1234567"));
    QCOMPARE(formatLocale().decimalPoint(), QChar(','));
    // The previous default is restored so that later tests see it unchanged.
    QLocale::setDefault(before);
}

void TableModelsTest::viewsSplitColumnsByShares_data()
{
    QTest::addColumn<QString>("view");
    QTest::addColumn<int>("width");
    QTest::addColumn<QList<int>>("percent");
    // Widths such as 777 and 801 make the products non-integer, so the check covers rounding down.
    QTest::newRow("load sessions 1000") << "lds" << 1000 << QList<int>{33, 66};
    QTest::newRow("load sessions 777") << "lds" << 777 << QList<int>{33, 66};
    QTest::newRow("measures 1000") << "msr" << 1000 << QList<int>{18, 18, 42, 18};
    QTest::newRow("measures 777") << "msr" << 777 << QList<int>{18, 18, 42, 18};
    QTest::newRow("carriage measures 800") << "crg" << 800 << QList<int>{33, 40, 15, 10};
    QTest::newRow("rejected 801") << "err" << 801 << QList<int>{33, 40, 15, 10};
}

// Each view splits its viewport width by the model's shares: an inner width of 775 with shares 33
// and 66 gives 775*33/100 = 255 and 775*66/100 = 511 pixels.
void TableModelsTest::viewsSplitColumnsByShares()
{
    QFETCH(QString, view);
    QFETCH(int, width);
    QFETCH(QList<int>, percent);

    std::unique_ptr<QAbstractItemModel> model;
    std::unique_ptr<QTableView> table;
    if (view == "lds") {
        model.reset(new LoadSessionTableModel);
        table.reset(new LdsTableView);
    } else if (view == "msr") {
        model.reset(new MeasureTableModel);
        table.reset(new MeasureTableView);
    } else if (view == "crg") {
        model.reset(new CrgMeasureTableModel);
        table.reset(new CrgMeasureTableView);
    } else {
        model.reset(new RestoreMsrTableModel);
        // Rejected measurements use the same view class as carriage measures.
        table.reset(new CrgMeasureTableView);
    }
    // Through a proxy, as the windows show them.
    QSortFilterProxyModel proxy;
    // The view reads the shares through the proxy, so the header roles must pass through it.
    proxy.setSourceModel(model.get());
    table->setModel(&proxy);
    table->resize(width, 300);
    table->show();
    QVERIFY(QTest::qWaitForWindowExposed(table.get()));
    QCOMPARE(table->width(), width);
    // A table view's resize events are those of its viewport: the shares
    // are of the width inside the frame, each product cut to whole pixels.
    const int inner = table->viewport()->width();
    // The frame takes under 10 pixels, so the inner width stays close to the outer one.
    QVERIFY(inner > width - 10 && inner <= width);
    QList<int> actual;
    QList<int> expected;
    for (int c = 0; c < proxy.columnCount(); ++c) {
        actual << table->columnWidth(c);
        expected << inner * percent.at(c) / 100;
    }
    QCOMPARE(actual, expected);
}

QTEST_MAIN(TableModelsTest)
#include "tst_tablemodels.moc"
