// The correlation of consecutive measurements: Pearson coefficients, pair
// classes with their strict stage boundaries, measurement states around
// outliers and the stability of the stored pairs.

#include "lib/wear/carriage.h"
#include "lib/wear/carriagecorrelset.h"
#include "lib/wear/correlation.h"
#include "lib/wear/correlcoef.h"
#include "lib/wear/pearsoncorrelation.h"

#include <QtTest>

#include <cmath>

#include "wearfixtures.h"

using namespace Axl::Wear;
using namespace WearFixtures;

// Lets QVector<double> serve as a column type in QTest data tables.
Q_DECLARE_METATYPE(QVector<double>)

namespace {

// Both lists must hold at least four values. Each is taken in the order gr left, gr right, ob
// left, ob right, the first list as the direct coefficients and the second as the mirrored ones.
CorrelCoef coefOf(const QVector<double> &direct, const QVector<double> &mirrored)
{
    CorrelCoef coef;
    coef.setGrLeft(direct.at(0));
    coef.setGrRight(direct.at(1));
    coef.setObLeft(direct.at(2));
    coef.setObRight(direct.at(3));
    coef.setGrLeftMirr(mirrored.at(0));
    coef.setGrRightMirr(mirrored.at(1));
    coef.setObLeftMirr(mirrored.at(2));
    coef.setObRightMirr(mirrored.at(3));
    return coef;
}

// A set whose carriage holds the given measurements in time order.
void fill(CarriageCorrelSet &set, const QList<Measure *> &measures)
{
    // The measurements are assigned first and then sorted by time, so the indexes used by store
    // refer to time order.
    auto *carriage = new Carriage(QStringLiteral("100"));
    carriage->measures() = measures;
    carriage->sortMeasures();
    set.setCarriage(carriage);
}

// What loading stored records gives: the records with their key, linked
// to the measurements that still exist.
void store(CarriageCorrelSet &set, const QList<QPair<int, int>> &pairs)
{
    // Each pair is the index of the current measurement, then of the previous one, and -1 stands
    // for a measurement that no longer exists. A missing side of the key falls back to the fixed
    // days -5 and -4.
    const MeasureList &m = set.carriage()->measures();
    for (const auto &pair : pairs) {
        Measure *current = pair.first >= 0 ? m.at(pair.first) : nullptr;
        Measure *previous = pair.second >= 0 ? m.at(pair.second) : nullptr;
        CorrelCoef *record = makeCorrelCoef(current, previous);
        record->setStoredKey(QStringLiteral("100"), previous ? previous->time() : day(-5),
                             current ? current->time() : day(-4));
        set.records().append(record);
        // Only an existing current measurement is linked back to its record, as loading would do.
        if (current)
            current->setCorrelCoef(record);
    }
}

// Collects each measurement's state id in time order for comparison with the expected lists.
QList<int> states(const CarriageCorrelSet &set)
{
    QList<int> out;
    for (const Measure *m : set.carriage()->measures())
        out.append(m->sttId());
    return out;
}

} // namespace

class tst_Correlation : public QObject
{
    Q_OBJECT

private slots:
    void pearson_data();
    void pearson();
    void classifiesByStrictStages_data();
    void classifiesByStrictStages();
    void constantAxleValuesMakeThePairInvalid();
    void exactMirrorIsMirroredClassAndState();
    void axleVectorVariants();
    void assignsStatesAroundOutliers_data();
    void assignsStatesAroundOutliers();
    void unchangedRerunDeletesAndInsertsNothing();
    void measurementBetweenStoredOnesReplacesOneRecord();
    void recordsOfVanishedMeasurementsAreDeleted();
};

