// Which smoothed value restores which missing value of a rejected
// measurement.

#include "lib/wear/carriage.h"
#include "lib/wear/crgparameter.h"
#include "lib/wear/daypoint.h"
#include "lib/wear/errmeasure.h"
#include "lib/wear/restorefill.h"

#include <QtTest>

#include <cmath>
#include <memory>

using namespace Axl::Wear;

namespace {

// A parameter whose grid runs over days 1..3 of January 2024, smoothed
// value = base + day.
CrgParameter *parameter(int axle, int type, int side, double base)
{
    // No carriage, and the last argument is the day count: 3 here, so the grid holds days 0 to 2.
    auto *p = new CrgParameter(nullptr, axle, type, side, 3);
    for (int d = 0; d < 3; ++d)
        p->days().append(new DayPoint(p, d, base + d, 0.0, QDate(2024, 1, 1 + d)));
    return p;
}

// Every index in missing gets 0.0 and every other index gets 30 + i, so present values are never
// zero; the tests expect one restore entry per zeroed index.
ErrMeasure rejected(const QDate &date, const QList<int> &missing)
{
    ErrMeasure m;
    m.setCrgNum(QStringLiteral("5"));
    m.setTime(QDateTime(date, QTime(13, 45), Qt::UTC));
    for (int i = 0; i < 16; ++i)
        m.setValue(i, missing.contains(i) ? 0.0 : 30.0 + i);
    return m;
}

} // namespace

class tst_RestoreFill : public QObject
{
    Q_OBJECT

private slots:
    void entriesMapColumnsToParameters();
    void findsTheSmoothedValueOfTheDate_data();
    void findsTheSmoothedValueOfTheDate();
};

void tst_RestoreFill::entriesMapColumnsToParameters()
{
    // Indexes 0, 5, 6, 9 and 15 are tgl1, tgr3, tgl4, tor1 and tor4 in record order; entries come
    // in index order, parmType is 2 for tg columns and 1 for to columns, and side is 1 for left
    // and 2 for right.
    const QVector<RestoreFill> entries = restoreFillEntries(rejected(QDate(2024, 1, 2), {0, 5, 6, 9, 15}));
    QCOMPARE(entries.size(), 5);
    const struct { const char *column; int type; int side; int axle; } expected[] = {
        {"erm_tgl1", 2, 1, 1}, {"erm_tgr3", 2, 2, 3}, {"erm_tgl4", 2, 1, 4},
        {"erm_tor1", 1, 2, 1}, {"erm_tor4", 1, 2, 4},
    };
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(entries.at(i).column, QString::fromLatin1(expected[i].column));
        QCOMPARE(entries.at(i).parmType, expected[i].type);
        QCOMPARE(entries.at(i).side, expected[i].side);
        QCOMPARE(entries.at(i).axle, expected[i].axle);
        // The value stays 0.0 until findRestoreValues fills it.
        QCOMPARE(entries.at(i).value, 0.0);
    }
    QVERIFY(restoreFillEntries(rejected(QDate(2024, 1, 2), {})).isEmpty());
}

void tst_RestoreFill::findsTheSmoothedValueOfTheDate_data()
{
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QList<int>>("missing");
    QTest::addColumn<bool>("all");
    QTest::addColumn<QList<double>>("values");

    // Parameters: flange left of axles 2 and 3 (bases 100, 200), rim right
    // of axle 1 (base 0: its first day is 0.0), rim left of axle 1 (NaN day).
    QTest::newRow("flange left axle 3 takes axle 3, not 2")
        << QDate(2024, 1, 2) << QList<int>{4} << true << QList<double>{201};
    // 3 January is day 2, so index 2 (tgl2, base 100) gets 102 and index 4 (tgl3, base 200) gets
    // 202.
    QTest::newRow("two values") << QDate(2024, 1, 3) << QList<int>{2, 4} << true << QList<double>{102, 202};
    QTest::newRow("date before the grid") << QDate(2023, 12, 31) << QList<int>{4} << false << QList<double>{0};
    QTest::newRow("date after the grid") << QDate(2024, 1, 4) << QList<int>{4} << false << QList<double>{0};
    // Index 9 is tor1, the base-0 parameter, whose day 0 smoothed value is 0.0 and counts as not
    // found.
    QTest::newRow("smoothed 0.0 is not found") << QDate(2024, 1, 1) << QList<int>{9} << false << QList<double>{0};
    // Index 8 is tol1, whose 2 January smoothed value is set to NaN below.
    QTest::newRow("smoothed NaN is not found") << QDate(2024, 1, 2) << QList<int>{8} << false << QList<double>{0};
    // There is no flange-left parameter for axle 1, so index 0 keeps 0.0 and the result is false;
    // index 4 is still filled with 201.
    QTest::newRow("no such parameter") << QDate(2024, 1, 2) << QList<int>{4, 0} << false << QList<double>{0, 201};
}

void tst_RestoreFill::findsTheSmoothedValueOfTheDate()
{
    QFETCH(QDate, date);
    QFETCH(QList<int>, missing);
    QFETCH(bool, all);
    QFETCH(QList<double>, values);

    QList<CrgParameter *> parameters{parameter(2, 2, 1, 100), parameter(3, 2, 1, 200),
                                     parameter(1, 1, 2, 0), parameter(1, 1, 1, 50)};
    // Day 1, which is 2 January, of the rim-left axle 1 parameter becomes NaN.
    parameters.at(3)->days().at(1)->setSmoothValue(std::nan(""));
    const ErrMeasure m = rejected(date, missing);
    QVector<RestoreFill> entries = restoreFillEntries(m);
    // In each row the expected flag is false whenever some entry keeps 0.0.
    QCOMPARE(findRestoreValues(m, parameters, entries), all);
    QCOMPARE(entries.size(), values.size());
    for (int i = 0; i < values.size(); ++i)
        QCOMPARE(entries.at(i).value, values.at(i));
    qDeleteAll(parameters);
}

QTEST_APPLESS_MAIN(tst_RestoreFill)
#include "tst_restorefill.moc"
