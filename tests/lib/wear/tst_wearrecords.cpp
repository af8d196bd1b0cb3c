/*
 * Checks the plain record types of the wear library: the initial values of new records, the fixed
 * order and names of the 16 wear values, measurement keys, sorting by time, the NaN rule of
 * correlation coefficients, copying between Measure and ErrMeasure, and who owns whom among
 * carriages, measurements, coefficients, correlation sets, parameters and day points. Each slot
 * builds its own objects, so no state passes from one slot to the next. Leaks and double deletes
 * in the ownership slots are left for a sanitizer build to report.
 */
#include <QtTest>

#include <cmath>
#include <limits>

#include "lib/wear/carriage.h"
#include "lib/wear/carriagecorrelset.h"
#include "lib/wear/correlcoef.h"
#include "lib/wear/crgparameter.h"
#include "lib/wear/daypoint.h"
#include "lib/wear/errmeasure.h"
#include "lib/wear/loadsession.h"
#include "lib/wear/measure.h"

using namespace Axl::Wear;

class tst_WearRecords : public QObject
{
    Q_OBJECT

private slots:
    void newRecordsHaveInitialValues();
    void namedWearValuesFollowRecordOrder();
    void measureKey_data();
    void measureKey();
    void sortsMeasuresByTime();
    void carriageOwnsMeasuresButNotCoefficients();
    void nanCoefficientClearsValidity();
    void correlSetMovesAndOwnsRecords();
    void copiesSharedFieldsBetweenMeasureKinds();
    void dayPointsKnowTheirParameter();
};

void tst_WearRecords::newRecordsHaveInitialValues()
{
    const LoadSession session;
    QCOMPARE(session.id(), -1);
    QVERIFY(!session.time().isValid());
    QVERIFY(session.filename().isEmpty() && session.note().isEmpty());
    // 5000000000 is above the 32-bit int range, so the id has to be held in 64 bits.
    const LoadSession copy = LoadSession(5000000000LL, QDateTime(QDate(2024, 1, 1), QTime(1, 2)), "f", "n");
    QCOMPARE(copy.id(), 5000000000LL);

    const Carriage carriage;
    QCOMPARE(carriage.days(), -1);
    QCOMPARE(carriage.state(), 0);
    QVERIFY(!carriage.published());
    QVERIFY(carriage.number().isEmpty());
    QCOMPARE(Carriage(QStringLiteral("77")).number(), QStringLiteral("77"));

    const Measure m;
    QVERIFY(m.crgNum().isEmpty() && !m.time().isValid());
    QCOMPARE(m.mileage(), 0);
    QCOMPARE(m.speed(), 0);
    QCOMPARE(m.sttId(), 0);
    // clsId comes from the attached coefficient, as the ownership test shows, so without one it
    // reads -1.
    QCOMPARE(m.correlCoef(), nullptr);
    QCOMPARE(m.clsId(), -1);
    for (int i = 0; i < kWearValueCount; ++i)
        QCOMPARE(m.value(i), 0.0);
    QVERIFY(!ErrMeasure().isRestored());

    const CorrelCoef coef;
    // Coefficients start at -2.0 and the record still counts as valid, so validity is a separate
    // flag that a NaN clears.
    QCOMPARE(coef.grLeft(), -2.0);
    QCOMPARE(coef.obRightMirr(), -2.0);
    QVERIFY(coef.isValid());
    QCOMPARE(coef.clsId(), -1);
    QVERIFY(coef.crgNum().isEmpty());
    QVERIFY(coef.currentTime().isNull() && coef.previousTime().isNull());

    const DayPoint day;
    QCOMPARE(day.dayNum(), -1);
    QVERIFY(day.date().isNull());
    QCOMPARE(day.parameterId(), -1);
    QVERIFY(day.carriageNumber().isEmpty());
}