void tst_Correlation::pearson_data()
{
    QTest::addColumn<QVector<double>>("x");
    QTest::addColumn<QVector<double>>("y");
    QTest::addColumn<bool>("ok");
    // A failed calculation is expected to leave the result at -2, so those rows are compared as
    // numbers too.
    QTest::addColumn<double>("expected"); // NaN: not a number expected

    const double nan = std::nan("");
    QTest::newRow("same") << QVector<double>{1, 2, 3, 4} << QVector<double>{2, 4, 6, 8} << true << 1.0;
    QTest::newRow("opposite") << QVector<double>{1, 2, 3, 4} << QVector<double>{4, 3, 2, 1} << true << -1.0;
    QTest::newRow("unrelated") << QVector<double>{1, 2, 3, 4} << QVector<double>{1, 3, 3, 1} << true << 0.0;
    // A constant vector still counts as calculated, but its zero spread makes the coefficient NaN.
    QTest::newRow("constant x") << QVector<double>{1.1, 1.1, 1.1, 1.1} << QVector<double>{1, 2, 3, 4} << true << nan;
    QTest::newRow("constant y") << QVector<double>{1, 2, 3, 4} << QVector<double>{0.3, 0.3, 0.3, 0.3} << true << nan;
    QTest::newRow("empty") << QVector<double>{} << QVector<double>{} << false << -2.0;
    QTest::newRow("sizes differ") << QVector<double>{1, 2, 3} << QVector<double>{1, 2, 3, 4} << false << -2.0;
}

void tst_Correlation::pearson()
{
    QFETCH(QVector<double>, x);
    QFETCH(QVector<double>, y);
    QFETCH(bool, ok);
    QFETCH(double, expected);
    PearsonCorrelation pearson;
    QCOMPARE(pearson.calculate(x, y), ok);
    if (std::isnan(expected))
        QVERIFY(std::isnan(pearson.result()));
    else
        QVERIFY2(std::fabs(pearson.result() - expected) < 1e-12, qPrintable(QString::number(pearson.result())));
}

// From the rows: mean of all four above 0.8 with the other side's mean more than 0.2 lower gives 1
// or 2. Mean of the best three above 0.85 gives 41 or 42. Mean of the best two above 0.9 with a
// gap above 0.1 gives 51 or 52. A value exactly at a threshold fails that stage, and 0 means no
// stage decided. For example, direct all 1 and mirrored all 0.8 have a gap of exactly 0.2, so
// stage 1 fails and stage 2 gives 41.
void tst_Correlation::classifiesByStrictStages_data()
{
    using V = QVector<double>;
    QTest::addColumn<V>("direct");
    QTest::addColumn<V>("mirrored");
    QTest::addColumn<int>("cls");

    QTest::newRow("all four direct") << V{1, 1, 1, 1} << V{0, 0, 0, 0} << 1;
    QTest::newRow("all four mirrored") << V{0.1, 0, 0.2, 0} << V{0.9, 0.95, 0.85, 0.9} << 2;
    QTest::newRow("mean exactly 0.8 fails every stage") << V{0.8, 0.8, 0.8, 0.8} << V{0, 0, 0, 0} << 0;
    QTest::newRow("gap not above 0.2: stage 2 decides") << V{1, 1, 1, 1} << V{0.8, 0.8, 0.8, 0.8} << 41;
    QTest::newRow("best three: example") << V{0.95, 0.9, 0.88, 0.2} << V{0.6, 0.5, 0.4, 0.3} << 41;
    QTest::newRow("means 0.9 and 0.75: stage 2 decides") << V{1, 1, 1, 0.6} << V{0.8, 0.8, 0.8, 0.6} << 41;
    QTest::newRow("best three mirrored") << V{0.5, 0.5, 0.4, 0.0} << V{1, 1, 1, 0} << 42;
    QTest::newRow("best three exactly 0.85") << V{0.85, 0.85, 0.85, -0.2} << V{0.3, 0.3, 0.3, 0.3} << 0;
    QTest::newRow("best two") << V{1, 1, 0.4, -0.8} << V{0.8, -0.4, -1, -1} << 51;
    QTest::newRow("best two mirrored") << V{0.2, 0.1, 0, 0} << V{0.95, 0.95, 0, -1} << 52;
    QTest::newRow("best two exactly 0.9") << V{0.9, 0.9, 0, -1} << V{0.2, 0.2, 0.2, 0.2} << 0;
    QTest::newRow("best two gap not above 0.1") << V{1, 1, 0, -1} << V{0.9, 0.9, 0, -1} << 0;
    QTest::newRow("nothing decides") << V{0.5, 0.4, 0.3, 0.2} << V{0.5, 0.4, 0.3, 0.2} << 0;
}

void tst_Correlation::classifiesByStrictStages()
{
    QFETCH(QVector<double>, direct);
    QFETCH(QVector<double>, mirrored);
    QFETCH(int, cls);
    QCOMPARE(classifyPair(coefOf(direct, mirrored)), cls);
    // Order within a list does not matter.
    std::reverse(direct.begin(), direct.end());
    QCOMPARE(classifyPair(coefOf(direct, mirrored)), cls);
}

