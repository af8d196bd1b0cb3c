/*
 * Checks the axl schema on a fresh scratch database per test: the version and module ids it
 * reports, how its constraints are named, delete cascades, the notification sent when a user is
 * deleted, and uniqueness of measures. Each test starts with AXL_REQUIRE_DATABASE and a
 * ScratchDatabase whose validity it asserts. Reads go through scalar on a connection from
 * scratch.open, while writes go through scratch.exec, whose error text some tests inspect.
 */
#include "common/testsupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

class TestSchema : public QObject
{
    Q_OBJECT

private slots:
    void reportsVersion();
    void refusesDuplicateLoginByPrimaryKeyName();
    void namesUserRightsConstraintsOutsideMessageTables();
    void deletingUserDropsRightsAndNotifies();
    void deletingParameterDropsPrognosisValues();
    void keepsOneMeasurePerCarriageAndTime();
};

namespace {

// Returns the first column of the first row. On a failed query or an empty result it returns an
// invalid QVariant, which compares as an empty string or 0, so a failure shows up as a plain
// mismatch.
QVariant scalar(QSqlDatabase db, const QString &sql)
{
    QSqlQuery query(db);
    if (!query.exec(sql) || !query.next())
        return QVariant();
    return query.value(0);
}

} // namespace

void TestSchema::reportsVersion()
{
    AXL_REQUIRE_DATABASE();
    Axl::Test::ScratchDatabase scratch;
    QVERIFY2(scratch.isValid(), qPrintable(scratch.error()));
    QSqlDatabase db = scratch.open(QStringLiteral("version"));
    QCOMPARE(scalar(db, QStringLiteral("select axl.get_version()")).toString(), QStringLiteral("1.0.0.18"));
    // string_agg ordered by id folds the ids into one text, for example ids 1 to 5 become
    // "1,2,3,4,5", so the set, the order and the count are compared at once.
    QCOMPARE(scalar(db, QStringLiteral("select string_agg(pmd_id::text, ',' order by pmd_id) from axl.prog_modules"))
                 .toString(),
             QStringLiteral("1,2,3,4,5"));
}

void TestSchema::refusesDuplicateLoginByPrimaryKeyName()
{
    AXL_REQUIRE_DATABASE();
    Axl::Test::ScratchDatabase scratch;
    QVERIFY2(scratch.isValid(), qPrintable(scratch.error()));
    QVERIFY(scratch.exec(QStringLiteral("insert into axl.users (usr_login) values ('ivanov')")));
    // The login repeats, so this insert must fail. The next check requires the error to name
    // pk_users, so the constraint's name matters as well as the refusal.
    QVERIFY(!scratch.exec(QStringLiteral("insert into axl.users (usr_login, usr_last_name) values ('ivanov', 'x')")));
    QVERIFY2(scratch.error().contains(QLatin1String("pk_users")), qPrintable(scratch.error()));
}

void TestSchema::namesUserRightsConstraintsOutsideMessageTables()
{
    AXL_REQUIRE_DATABASE();
    Axl::Test::ScratchDatabase scratch;
    QVERIFY2(scratch.isValid(), qPrintable(scratch.error()));
    QSqlDatabase db = scratch.open(QStringLiteral("names"));
    QSqlQuery query(db);
    // The regclass cast resolves the schema-qualified table name to the id stored in
    // pg_constraint.
    QVERIFY(query.exec(QStringLiteral("select conname from pg_constraint where conrelid = 'axl.user_rights'::regclass")));
    int count = 0;
    while (query.next()) {
        const QString name = query.value(0).toString();
        // No constraint name on this table may contain any of these fragments.
        for (const char *part : {"_fk", "fk_", "pk_", "ak_", "_uni_idx"})
            QVERIFY2(!name.contains(QLatin1String(part)), qPrintable(name));
        ++count;
    }
    // The table must have exactly three constraints.
    QCOMPARE(count, 3);
}

