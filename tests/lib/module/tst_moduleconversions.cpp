// The conversions and the sequence helper that the request modules use,
// with their conventions for missing values.

#include "lib/restdb/dbutils.h"

#include <QDateTime>
#include <QJsonValue>
#include <QSqlDatabase>
#include <QtTest>

#include <cmath>
#include <memory>

#include "common/testsupport.h"

using Axl::RestDb::DbUtils;

class tst_ModuleConversions : public QObject
{
    Q_OBJECT

private slots:
    void convertsToJson_data();
    void convertsToJson();
    void convertsFromJsonAndVariants();
    void givesNextSequenceValue();
};

// Each row pairs a conversion result with the JSON it should equal. An int of -1 means missing and
// becomes null, while -2, 0 and the double -1.0 pass through unchanged.
void tst_ModuleConversions::convertsToJson_data()
{
    QTest::addColumn<QJsonValue>("actual");
    QTest::addColumn<QJsonValue>("expected");
    const QJsonValue null(QJsonValue::Null);
    QTest::newRow("date") << DbUtils::toJsonValue(QDate(2024, 2, 9)) << QJsonValue("2024-02-09");
    // An invalid date becomes null, the same marker used for a missing int.
    QTest::newRow("invalid date") << DbUtils::toJsonValue(QDate()) << null;
    QTest::newRow("int 0") << DbUtils::toJsonValue(0) << QJsonValue(0);
    QTest::newRow("int -1 is missing") << DbUtils::toJsonValue(-1) << null;
    QTest::newRow("int -2") << DbUtils::toJsonValue(-2) << QJsonValue(-2);
    QTest::newRow("double -1 stays") << DbUtils::toJsonValue(-1.0) << QJsonValue(-1.0);
    QTest::newRow("double") << DbUtils::toJsonValue(2.5) << QJsonValue(2.5);
}

void tst_ModuleConversions::convertsToJson()
{
    QFETCH(QJsonValue, actual);
    QFETCH(QJsonValue, expected);
    QCOMPARE(actual, expected);
}

void tst_ModuleConversions::convertsFromJsonAndVariants()
{
    // Texts: trimmed strings; null gives a null text, other kinds an empty one.
    QCOMPARE(DbUtils::toString(QJsonValue(QStringLiteral("  слово \t"))), QStringLiteral("слово"));
    QVERIFY(DbUtils::toString(QJsonValue(QJsonValue::Null)).isNull());
    const QString fromNumber = DbUtils::toString(QJsonValue(12));
    // A number is not turned into text: toString gives an empty string that is still distinct from
    // the null text that JSON null gives.
    QVERIFY(fromNumber.isEmpty() && !fromNumber.isNull());

    const QDateTime moment(QDate(2024, 3, 1), QTime(7, 8, 9));
    QCOMPARE(DbUtils::toString(moment, QStringLiteral("yyyy.MM.dd HH:mm:ss")),
             QStringLiteral("2024.03.01 07:08:09"));
    // An invalid date-time gives a null string whatever the format.
    QVERIFY(DbUtils::toString(QDateTime(), QStringLiteral("yyyy")).isNull());
    QCOMPARE(DbUtils::toDateTime(QJsonValue(QStringLiteral("2024-03-01T07:08:09"))), moment);
    // Only the ISO form parses; a dotted date or a number gives an invalid date-time.
    QVERIFY(!DbUtils::toDateTime(QJsonValue(QStringLiteral("01.03.2024"))).isValid());
    QVERIFY(!DbUtils::toDateTime(QJsonValue(5)).isValid());

    // Integers: only numbers count; out of range is missing too.
    QCOMPARE(DbUtils::toInt(QJsonValue(12)), 12);
    // The JSON overload accepts only numeric values, so the text "12" gives -1, while the QVariant
    // overload below converts the text "42" to 42.
    QCOMPARE(DbUtils::toInt(QJsonValue(QStringLiteral("12"))), -1);
    QCOMPARE(DbUtils::toInt(QJsonValue(QJsonValue::Null)), -1);
    // 1e12 lies beyond int range and NaN is no number, so both read as missing.
    QCOMPARE(DbUtils::toInt(QJsonValue(1e12)), -1);
    QCOMPARE(DbUtils::toInt(QJsonValue(std::nan(""))), -1);
    QCOMPARE(DbUtils::toInt(QVariant(42)), 42);
    QCOMPARE(DbUtils::toInt(QVariant(QStringLiteral("42"))), 42);
    QCOMPARE(DbUtils::toInt(QVariant(QStringLiteral("x"))), -1);
    QCOMPARE(DbUtils::toInt(QVariant()), -1);
    QCOMPARE(DbUtils::toInt(QVariant(QVariant::Int)), -1); // a database NULL
}

void tst_ModuleConversions::givesNextSequenceValue()
{
    AXL_REQUIRE_DATABASE();
    Axl::Test::ScratchDatabase scratch(QStringLiteral("sequence"));
    QVERIFY2(scratch.isValid(), qPrintable(scratch.error()));
    // The test needs the table axl.load_sessions with a sequence behind lds_id.
    const QSqlDatabase db = scratch.open(QStringLiteral("sequence"));

    qint64 first = 0, second = 0;
    QString error;
    QVERIFY2(DbUtils::nextSequenceValue(db, QStringLiteral("axl.load_sessions"), QStringLiteral("lds_id"),
                                        first, error),
             qPrintable(error));
    QVERIFY(DbUtils::nextSequenceValue(db, QStringLiteral("axl.load_sessions"), QStringLiteral("lds_id"),
                                       second, error));
    // Two calls in a row give consecutive values, for example 5 and then 6.
    QCOMPARE(second, first + 1);

    // A column without a sequence.
    QVERIFY(!DbUtils::nextSequenceValue(db, QStringLiteral("axl.load_sessions"),
                                        QStringLiteral("lds_filename"), first, error));
    // The message names both the table and the column it was given.
    QCOMPARE(error, QStringLiteral("Невозможно получить значение для таблицы 'axl.load_sessions' "
                                   "для колонки 'lds_filename'"));
    // A name that is no table: the database refuses, nothing runs.
    error.clear();
    QVERIFY(!DbUtils::nextSequenceValue(db, QStringLiteral("x'); drop table axl.load_sessions; --"),
                                        QStringLiteral("lds_id"), first, error));
    QVERIFY2(error.startsWith(QLatin1String("[DBERRCODE(")), qPrintable(error));
    // Succeeding after the refused call shows that axl.load_sessions still exists and the
    // connection still works.
    QVERIFY(DbUtils::nextSequenceValue(db, QStringLiteral("axl.load_sessions"), QStringLiteral("lds_id"),
                                       first, error));
}

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(tst_ModuleConversions)
#include "tst_moduleconversions.moc"
