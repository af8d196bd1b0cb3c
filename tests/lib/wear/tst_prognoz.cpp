// The wear prognosis apart from the database: the series the correlation
// marked, its orientation, the day grid, the rate/days/state table with
// its exact boundaries and the carriage state, through a fake smoother.

#include "lib/wear/carriage.h"
#include "lib/wear/crgparameter.h"
#include "lib/wear/crgparmlist.h"
#include "lib/wear/daypoint.h"
#include "lib/wear/prognoz.h"
#include "lib/wear/smoother.h"

#include <QtTest>

#include <functional>

#include "wearfixtures.h"

using namespace Axl::Wear;
using namespace WearFixtures;

namespace {

constexpr int kNone = CrgParameter::kNoDayLimit;

// Answers what a function of the grid gives; counts its calls.
class FakeSmoother : public Smoother
{
public:
    // When failure is set, every call fails with that message before answer is consulted. The
    // calls counter includes failing calls.
    std::function<QVector<double>(const QVector<int> &, const QVector<double> &)> answer;
    QString failure;
    int calls = 0;

    bool smooth(const QVector<int> &offsets, const QVector<double> &values,
                QVector<double> &smoothed, QString &error) override
    {
        ++calls;
        if (!failure.isEmpty()) {
            error = failure;
            return false;
        }
        smoothed = answer(offsets, values);
        return true;
    }
};

// A straight line falling by `rate` a day from `start`, over the grid.
QVector<double> line(int days, double start, double rate)
{
    QVector<double> out;
    for (int d = 0; d < days; ++d)
        out.append(start - rate * d);
    return out;
}

// Gives sixteen distinct values, so a test can tell which slot a parameter reads. The argument v
// shifts all of them.
Wheels uniform(double v)
{
    return Wheels{{v, v + 0.1, v + 0.2, v + 0.3}, {v + 0.4, v + 0.5, v + 0.6, v + 0.7},
                  {v + 1, v + 1.1, v + 1.2, v + 1.3}, {v + 1.4, v + 1.5, v + 1.6, v + 1.7}};
}

} // namespace

class tst_Prognoz : public QObject
{
    Q_OBJECT

private slots:
    void daysAndStateTable_data();
    void daysAndStateTable();
    void combineState_data();
    void combineState();
    void selectsTheLastSeries();
    void orientationOverWholeChainBeforeDuplicatesDrop_data();
    void orientationOverWholeChainBeforeDuplicatesDrop();
    void buildsTheDayGrid();
    void rateThroughSmootherAtExactBoundaries_data();
    void rateThroughSmootherAtExactBoundaries();
    void carriageTakesSmallestDaysAndWorstState();
    void smootherFailuresEndThePrognosis();
};

void tst_Prognoz::daysAndStateTable_data()
{
    QTest::addColumn<double>("rate");
    QTest::addColumn<double>("decrease");
    QTest::addColumn<int>("parmType");
    QTest::addColumn<int>("days");
    QTest::addColumn<int>("state");

    // rate 2^-6 keeps the square exact: 2 * (L - d) / rate.
    const double r = 0.015625;
    // Rates below 0.01, including negative ones, are normal, and rates above 0.02 are critical;
    // both get no day limit. In between, days is the floor of sqrt(2 * (L - d) / rate), with L = 4
    // for type 1 and 3.5 for type 2. For example, rate 0.015 with decrease 0.4 gives 2 * 3.6 /
    // 0.015 = 480, whose root 21.9 floors to 21.
    QTest::newRow("slow: normal, no limit") << 0.0099 << 0.0 << 1 << kNone << 3;
    QTest::newRow("rising: normal") << -0.5 << 0.0 << 2 << kNone << 3;
    QTest::newRow("fast: critical, no limit") << 0.0201 << 0.0 << 1 << kNone << 1;
    QTest::newRow("rim 0.015, decrease 1.0: 20 days") << 0.015 << 1.0 << 1 << 20 << 1;
    QTest::newRow("rim 0.015, decrease 0.4: 21 days") << 0.015 << 0.4 << 1 << 21 << 2;
    // Up to 20 days is state 1, 21 to 40 is state 2, and beyond 40 is state 3. Here r with 0.875
    // gives 2 * 3.125 * 64 = 400, so 20 days, and -9.1328125 gives 1681, so 41 days.
    QTest::newRow("exactly 20 days") << r << 0.875 << 1 << 20 << 1;
    QTest::newRow("21 days") << r << 0.5546875 << 1 << 21 << 2;
    QTest::newRow("exactly 40 days") << r << -8.5 << 1 << 40 << 2;
    QTest::newRow("41 days") << r << -9.1328125 << 1 << 41 << 3;
    QTest::newRow("flange limit 3.5") << r << 0.375 << 2 << 20 << 1;
    QTest::newRow("rate exactly 0.02 is computed") << 0.02 << 3.0 << 1 << 10 << 1;
    // A decrease at or past the limit leaves no positive square, which yields 0 days and state 1.
    QTest::newRow("decrease beyond the limit: no real root") << r << 5.0 << 1 << 0 << 1;
    QTest::newRow("decrease exactly the limit") << r << 4.0 << 1 << 0 << 1;
}