void tst_WearRecords::namedWearValuesFollowRecordOrder()
{
    using Setter = void (Measure::*)(double);
    using Getter = double (Measure::*)() const;
    // Both tables follow record order, so setter i, getter i and value(i) must all name the same
    // slot.
    const Setter setters[kWearValueCount] = {
        &Measure::setTgl1, &Measure::setTgr1, &Measure::setTgl2, &Measure::setTgr2, &Measure::setTgl3,
        &Measure::setTgr3, &Measure::setTgl4, &Measure::setTgr4, &Measure::setTol1, &Measure::setTor1,
        &Measure::setTol2, &Measure::setTor2, &Measure::setTol3, &Measure::setTor3, &Measure::setTol4,
        &Measure::setTor4};
    const Getter getters[kWearValueCount] = {
        &Measure::tgl1, &Measure::tgr1, &Measure::tgl2, &Measure::tgr2, &Measure::tgl3, &Measure::tgr3,
        &Measure::tgl4, &Measure::tgr4, &Measure::tol1, &Measure::tor1, &Measure::tol2, &Measure::tor2,
        &Measure::tol3, &Measure::tor3, &Measure::tol4, &Measure::tor4};
    for (int i = 0; i < kWearValueCount; ++i) {
        Measure m;
        (m.*setters[i])(i + 1.5);
        QCOMPARE(m.value(i), i + 1.5);
        QCOMPARE((m.*getters[i])(), i + 1.5);
        // The index helper names the same value: kind, side, axle.
        const QByteArray name(kWearJsonNames[i]);
        // A name starting with "tg" is kind 1 and any other name is kind 0; letter 2 gives side 1
        // for l and side 2 for r; letter 3 is the axle. For example, "tor3" gives kind 0, side 2,
        // axle 3, which is index 13.
        const int kind = name.startsWith("tg") ? 1 : 0;
        const int side = name.at(2) == 'l' ? 1 : 2;
        QCOMPARE(wearValueIndex(kind, side, name.at(3) - '0'), i);
        // The XML name is the JSON name with an underscore before the axle digit, so tgl1 becomes
        // tgl_1.
        QCOMPARE(QByteArray(kWearXmlNames[i]), name.left(3) + '_' + name.mid(3));
    }
    // A kind above 1, a side above 2 or an axle above 4 has no slot and gives -1.
    QCOMPARE(wearValueIndex(2, 1, 1), -1);
    QCOMPARE(wearValueIndex(1, 3, 1), -1);
    QCOMPARE(wearValueIndex(1, 1, 5), -1);
}

void tst_WearRecords::measureKey_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QString>("key");
    // The key is the number, a dash, then the time as yyyy.MM.dd HH:mm.
    QTest::newRow("example") << "12345" << QDateTime(QDate(2023, 7, 15), QTime(8, 5)) << "12345-2023.07.15 08:05";
    QTest::newRow("seconds dropped") << "12345" << QDateTime(QDate(2023, 7, 15), QTime(8, 5, 59))
                                     << "12345-2023.07.15 08:05";
    QTest::newRow("afternoon") << "Вагон 1" << QDateTime(QDate(2023, 12, 1), QTime(23, 0, 1))
                               << "Вагон 1-2023.12.01 23:00";
    // An invalid time leaves only the number and the dash.
    QTest::newRow("no time") << "9" << QDateTime() << "9-";
}

void tst_WearRecords::measureKey()
{
    QFETCH(QString, number);
    QFETCH(QDateTime, time);
    QFETCH(QString, key);
    // The free function and Measure::key must give the same key.
    QCOMPARE(Axl::Wear::measureKey(number, time), key);
    Measure m;
    m.setCrgNum(number);
    m.setTime(time);
    QCOMPARE(m.key(), key);
}

void tst_WearRecords::sortsMeasuresByTime()
{
    Carriage carriage(QStringLiteral("1"));
    const QDateTime base(QDate(2024, 3, 1), QTime(12, 0));
    // The offsets are in minutes, with 5 twice and some negatives; sorted they run -10, -3, 0, 5,
    // 5, 9, so the first time is -600 s from base and the last is 540 s.
    for (int offset : {5, -3, 0, 9, 5, -10}) {
        auto *m = new Measure;
        m->setTime(base.addSecs(offset * 60));
        carriage.measures().append(m);
    }
    carriage.sortMeasures();
    const MeasureList &list = carriage.measures();
    QCOMPARE(list.size(), 6);
    // measureTimeLess is strict, so this checks a non-decreasing order that allows equal times.
    for (int i = 1; i < list.size(); ++i)
        QVERIFY(!measureTimeLess(list[i], list[i - 1]));
    QCOMPARE(list.first()->time(), base.addSecs(-600));
    QCOMPARE(list.last()->time(), base.addSecs(540));
    QVERIFY(measureTimeLess(list[0], list[1]));
    // Entries 3 and 4 both hold the duplicate offset of 5 minutes.
    QVERIFY(!measureTimeLess(list[3], list[4])); // equal times
}

void tst_WearRecords::carriageOwnsMeasuresButNotCoefficients()
{
    // The coefficient lives outside the carriage's scope, so the carriage must not delete it.
    CorrelCoef coef;
    coef.setClsId(41);
    {
        Carriage carriage;
        auto *m = new Measure;
        m->setCrgNum(QStringLiteral("5"));
        // Once the coefficient is attached, the measurement reads clsId 41 from it, and setCurrent
        // lets the coefficient read crgNum "5" from the measurement.
        m->setCorrelCoef(&coef);
        coef.setCurrent(m);
        carriage.measures().append(m);
        QCOMPARE(m->clsId(), 41);
        QCOMPARE(coef.crgNum(), QStringLiteral("5"));
        // The measurement is detached before the carriage deletes it at the end of the block, so
        // the coefficient keeps no pointer to a deleted object.
        coef.setCurrent(nullptr);
    }
    // The sanitizer build reports a leaked measurement or a deleted
    // coefficient here.
    QCOMPARE(coef.clsId(), 41);
}

