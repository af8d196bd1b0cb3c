// The measurement viewer: fields and tables filled from a measurement and
// its correlation record, the defaults without one, the validity as the
// server sent it, the 70/30 column split on both tabs, and the viewer
// deleted when it is closed.
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QHeaderView>
#include <QTableView>
#include <QtTest>

#include <limits>
#include <memory>

#include "client/windows/measuredialog.h"
#include "lib/wear/correlcoef.h"
#include "lib/wear/measure.h"

using namespace Axl::Client;
using namespace Axl::Wear;

namespace {

// Opens MeasureDialog through its static showMeasure on a parented sample measurement and reads
// its line edits and table cells by object name. Each test builds its own measurement, and every
// dialog it opens is a child of a stack widget, so the dialog goes when the test returns. The
// sample sets wear value i to 20.0 + i + 0.04 and TGL-1 to 30.27, so each shown cell can be traced
// to one input. The section name keeps its tags to show that they reach the field as plain text.
std::unique_ptr<Measure> sampleMeasure()
{
    auto m = std::make_unique<Measure>();
    m->setCrgNum("52345678");
    m->setTime(QDateTime(QDate(2023, 7, 15), QTime(8, 5)));
    m->setMileage(123456);
    m->setName("Москва - Тверь <b>1</b>");
    for (int i = 0; i < kWearValueCount; ++i)
        m->setValue(i, 20.0 + i + 0.04);
    m->setTgl1(30.27);
    return m;
}

// Returns "<missing>" for an absent edit, so a renamed field fails the comparison with a readable
// value instead of dereferencing null.
QString field(QWidget *dialog, const char *name)
{
    auto *edit = dialog->findChild<QLineEdit *>(name);
    return edit ? edit->text() : QStringLiteral("<missing>");
}

// Reads a cell's display text straight from the view's model; a missing view gives "<missing>", as
// field does.
QString cellOf(QWidget *dialog, const char *view, int row, int column)
{
    auto *table = dialog->findChild<QTableView *>(view);
    return table ? table->model()->index(row, column).data().toString() : QStringLiteral("<missing>");
}

} // namespace

class MeasureDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void showsMeasurementFields();
    void coefficientRows_data();
    void coefficientRows();
    void columnsSplit70To30OnBothTabs();
    void deletedOnClose();
    void nullMeasurementOpensNothing();
};

void MeasureDialogTest::showsMeasurementFields()
{
    QWidget parent;
    auto measure = sampleMeasure();
    QPointer<MeasureDialog> dialog = MeasureDialog::showMeasure(measure.get(), &parent);
    QVERIFY(dialog);
    // It shows a copy: the record may go at once.
    measure.reset();
    QVERIFY(dialog->isVisible());
    QVERIFY(!dialog->isModal());
    QCOMPARE(dialog->parentWidget(), &parent);
    QCOMPARE(dialog->windowTitle(), QString("Просмотр измерения"));
    QVERIFY(!(dialog->windowFlags() & Qt::WindowContextHelpButtonHint));
    QCOMPARE(dialog->minimumHeight(), 400);

    QCOMPARE(field(dialog, "carriageField"), QString("52345678"));
    // The time is shown as dd.MM.yyyy hh:mm, so 15 July 2023 08:05 becomes 15.07.2023 08:05.
    QCOMPARE(field(dialog, "timeField"), QString("15.07.2023 08:05"));
    QCOMPARE(field(dialog, "mileageField"), QString("123456"));
    QCOMPARE(field(dialog, "sectionField"), QString("Москва - Тверь <b>1</b>"));
    for (const char *name : {"carriageField", "timeField", "mileageField", "sectionField"})
        QVERIFY(dialog->findChild<QLineEdit *>(name)->isReadOnly());

    auto *tabs = dialog->findChild<QTabWidget *>("tabs");
    QCOMPARE(tabs->count(), 2);
    QCOMPARE(tabs->tabText(0), QString("Параметры"));
    QCOMPARE(tabs->tabText(1), QString("Коэффициенты корреляции"));
    QCOMPARE(dialog->findChild<QPushButton *>("closeButton")->text(), QString("Закрыть"));

    // Values are rounded to one decimal with a comma: TGL-1 30.27 shows as 30,3, and flange row 7
    // shows 27,0, which matches 20 + 7 + 0.04.
    QCOMPARE(cellOf(dialog, "flangeView", 0, 0), QString("TGL-1"));
    QCOMPARE(cellOf(dialog, "flangeView", 0, 1), QString("30,3"));
    QCOMPARE(cellOf(dialog, "flangeView", 7, 1), QString("27,0"));
    // Rim row 0 shows 28,0 and row 7 shows 35,0, which match the values at indexes 8 and 15 (28.04
    // and 35.04).
    QCOMPARE(cellOf(dialog, "rimView", 0, 0), QString("TOL-1"));
    QCOMPARE(cellOf(dialog, "rimView", 0, 1), QString("28,0"));
    QCOMPARE(cellOf(dialog, "rimView", 7, 0), QString("TOR-4"));
    QCOMPARE(cellOf(dialog, "rimView", 7, 1), QString("35,0"));
}