void tst_Prognoz::daysAndStateTable()
{
    QFETCH(double, rate);
    QFETCH(double, decrease);
    QFETCH(int, parmType);
    QFETCH(int, days);
    QFETCH(int, state);
    // The value -7 seeds both outputs, so a row passes only if daysAndState writes each one.
    int gotDays = -7;
    int gotState = -7;
    Prognoz::daysAndState(rate, decrease, parmType, gotDays, gotState);
    QCOMPARE(gotDays, days);
    QCOMPARE(gotState, state);
}

void tst_Prognoz::combineState_data()
{
    QTest::addColumn<int>("carriage");
    QTest::addColumn<int>("parameter");
    QTest::addColumn<int>("result");
    // Carriage 0 takes the parameter's state, and within 1 to 3 the smaller state wins. A
    // parameter of 4 leaves carriage 3 as it is, carriage 4 stays 4, and a carriage state of 5 or
    // -1 gives 0.
    const int table[][3] = {
        {0, 1, 1}, {0, 3, 3}, {1, 3, 1}, {1, 1, 1}, {2, 1, 1}, {2, 3, 2}, {2, 2, 2},
        {3, 1, 1}, {3, 2, 2}, {3, 3, 3}, {3, 4, 3}, {4, 1, 4}, {5, 1, 0}, {-1, 2, 0},
    };
    for (const auto &row : table)
        QTest::addRow("%d+%d", row[0], row[1]) << row[0] << row[1] << row[2];
}

void tst_Prognoz::combineState()
{
    QFETCH(int, carriage);
    QFETCH(int, parameter);
    QFETCH(int, result);
    QCOMPARE(Prognoz::combineState(carriage, parameter), result);
}

void tst_Prognoz::selectsTheLastSeries()
{
    // States in time order; the series starts at the last 2 and keeps 2, 3, 4.
    const QList<int> states{3, 2, 3, 2, 1, 3, 5, 4, 0, 3};
    MeasureList loaded;
    // selectChain has to sort by time itself, because day 0 ends up last in this list.
    for (int i = states.size() - 1; i >= 0; --i) // loaded in no order
        loaded.append(measure("7", day(i), base(), states.at(i)));
    Carriage carriage(QStringLiteral("7"));
    Prognoz::selectChain(loaded, carriage);
    // selectChain takes every measure out of the list, whether it is kept or not.
    QVERIFY(loaded.isEmpty());
    QList<int> days;
    for (const Measure *m : carriage.measures())
        days.append(int(day(0).date().daysTo(m->time().date())));
    // Kept are day 3 (state 2), day 5 (state 3), day 7 (state 4) and day 9 (state 3). Days 4, 6
    // and 8, with states 1, 5 and 0, are left out.
    QCOMPARE(days, (QList<int>{3, 5, 7, 9}));

    // Without a state 2 no series starts, and the carriage receives nothing.
    MeasureList noStart{measure("7", day(0), base(), 3), measure("7", day(1), base(), 1)};
    Carriage empty(QStringLiteral("7"));
    Prognoz::selectChain(noStart, empty);
    QVERIFY(empty.measures().isEmpty());
}