void tst_Correlation::constantAxleValuesMakeThePairInvalid()
{
    // A flange vector of four equal values has zero spread, so its coefficient is NaN. The pair is
    // then invalid with class 5.
    Wheels flat = base();
    flat.flangeLeft = {2, 2, 2, 2};
    std::unique_ptr<Measure> a(measure("1", day(0), base()));
    std::unique_ptr<Measure> b(measure("1", day(1), flat));
    std::unique_ptr<CorrelCoef> coef(makeCorrelCoef(b.get(), a.get()));
    QVERIFY(!coef->isValid());
    QVERIFY(std::isnan(coef->grLeft()));
    QCOMPARE(coef->clsId(), 5);
    // Another NaN later never makes it valid again, nor does a number.
    coef->setGrLeft(0.5);
    QVERIFY(!coef->isValid());
}

void tst_Correlation::exactMirrorIsMirroredClassAndState()
{
    CarriageCorrelSet set;
    // The second measurement is the first one mirrored, so every mirrored coefficient should be 1
    // within rounding.
    fill(set, {measure("1", day(0), base()), measure("1", day(1), mirrored(base()))});
    QString error;
    QVERIFY(set.pairMeasures(error));
    QCOMPARE(set.recordsToInsert().size(), 1);
    const CorrelCoef *coef = set.recordsToInsert().first();
    for (double v : {coef->grLeftMirr(), coef->grRightMirr(), coef->obLeftMirr(), coef->obRightMirr()})
        QVERIFY(std::fabs(v - 1.0) < 1e-12);
    QCOMPARE(coef->clsId(), 2);
    assignMeasureStates(set);
    // The first measurement gets 1 and the mirrored one gets 4.
    QCOMPARE(states(set), (QList<int>{1, 4}));
}

void tst_Correlation::axleVectorVariants()
{
    // Four groups of four values, numbered so that the output shows which group was picked and in
    // which order.
    std::unique_ptr<Measure> m(measure("1", day(0), Wheels{{1, 2, 3, 4}, {5, 6, 7, 8}, {11, 12, 13, 14}, {15, 16, 17, 18}}));
    // Kind 1 with variants 0 and 1 gives the first or second group as stored, and variants 2 and 3
    // give the second or first group reversed. Kind 0 gives the third group as stored, or the
    // fourth reversed for variant 2.
    const struct { int kind; int variant; QVector<double> values; } cases[] = {
        {1, 0, {1, 2, 3, 4}}, {1, 1, {5, 6, 7, 8}}, {1, 2, {8, 7, 6, 5}}, {1, 3, {4, 3, 2, 1}},
        {0, 0, {11, 12, 13, 14}}, {0, 2, {18, 17, 16, 15}},
    };
    for (const auto &c : cases) {
        // Seeded with 99 to show that axleVector replaces the vector's contents rather than
        // appending to them.
        QVector<double> v{99};
        axleVector(*m, c.kind, c.variant, v);
        QCOMPARE(v, c.values);
    }
    // An unknown kind or an out-of-range variant leaves the vector as it was.
    QVector<double> untouched{99};
    axleVector(*m, 2, 0, untouched);
    axleVector(*m, 1, 4, untouched);
    QCOMPARE(untouched, QVector<double>{99});
}

void tst_Correlation::assignsStatesAroundOutliers_data()
{
    QTest::addColumn<QList<int>>("kinds"); // 0 base, 1 stranger, 2 halfLike, 3 mirrored base
    // State ids of the measurements in time order. In the rows, a measurement unlike both
    // neighbours gets 5 whenever the measurements on either side of it correlate with each other,
    // whatever their class.
    QTest::addColumn<QList<int>>("expected");

    QTest::newRow("one measurement") << QList<int>{0} << QList<int>{1};
    QTest::newRow("all pair: no series start") << QList<int>{0, 0, 0} << QList<int>{1, 3, 3};
    QTest::newRow("outlier between direct pair") << QList<int>{0, 1, 0} << QList<int>{2, 5, 3};
    QTest::newRow("outlier between best-two pair") << QList<int>{0, 1, 2} << QList<int>{1, 5, 1};
    QTest::newRow("outlier before mirrored") << QList<int>{0, 1, 3} << QList<int>{2, 5, 4};
    QTest::newRow("unidentified then series") << QList<int>{0, 1, 1, 1} << QList<int>{1, 2, 3, 3};
    QTest::newRow("turned round twice") << QList<int>{0, 3, 0} << QList<int>{1, 4, 4};
}