void TestSchema::deletingUserDropsRightsAndNotifies()
{
    AXL_REQUIRE_DATABASE();
    Axl::Test::ScratchDatabase scratch;
    QVERIFY2(scratch.isValid(), qPrintable(scratch.error()));
    QSqlDatabase listener = scratch.open(QStringLiteral("listener"));
    // Subscribing before the delete is needed, or the notification would be sent with nobody
    // listening.
    QVERIFY(listener.driver()->subscribeToNotification(QStringLiteral("user_notify")));
    QStringList payloads;
    // QOverload picks the three-argument notification signal; only payloads on the user_notify
    // channel are kept.
    connect(listener.driver(), QOverload<const QString &, QSqlDriver::NotificationSource, const QVariant &>::of(
                                   &QSqlDriver::notification),
            this, [&payloads](const QString &channel, QSqlDriver::NotificationSource, const QVariant &payload) {
                if (channel == QLatin1String("user_notify"))
                    payloads << payload.toString();
            });

    // A login with Cyrillic letters, a space and double quotes checks that the JSON payload quotes
    // it correctly.
    QVERIFY(scratch.exec(QStringLiteral("insert into axl.users (usr_login) values ('петров \"p\"')")));
    QVERIFY(scratch.exec(QStringLiteral("insert into axl.user_rights (usr_login, pmd_id) values ('петров \"p\"', 1), ('петров \"p\"', 4)")));
    // One user with two rights rows is deleted, so exactly one notification is expected, and no
    // rights rows may remain.
    QVERIFY(scratch.exec(QStringLiteral("delete from axl.users")));

    // Notifications arrive through the event loop, which QTRY keeps spinning for up to 10 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(payloads.size(), 1, 10000);
    const QJsonObject payload = QJsonDocument::fromJson(payloads.first().toUtf8()).object();
    QCOMPARE(payload.value(QLatin1String("object")).toString(), QStringLiteral("user_lock"));
    QCOMPARE(payload.value(QLatin1String("operation")).toString(), QStringLiteral("delete"));
    QCOMPARE(payload.value(QLatin1String("usr_login")).toString(), QStringLiteral("петров \"p\""));
    QCOMPARE(scalar(listener, QStringLiteral("select count(*) from axl.user_rights")).toInt(), 0);
    listener.driver()->unsubscribeFromNotification(QStringLiteral("user_notify"));
}

void TestSchema::deletingParameterDropsPrognosisValues()
{
    AXL_REQUIRE_DATABASE();
    Axl::Test::ScratchDatabase scratch;
    QVERIFY2(scratch.isValid(), qPrintable(scratch.error()));
    QVERIFY(scratch.exec(QStringLiteral("insert into axl.crg_parameters (crg_num, cgp_num, cgp_parm_type, cgp_side) values ('101', 1, 1, 1)")));
    // generate_series(0, 9) yields ten rows for the single parameter, with day numbers 0 to 9, and
    // deleting the parameter must remove all ten.
    QVERIFY(scratch.exec(QStringLiteral("insert into axl.prognoz_values (cgp_id, pzv_day_num, pzv_value) select cgp_id, d, 0 from axl.crg_parameters, generate_series(0, 9) d")));
    QVERIFY(scratch.exec(QStringLiteral("delete from axl.crg_parameters")));
    QSqlDatabase db = scratch.open(QStringLiteral("prognosis"));
    QCOMPARE(scalar(db, QStringLiteral("select count(*) from axl.prognoz_values")).toInt(), 0);
}

void TestSchema::keepsOneMeasurePerCarriageAndTime()
{
    AXL_REQUIRE_DATABASE();
    Axl::Test::ScratchDatabase scratch;
    QVERIFY2(scratch.isValid(), qPrintable(scratch.error()));
    // %1 takes the table name and %2 the column prefix, for example measures with msr gives
    // msr_time and msr_start_code.
    const QString insert = QStringLiteral(
        "insert into axl.%1 (crg_num, %2_time, lds_id, %2_start_code, %2_stop_code, %2_uncertain, %2_tor4) "
        "values ('101', '2026-01-02 03:04:05', 1, 'A', 'B', 'u', 1.5)");
    for (const QString &table : {QStringLiteral("measures"), QStringLiteral("err_measures")}) {
        const QString prefix = table == QLatin1String("measures") ? QStringLiteral("msr") : QStringLiteral("erm");
        QVERIFY2(scratch.exec(insert.arg(table, prefix)), qPrintable(scratch.error()));
        // The same carriage and time inserted a second time must be refused in both tables.
        QVERIFY(!scratch.exec(insert.arg(table, prefix)));
    }
}

QTEST_GUILESS_MAIN(TestSchema)
#include "tst_schema.moc"