void tst_Prognoz::orientationOverWholeChainBeforeDuplicatesDrop_data()
{
    QTest::addColumn<QList<int>>("states");
    QTest::addColumn<QList<int>>("dayOf");      // day of each measurement
    QTest::addColumn<QList<bool>>("mirroredKept"); // per kept measurement

    // Each state 4 turns the orientation over for itself and every later measurement, so a second
    // 4 turns it back.
    QTest::newRow("2,4,3 mirrors the second and third")
        << QList<int>{2, 4, 3} << QList<int>{0, 1, 2} << QList<bool>{false, true, true};
    QTest::newRow("2,4,4 mirrors only the second")
        << QList<int>{2, 4, 4} << QList<int>{0, 1, 2} << QList<bool>{false, true, false};
    // The mirrored one is dropped as a same-date duplicate: its turn still counts.
    QTest::newRow("dropped flip is not lost")
        << QList<int>{2, 4, 3, 3} << QList<int>{0, 1, 1, 2} << QList<bool>{false, true, true};
    // Of the three day-0 measurements only the third stays, followed by the one on day 1, and both
    // are plain.
    QTest::newRow("of one date the last stays")
        << QList<int>{2, 3, 3, 3} << QList<int>{0, 0, 0, 1} << QList<bool>{false, false};
}

void tst_Prognoz::orientationOverWholeChainBeforeDuplicatesDrop()
{
    QFETCH(QList<int>, states);
    QFETCH(QList<int>, dayOf);
    QFETCH(QList<bool>, mirroredKept);
    MeasureList loaded;
    for (int i = 0; i < states.size(); ++i)
        loaded.append(measure("7", day(dayOf.at(i), 8 + i), base(), states.at(i)));
    Carriage carriage(QStringLiteral("7"));
    Prognoz::selectChain(loaded, carriage);
    QCOMPARE(carriage.measures().size(), mirroredKept.size());
    // These are the reference wheels: plain holds base() as loaded, and turned holds it mirrored.
    Measure plain;
    setWheels(plain, base());
    Measure turned;
    setWheels(turned, mirrored(base()));
    for (int k = 0; k < mirroredKept.size(); ++k) {
        const Measure &expected = mirroredKept.at(k) ? turned : plain;
        for (int v = 0; v < 16; ++v)
            QCOMPARE(carriage.measures().at(k)->value(v), expected.value(v));
    }
    // Of one date the last stays.
    QList<QDateTime> kept;
    // The last index of each run of equal days is the one kept. For example, days 0, 1, 1, 2 keep
    // indices 0, 2 and 3.
    for (int i = 0; i < dayOf.size(); ++i)
        if (i + 1 == dayOf.size() || dayOf.at(i + 1) != dayOf.at(i))
            kept.append(day(dayOf.at(i), 8 + i));
    for (int k = 0; k < kept.size(); ++k)
        QCOMPARE(carriage.measures().at(k)->time(), kept.at(k));
}