void tst_WearRecords::nanCoefficientClearsValidity()
{
    CorrelCoef coef;
    coef.setGrLeft(0.9);
    QVERIFY(coef.isValid());
    coef.setObRightMirr(std::numeric_limits<double>::quiet_NaN());
    // One NaN clears validity, and a later finite value does not bring it back.
    QVERIFY(!coef.isValid());
    QVERIFY(std::isnan(coef.obRightMirr()));
    coef.setObRightMirr(0.5);
    QVERIFY(!coef.isValid());
}

void tst_WearRecords::correlSetMovesAndOwnsRecords()
{
    CarriageCorrelSet set;
    set.setCarriage(new Carriage(QStringLiteral("8")));
    set.carriage()->measures().append(new Measure);
    auto *stored = new CorrelCoef;
    auto *other = new CorrelCoef;
    set.records() << stored << other;
    // markDeleted moves stored from records to recordsToDelete; addNew fills recordsToInsert and
    // leaves records untouched.
    set.markDeleted(stored);
    set.addNew(new CorrelCoef);
    QCOMPARE(set.records(), CorrelCoefList{other});
    QCOMPARE(set.recordsToDelete(), CorrelCoefList{stored});
    QCOMPARE(set.recordsToInsert().size(), 1);
    // clear sets the carriage to null and empties all three lists.
    set.clear();
    QCOMPARE(set.carriage(), nullptr);
    QVERIFY(set.records().isEmpty() && set.recordsToInsert().isEmpty() && set.recordsToDelete().isEmpty());
    // Filled again, the destructor releases everything.
    set.setCarriage(new Carriage);
    set.addNew(new CorrelCoef);
}

void tst_WearRecords::copiesSharedFieldsBetweenMeasureKinds()
{
    Measure m;
    m.setCrgNum(QStringLiteral("42"));
    m.setTime(QDateTime(QDate(2022, 2, 2), QTime(2, 2)));
    m.setName(QStringLiteral("Участок"));
    m.setStartCode(QStringLiteral("a"));
    m.setStopCode(QStringLiteral("b"));
    m.setRailWay(QStringLiteral("c"));
    m.setVervalue(QStringLiteral("0.9"));
    m.setMileage(7);
    m.setUncertain(QStringLiteral("u"));
    m.setSpeed(60);
    m.setTor4(3.25);
    m.setSttId(4);
    ErrMeasure e;
    // The restored flag is set before the copy and survives it.
    e.setRestored(true);
    copyMeasureToErrMeasure(m, e);
    QCOMPARE(e.crgNum(), m.crgNum());
    QCOMPARE(e.time(), m.time());
    QCOMPARE(e.name(), m.name());
    QCOMPARE(e.startCode(), m.startCode());
    QCOMPARE(e.stopCode(), m.stopCode());
    QCOMPARE(e.railWay(), m.railWay());
    QCOMPARE(e.vervalue(), m.vervalue());
    QCOMPARE(e.mileage(), 7);
    QCOMPARE(e.uncertain(), m.uncertain());
    QCOMPARE(e.speed(), 60);
    QCOMPARE(e.tor4(), 3.25);
    QVERIFY(e.isRestored());

    Measure back;
    // The sttId set here survives the copy back, while the wear values and the shared fields come
    // from e.
    back.setSttId(2);
    e.setTgl1(1.5);
    copyErrMeasureToMeasure(e, back);
    QCOMPARE(back.tgl1(), 1.5);
    QCOMPARE(back.crgNum(), QStringLiteral("42"));
    QCOMPARE(back.sttId(), 2);
}

void tst_WearRecords::dayPointsKnowTheirParameter()
{
    Carriage carriage(QStringLiteral("314"));
    // Axle 2, type 1, side 2 on carriage 314; a day count of 0 is read back as kNoDayLimit.
    auto *param = new CrgParameter(&carriage, 2, 1, 2, 0);
    param->setId(17);
    QCOMPARE(param->carriageNumber(), QStringLiteral("314"));
    QCOMPARE(param->dayCount(), CrgParameter::kNoDayLimit);
    param->days().append(new DayPoint(param, 0, 1.5, 1.4, QDate(2024, 5, 1)));
    QCOMPARE(param->days().first()->parameterId(), 17);
    QCOMPARE(param->days().first()->carriageNumber(), QStringLiteral("314"));
    // Day points read the id and the carriage number through their parameter, so detaching the
    // carriage empties the number.
    param->setCarriage(nullptr);
    QVERIFY(param->days().first()->carriageNumber().isEmpty());
    delete param; // deletes its day points
}

QTEST_GUILESS_MAIN(tst_WearRecords)
#include "tst_wearrecords.moc"