void MeasureDialogTest::coefficientRows_data()
{
    QTest::addColumn<int>("record");  // 0 none, 1 valid, 2 invalid with a null coefficient
    QTest::addColumn<QStringList>("values");
    // Each list is column 1 of the ten coefficient rows: eight coefficients to three decimals, the
    // validity as Да or Нет, then the class id. Without a record every coefficient is 0,000.
    QTest::newRow("no record") << 0
                               << QStringList{"0,000", "0,000", "0,000", "0,000", "0,000", "0,000", "0,000",
                                              "0,000", "Нет", "0"};
    // With a record, the four coefficients not set here show as -2,000, and 0.91249 rounds to
    // 0,912.
    QTest::newRow("valid") << 1
                           << QStringList{"0,912", "0,850", "-2,000", "-2,000", "0,100", "0,200", "-2,000",
                                          "-2,000", "Да", "1"};
    // A NaN coefficient shows as an empty cell, not as a number.
    QTest::newRow("not valid, null coefficient")
        << 2 << QStringList{"0,912", "", "-2,000", "-2,000", "0,100", "0,200", "-2,000", "-2,000", "Нет", "5"};
}

void MeasureDialogTest::coefficientRows()
{
    QFETCH(int, record);
    QFETCH(QStringList, values);

    auto measure = sampleMeasure();
    CorrelCoef coef;
    if (record > 0) {
        coef.setGrLeft(0.91249);
        coef.setGrRight(record == 2 ? std::numeric_limits<double>::quiet_NaN() : 0.85);
        coef.setObLeft(0.1);
        coef.setObRight(0.2);
        // The flag as the server sent it, whatever the values say.
        coef.setValid(record == 1);
        coef.setClsId(record == 1 ? 1 : 5);
        measure->setCorrelCoef(&coef);
    }
    QWidget parent;
    QPointer<MeasureDialog> dialog = MeasureDialog::showMeasure(measure.get(), &parent);
    QVERIFY(dialog);
    QStringList shown;
    for (int row = 0; row < 10; ++row)
        shown << cellOf(dialog, "coefficientView", row, 1);
    QCOMPARE(shown, values);
}

void MeasureDialogTest::columnsSplit70To30OnBothTabs()
{
    auto measure = sampleMeasure();
    QWidget parent;
    QPointer<MeasureDialog> dialog = MeasureDialog::showMeasure(measure.get(), &parent);
    dialog->resize(700, 500);
    // Column widths are checked only on an exposed window, where the viewports have been laid out.
    QVERIFY(QTest::qWaitForWindowExposed(dialog));

    auto check = [&](const char *name) {
        auto *view = dialog->findChild<QTableView *>(name);
        const int width = view->viewport()->width();
        // A width above 50 rules out a view that was never laid out, where 0 * 70 / 100 would
        // match trivially.
        QVERIFY2(width > 50, name);
        // Integer division: a 600-pixel viewport expects 420 and 180.
        QCOMPARE(view->columnWidth(0), width * 70 / 100);
        QCOMPARE(view->columnWidth(1), width * 30 / 100);
    };
    check("flangeView");
    check("rimView");
    // The coefficient view is on the second tab, so it is checked only after that tab is made
    // current.
    dialog->findChild<QTabWidget *>("tabs")->setCurrentIndex(1);
    check("coefficientView");
    // Resizing again checks that the split follows later size changes as well as the first layout.
    // QTRY_COMPARE waits until the new width has taken effect.
    dialog->resize(900, 500);
    QTRY_COMPARE(dialog->width(), 900);
    check("coefficientView");
}

void MeasureDialogTest::deletedOnClose()
{
    auto measure = sampleMeasure();
    QWidget parent;
    QPointer<MeasureDialog> first = MeasureDialog::showMeasure(measure.get(), &parent);
    QPointer<MeasureDialog> second = MeasureDialog::showMeasure(measure.get(), &parent);
    QVERIFY(first && second && first != second);  // several viewers at once
    QCOMPARE(parent.findChildren<MeasureDialog *>().size(), 2);

    // Both the close button and close() must delete their dialog. The QPointer turns null only on
    // deletion, and QTRY_VERIFY runs the event loop in case the deletion is deferred.
    first->findChild<QPushButton *>("closeButton")->click();
    QTRY_VERIFY(!first);
    second->close();
    QTRY_VERIFY(!second);
    QVERIFY(parent.findChildren<MeasureDialog *>().isEmpty());
}

void MeasureDialogTest::nullMeasurementOpensNothing()
{
    QWidget parent;
    // A null measurement gives a null pointer and creates no dialog under the parent.
    QVERIFY(!MeasureDialog::showMeasure(nullptr, &parent));
    QVERIFY(parent.findChildren<MeasureDialog *>().isEmpty());
}

QTEST_MAIN(MeasureDialogTest)
#include "tst_measuredialog.moc"