void tst_Prognoz::buildsTheDayGrid()
{
    Carriage carriage(QStringLiteral("7"));
    carriage.measures() = {measure("7", day(0), uniform(1)), measure("7", day(2, 8), uniform(2)),
                           measure("7", day(2, 9), uniform(3)), measure("7", day(5), uniform(4))};
    CrgParameter p(&carriage, 3, CrgParameter::Flange, CrgParameter::Right, 0);
    p.buildDays();
    // The grid has one point per calendar day from the first measure to the last, days 0 to 5.
    // That makes six points, including days without a measure.
    QCOMPARE(p.days().size(), 6);
    QCOMPARE(p.days().at(5)->date(), day(5).date());
    QCOMPARE(p.days().at(4)->dayNum(), 4);
    // Flange right of axle 3: the second right value of the row.
    QVector<double> values;
    p.measuredValues(values);
    // These are the values of uniform(1), uniform(3) and uniform(4), each plus 0.6. The 8 o'clock
    // measure of day 2 gives way to the 9 o'clock one.
    QCOMPARE(values, (QVector<double>{1.6, 3.6, 4.6}));
    QCOMPARE(p.days().at(2)->measure(), carriage.measures().at(2));
    bool found = false;
    // The measured points are 0, 2 and 5. The last is 5, the one before 5 is 2, and nothing comes
    // before 0.
    QCOMPARE(p.lastMeasuredIndex(found), 5);
    QVERIFY(found);
    QCOMPARE(p.previousMeasuredIndex(5, found), 2);
    QVERIFY(found);
    p.previousMeasuredIndex(0, found);
    QVERIFY(!found);
    // Smoothed values must match the grid size, so 5 values are refused and 6 are taken.
    QVERIFY(!p.setSmoothValues(QVector<double>(5, 1.0)));
    QVERIFY(p.setSmoothValues(QVector<double>{6, 5, 4, 3, 2, 1}));
    QCOMPARE(p.smoothValueAt(1), 5.0);
    // Index 6 lies past the six-point grid and reads 0.0.
    QCOMPARE(p.smoothValueAt(6), 0.0);
    // Type 1, side 1, number 4 reads the v + 1.3 slot of uniform(1). Type 3 or number 5 fall
    // outside the table and read 0.0.
    QCOMPARE(CrgParameter::measureValue(*carriage.measures().at(0), 1, 1, 4), 1 + 1.3);
    QCOMPARE(CrgParameter::measureValue(*carriage.measures().at(0), 3, 1, 4), 0.0);
    QCOMPARE(CrgParameter::measureValue(*carriage.measures().at(0), 1, 1, 5), 0.0);
}

void tst_Prognoz::rateThroughSmootherAtExactBoundaries_data()
{
    QTest::addColumn<double>("rate");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("counted");
    // Steps of 1/64 and 1/128 keep the three-day fall exact.
    // Counted: rim 2 * (4 - rate) / rate days, 26 to 28 here: state 2.
    QTest::newRow("0.01 is not below 0.01") << 0.01 << 2 << true;
    QTest::newRow("below 0.01: normal") << 0.0078125 << 3 << false;
    QTest::newRow("above 0.02: critical") << 0.03125 << 1 << false;
    QTest::newRow("2^-6: counted") << 0.015625 << 2 << true;
}

void tst_Prognoz::rateThroughSmootherAtExactBoundaries()
{
    QFETCH(double, rate);
    QFETCH(int, state);
    QFETCH(bool, counted);
    Carriage carriage(QStringLiteral("7"));
    for (int d : {0, 1, 2, 3})
        carriage.measures().append(measure("7", day(d), uniform(1), 3));
    FakeSmoother smoother;
    // With offsets.last() equal to 3, the answer is 3 * rate, 2 * rate, rate and 0 on days 0 to 3.
    // It ends at 0 whatever the rate.
    smoother.answer = [rate](const QVector<int> &offsets, const QVector<double> &) {
        QVector<double> out;
        for (int d = 0; d <= offsets.last(); ++d)
            out.append(0.03 * (rate / 0.01) - rate * d);
        return out;
    };
    CrgParmList list(&carriage);
    QString error;
    QVERIFY2(Prognoz::prognoseCarriage(carriage, smoother, list, error), qPrintable(error));
    // There is one smoother call per parameter: rim and flange, on both sides, for four axles, 16
    // in all.
    QCOMPARE(smoother.calls, 16);
    QCOMPARE(list.parameters().size(), 16);
    const CrgParameter *p = list.parameters().first();
    // Every parameter gets the same line, so the first parameter's state is also the carriage's.
    QCOMPARE(p->state(), state);
    QCOMPARE(p->dayCount() != kNone, counted);
    QCOMPARE(carriage.state(), state);
    QCOMPARE(carriage.days() != kNone, counted);
}