void tst_Correlation::assignsStatesAroundOutliers()
{
    QFETCH(QList<int>, kinds);
    QFETCH(QList<int>, expected);
    QList<Measure *> measures;
    for (int i = 0; i < kinds.size(); ++i) {
        const Wheels w = kinds.at(i) == 0 ? base()
            : kinds.at(i) == 1            ? stranger()
            : kinds.at(i) == 2            ? halfLike()
                                          : mirrored(base());
        // Each measurement is one day after the one before, so the list order is also time order.
        measures.append(measure("1", day(i), w, 0));
    }
    CarriageCorrelSet set;
    fill(set, measures);
    QString error;
    QVERIFY(set.pairMeasures(error));
    assignMeasureStates(set);
    QCOMPARE(states(set), expected);
}

void tst_Correlation::unchangedRerunDeletesAndInsertsNothing()
{
    CarriageCorrelSet set;
    fill(set, {measure("1", day(0), base()), measure("1", day(1), stranger()), measure("1", day(2), base())});
    // Stored records: measurement 1 after 0, and 2 after 1. This is exactly what pairing would
    // produce.
    store(set, {{1, 0}, {2, 1}});
    QString error;
    QVERIFY(set.pairMeasures(error));
    // A rerun over unchanged measurements keeps the stored records as they are, and the last
    // measurement stays linked to its stored record rather than to a new one.
    QVERIFY(set.recordsToInsert().isEmpty());
    QVERIFY(set.recordsToDelete().isEmpty());
    QCOMPARE(set.records().size(), 2);
    QCOMPARE(set.carriage()->measures().at(2)->correlCoef(), set.records().at(1));
}

void tst_Correlation::measurementBetweenStoredOnesReplacesOneRecord()
{
    CarriageCorrelSet set;
    fill(set, {measure("1", day(0), base()), measure("1", day(2), base()), measure("1", day(4), base())});
    store(set, {{1, 0}, {2, 1}});
    // A later upload brings a measurement between the last two.
    set.carriage()->measures().insert(2, measure("1", day(3), stranger()));
    QString error;
    QVERIFY(set.pairMeasures(error));
    // Only the stored pair of days 4 and 2 is broken. That record is deleted, found by its stored
    // current time, while the pair of days 2 and 0 survives.
    QCOMPARE(set.recordsToDelete().size(), 1);
    QCOMPARE(set.recordsToDelete().first()->storedCurrentTime(), day(4));
    // The two new pairs are day 3 after day 2 and day 4 after day 3.
    QCOMPARE(set.recordsToInsert().size(), 2);
    const MeasureList &m = set.carriage()->measures();
    QCOMPARE(m.at(2)->correlCoef()->previous(), m.at(1));
    QCOMPARE(m.at(3)->correlCoef()->previous(), m.at(2));
    // records() keeps only the surviving stored record, and the new ones are held by
    // recordsToInsert.
    QCOMPARE(set.records().size(), 1);
}

void tst_Correlation::recordsOfVanishedMeasurementsAreDeleted()
{
    CarriageCorrelSet set;
    fill(set, {measure("1", day(1), base()), measure("1", day(2), base())});
    // A record of a deleted measurement, and the first measurement's record
    // whose predecessor was deleted with its load session.
    store(set, {{-1, -1}, {0, -1}, {1, 0}});
    QString error;
    QVERIFY(set.pairMeasures(error));
    // Both the record of the vanished measurement and the first measurement's record without a
    // predecessor are deleted. The record of 1 after 0 is kept.
    QCOMPARE(set.recordsToDelete().size(), 2);
    QVERIFY(set.recordsToInsert().isEmpty());
    // The first measurement's link is cleared once its record is dropped.
    QCOMPARE(set.carriage()->measures().at(0)->correlCoef(), nullptr);
    for (const CorrelCoef *r : set.recordsToDelete())
        QVERIFY(r->hasStoredKey());
    assignMeasureStates(set);
    // The first measurement, now unpaired, gets 1, and the second keeps its direct pair with 3.
    QCOMPARE(states(set), (QList<int>{1, 3}));
}

// No application object is made, since none of these tests use an event loop, signals or
// networking.
QTEST_APPLESS_MAIN(tst_Correlation)
#include "tst_correlation.moc"