void tst_Prognoz::carriageTakesSmallestDaysAndWorstState()
{
    Carriage carriage(QStringLiteral("7"));
    // Measures on days 0, 3, 5 and 9 give a grid of 10 points, whose last two measured points are
    // days 5 and 9.
    for (int d : {0, 3, 5, 9})
        carriage.measures().append(measure("7", day(d), uniform(1), 3));
    // Every parameter falls by 2^-6 a day and its last measured day is one
    // smoothed step below the one before; parameter i starts i higher, so
    // only the last decrease (4 days * 2^-6) matters: sqrt(2*(L-d)/r).
    int call = 0;
    FakeSmoother smoother;
    smoother.answer = [&call](const QVector<int> &offsets, const QVector<double> &values) {
        ++call;
        Q_ASSERT(offsets.size() == values.size());
        return line(offsets.last() + 1, 10.0 + call, 0.015625);
    };
    CrgParmList list(&carriage);
    QString error;
    QVERIFY(Prognoz::prognoseCarriage(carriage, smoother, list, error));
    // Order: rim before flange, left before right, axles 1 to 4.
    const CrgParameter *first = list.parameters().at(0);
    const CrgParameter *ninth = list.parameters().at(8);
    // Index 5 is the right side of axle 2, so indices 0 to 3 are left and 4 to 7 are right. Index
    // 8 is the first flange.
    QCOMPARE(first->parmType(), 1);
    QCOMPARE(first->side(), 1);
    QCOMPARE(list.parameters().at(5)->side(), 2);
    QCOMPARE(list.parameters().at(5)->number(), 2);
    QCOMPARE(ninth->parmType(), 2);
    // rim: 2 * (4 - 0.0625) / 2^-6 = 504 -> 22; flange: 2 * 3.4375 * 64 = 440 -> 20.
    QCOMPARE(first->dayCount(), 22);
    QCOMPARE(first->state(), 2);
    QCOMPARE(ninth->dayCount(), 20);
    QCOMPARE(ninth->state(), 1);
    // The carriage takes the smallest days and the worst state: 20 and 1 from the flange, not 22
    // and 2 from the rim.
    QCOMPARE(carriage.days(), 20);
    QCOMPARE(carriage.state(), 1);
    QCOMPARE(first->days().size(), 10);
}

void tst_Prognoz::smootherFailuresEndThePrognosis()
{
    Carriage carriage(QStringLiteral("7"));
    for (int d : {0, 1, 2, 6})
        carriage.measures().append(measure("7", day(d), uniform(1), 3));
    FakeSmoother shortAnswer;
    shortAnswer.answer = [](const QVector<int> &offsets, const QVector<double> &) {
        // Returns offsets.last() values, which is 6, one short of the 7 grid points.
        return QVector<double>(offsets.last(), 1.0);
    };
    CrgParmList list(&carriage);
    QString error;
    // prognoseCarriage rejects the short answer and names both counts in its error.
    QVERIFY(!Prognoz::prognoseCarriage(carriage, shortAnswer, list, error));
    QCOMPARE(error, QStringLiteral("Ошибка назначения значений сплайна: количество прогнозых точек = 7, элементов сплайна = 6"));

    FakeSmoother failing;
    failing.failure = QStringLiteral("сбой");
    CrgParmList list2(&carriage);
    QVERIFY(!Prognoz::prognoseCarriage(carriage, failing, list2, error));
    QCOMPARE(error, QStringLiteral("сбой"));
    // The first failing call ends the prognosis, and no further parameter is smoothed.
    QCOMPARE(failing.calls, 1);

    Carriage empty(QStringLiteral("8"));
    CrgParmList list3(&empty);
    error = QStringLiteral("x");
    // A carriage with no measures fails with its own message, which is put in front of what error
    // already held.
    QVERIFY(!Prognoz::prognoseCarriage(empty, failing, list3, error));
    QCOMPARE(error, QStringLiteral("Ошибка инициализации массива интервалов!x"));
}

QTEST_APPLESS_MAIN(tst_Prognoz)
#include "tst_prognoz.moc"
