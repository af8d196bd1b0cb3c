// The analytics executers on a real database: correlation run and reader,
// prognosis through a fake smoother and once through the spline stand-in
// over HTTP, restore, network weights, and the one-run-at-a-time locks.

#include "lib/module/requestcontext.h"
#include "lib/restdb/restarguments.h"
#include "lib/serverdata/securityprofile.h"
#include "lib/serverdata/usersession.h"
#include "lib/wear/carriage.h"
#include "lib/wear/measure.h"
#include "lib/wear/measurexml.h"
#include "lib/wear/smoother.h"
#include "lib/wear/uploadform.h"
#include "lib/wear/wearnames.h"
#include "modules/wear/analyticsdatabase.h"
#include "modules/wear/correlexecuters.h"
#include "modules/wear/networkexecuters.h"
#include "modules/wear/prognozexecuter.h"
#include "modules/wear/restoreexecuter.h"
#include "modules/wear/splineclient.h"
#include "modules/wear/weardatabase.h"

#include "lib/http/blockinghttpclient.h"

#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <functional>
#include <memory>

#include "common/testsupport.h"
#include "server/tst_sessionsupport.h"

using namespace Axl::Wear;
using Axl::Module::RequestContext;
using Session = Axl::Server::UserSession<Axl::Server::SecurityProfile>;

namespace {

// The message the executers return when a run of the same kind holds the lock; secondRunIsRefused
// compares it verbatim.
const QString kBusy = QStringLiteral("Расчёт уже выполняется. Повторите запрос позже.");

// A fixed base date plus a day offset, at the given hour. For example, at(9, 12) is noon nine days
// after the base.
QDateTime at(int day, int hour = 10)
{
    return QDateTime(QDate(2024, 3, 1).addDays(day), QTime(hour, 0));
}

// Four rows of four axle values. measure() writes fl and fr to wearValueIndex(1, side, axle) and
// rl and rr to wearValueIndex(0, side, axle).
struct Wheels
{
    QVector<double> fl, fr, rl, rr;
};

// Rows of distinct values; base() pairs with itself directly, stranger()
// with neither base() nor its mirror.
Wheels base(double shift = 0)
{
    // shift is added to all sixteen values. base(0.5) keeps the pattern and only raises its level.
    return {{30 + shift, 31 + shift, 33 + shift, 32 + shift}, {31 + shift, 30 + shift, 32 + shift, 33 + shift},
            {32 + shift, 30 + shift, 31 + shift, 33 + shift}, {33 + shift, 32 + shift, 30 + shift, 31 + shift}};
}

Wheels stranger()
{
    return {{30, 32, 31, 33}, {30, 32, 31, 33}, {30, 32, 31, 33}, {30, 32, 31, 33}};
}

// Allocated with new; seed() takes ownership and deletes each one after inserting it. state
// becomes stt_id.
Measure *measure(const QString &crg, const QDateTime &time, const Wheels &w, int state = 0)
{
    auto *m = new Measure;
    m->setCrgNum(crg);
    m->setTime(time);
    m->setName(QStringLiteral("Участок"));
    // Axles 1 to 4 read indexes 0 to 3 of each row, so every row needs at least four values.
    for (int axle = 1; axle <= 4; ++axle) {
        m->setValue(wearValueIndex(1, 1, axle), w.fl.at(axle - 1));
        m->setValue(wearValueIndex(1, 2, axle), w.fr.at(axle - 1));
        m->setValue(wearValueIndex(0, 1, axle), w.rl.at(axle - 1));
        m->setValue(wearValueIndex(0, 2, axle), w.rr.at(axle - 1));
    }
    m->setSttId(state);
    return m;
}

// Falls by `rate` a day from 40 over the grid; counts calls.
class FakeSmoother : public Smoother
{
public:
    // calls is shared with the test and counts every call, including a failing one. failAt is a
    // zero-based call index; -1 is never reached, because the counter starts at 0 and only grows.
    explicit FakeSmoother(int *calls, double rate = 0.03125, int failAt = -1)
        : m_calls(calls), m_rate(rate), m_failAt(failAt) {}

    bool smooth(const QVector<int> &offsets, const QVector<double> &, QVector<double> &smoothed,
                QString &error) override
    {
        // Post-increment compares the count before this call, so failAt 20 fails the twenty-first
        // call.
        if ((*m_calls)++ == m_failAt) {
            error = QStringLiteral("сглаживание недоступно");
            return false;
        }
        // The input values are ignored. One value is produced per day from 0 to the last offset.
        // For example, offsets ending at 9 give ten values, and day 9 is 40 - 9 × 0.03125 =
        // 39.71875.
        for (int d = 0; d <= offsets.last(); ++d)
            smoothed.append(40.0 - m_rate * d);
        return true;
    }

private:
    int *m_calls;
    double m_rate;
    int m_failAt;
};

} // namespace

class tst_WearAnalytics : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void correlationStoresRecordsAndStates();
    void correlationRerunAndInsertedMeasurement();
    void correlationDeletesRecordsOfVanishedMeasurements();
    void readsTheRecordOfOneMeasurement_data();
    void readsTheRecordOfOneMeasurement();
    void prognosisThroughFakeSmoother();
    void prognosisFailureLeavesCarriageWhole();
    void prognosisOverHttpAgainstTheStandIn();
    void splineRequestOnTheWire();
    void splineClientFailures();
    void splineSettingsFromIni();
    void restoreTable();
    void restoreIsAtomic();
    void networkLearningAndUploadInterplay();
    void weightUploadLadder_data();
    void weightUploadLadder();
    void secondRunIsRefused_data();
    void secondRunIsRefused();

private:
    std::unique_ptr<RequestContext> context(Axl::RestDb::RestArguments *arguments = nullptr);
    void seed(const QList<Measure *> &measures);
    QString scalar(const QString &sql);
    bool exec(const QString &sql);
    bool runJson(Axl::RestDb::AbstractRequestExecuter &executer, QString *error = nullptr,
                 QJsonObject *result = nullptr);
    QStringList column(const QString &sql);

    // One scratch database shared by all test functions; init() empties its tables before each
    // one.
    std::unique_ptr<Axl::Test::ScratchDatabase> m_db;
    // Holds the ini file that the session fixture reads.
    QTemporaryDir m_dir;
    // Provides the connection manager that every RequestContext here runs against.
    std::unique_ptr<SessionTest::DbFixture> m_fixture;
    Session m_session{true};
};

// Skips the whole case when no test database is configured. The fixture reads an ini written for
// this scratch database, with no extra section.
void tst_WearAnalytics::initTestCase()
{
    if (!Axl::Test::haveDatabase())
        QSKIP("no test database (run through scripts/test)");
    m_db = std::make_unique<Axl::Test::ScratchDatabase>(QStringLiteral("wearanalytics"));
    QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
    m_fixture = std::make_unique<SessionTest::DbFixture>(SessionTest::writeIni(m_dir, *m_db, QByteArray()));
    QVERIFY2(m_fixture->ok, qPrintable(m_fixture->error));
}

// Runs before every test function and every data row, so each starts with empty measurements,
// carriages, analytics and weights.
void tst_WearAnalytics::init()
{
    QVERIFY(exec(QStringLiteral("truncate axl.measures, axl.err_measures, axl.carriages, axl.crg_parameters, "
                                "axl.prognoz_values, axl.correlation_coefficients, axl.weights")));
}

// The fixture goes first, since its manager was built over this database.
void tst_WearAnalytics::cleanupTestCase()
{
    m_fixture.reset();
    m_db.reset();
}

// A failed connection check is only logged; the executer run on this context then reports the
// error itself.
std::unique_ptr<RequestContext> tst_WearAnalytics::context(Axl::RestDb::RestArguments *arguments)
{
    auto c = std::make_unique<RequestContext>(arguments, nullptr, &m_fixture->manager, m_session);
    QString detail;
    if (!c->checkConnection(detail))
        qWarning("no connection: %s", qPrintable(detail));
    return c;
}

// Inserts only the carriages that are not already in the table, then the measurements, and then
// deletes the Measure objects it was given.
void tst_WearAnalytics::seed(const QList<Measure *> &measures)
{
    auto c = context();
    QSet<QString> numbers;
    for (const Measure *m : measures)
        numbers.insert(m->crgNum());
    QSet<QString> known;
    QVERIFY(loadCarriageNumbers(known, *c));
    numbers.subtract(known);
    QVERIFY2(insertCarriages(numbers, *c) && insertMeasures(1, measures, *c), qPrintable(c->errorText()));
    qDeleteAll(measures);
}

// The first value of the column, or an empty string when the query returns no rows.
QString tst_WearAnalytics::scalar(const QString &sql)
{
    const QStringList values = column(sql);
    return values.value(0);
}

// Reuses one connection named "analytics-check" across calls and opens it on first use. A separate
// connection sees only committed data. A failing query is logged and gives an empty list.
QStringList tst_WearAnalytics::column(const QString &sql)
{
    const QString name = QStringLiteral("analytics-check");
    QSqlQuery query(QSqlDatabase::contains(name) ? QSqlDatabase::database(name) : m_db->open(name));
    QStringList out;
    if (!query.exec(sql))
        qWarning("%s: %s", qPrintable(sql), qPrintable(query.lastError().text()));
    while (query.next())
        out.append(query.value(0).toString());
    return out;
}

bool tst_WearAnalytics::exec(const QString &sql)
{
    if (m_db->exec(sql))
        return true;
    qWarning("%s", qPrintable(m_db->error()));
    return false;
}

// Success requires both that executeJson returns true and that the context's transaction did not
// fail. The error text is logged only when the caller did not ask for it.
bool tst_WearAnalytics::runJson(Axl::RestDb::AbstractRequestExecuter &executer, QString *error,
                                QJsonObject *result)
{
    auto c = context();
    QJsonObject out;
    const bool ok = executer.executeJson(*c, QJsonDocument(), out) && !c->transactionFailed();
    if (error)
        *error = c->errorText();
    if (result)
        *result = out;
    if (!ok && !error)
        qWarning("executer failed: %s", qPrintable(c->errorText()));
    return ok;
}

// A has three measurements with a stranger() one in the middle, B has one, and the EMPTY carriage
// has none. Only A's two neighbouring pairs give records.
void tst_WearAnalytics::correlationStoresRecordsAndStates()
{
    seed({measure("A", at(0), base()), measure("A", at(1), stranger()), measure("A", at(2), base()),
          measure("B", at(0), base())});
    QVERIFY(exec(QStringLiteral("insert into axl.carriages (crg_num) values ('EMPTY')")));
    CorrelCalculatorExecuter run;
    QVERIFY(runJson(run));
    QCOMPARE(column(QStringLiteral("select stt_id from axl.measures where crg_num = 'A' order by msr_time")),
             (QStringList{"2", "5", "3"}));
    QCOMPARE(scalar(QStringLiteral("select stt_id from axl.measures where crg_num = 'B'")), QStringLiteral("1"));
    // Two records in all: B's single measurement and the EMPTY carriage add none.
    QCOMPARE(scalar(QStringLiteral("select count(*) from axl.correlation_coefficients")), QStringLiteral("2"));
    QCOMPARE(column(QStringLiteral("select cls_id from axl.correlation_coefficients order by msr_time_curr")),
             (QStringList{"0", "0"}));
    QCOMPARE(scalar(QStringLiteral("select count(*) from axl.correlation_coefficients where crc_is_valid = 1 "
                                   "and crc_gr_left is not null and crg_num = 'A'")), QStringLiteral("2"));
}

void tst_WearAnalytics::correlationRerunAndInsertedMeasurement()
{
    // Three measurements on days 0, 2 and 4 give two records, one for each neighbouring pair.
    seed({measure("A", at(0), base()), measure("A", at(2), base(0.5)), measure("A", at(4), base(1))});
    CorrelCalculatorExecuter run;
    QVERIFY(runJson(run));
    // An unchanged rerun deletes and inserts nothing: the rows keep their versions.
    const QString versions = QStringLiteral("select xmin::text || msr_time_curr from axl.correlation_coefficients order by 1");
    const QStringList before = column(versions);
    QCOMPARE(before.size(), 2);
    const QString stateVersions = QStringLiteral("select xmin::text || stt_id from axl.measures order by msr_time");
    const QStringList statesBefore = column(stateVersions);
    QVERIFY(runJson(run));
    QCOMPARE(column(versions), before);
    QCOMPARE(column(stateVersions), statesBefore);

    seed({measure("A", at(3), stranger())});
    // The measurement on day 3 splits the 2→4 pair into 2→3 and 3→4, while 0→2 stays.
    QVERIFY(runJson(run));
    QCOMPARE(column(QStringLiteral("select msr_time_prev::date || '>' || msr_time_curr::date from "
                                   "axl.correlation_coefficients order by msr_time_curr")),
             (QStringList{"2024-03-01>2024-03-03", "2024-03-03>2024-03-04", "2024-03-04>2024-03-05"}));
    const QStringList after = column(versions);
    QCOMPARE(after.size(), 3);
    // At least one old record survives with its version, so a rerun replaces only the pairs that
    // changed.
    QVERIFY(after.contains(before.first()) || after.contains(before.last()));
    QCOMPARE(column(QStringLiteral("select stt_id from axl.measures order by msr_time")),
             (QStringList{"1", "3", "5", "1"}));
}

void tst_WearAnalytics::correlationDeletesRecordsOfVanishedMeasurements()
{
    // Two measurements on days 1 and 2; the inserted records below point before both of them.
    seed({measure("A", at(1), base()), measure("A", at(2), base())});
    // A record of a measurement that is gone, and one whose predecessor is gone.
    QVERIFY(exec(QStringLiteral(
        "insert into axl.correlation_coefficients (crg_num, msr_time_prev, msr_time_curr, crc_is_valid, cls_id) values "
        "('A', '2024-02-20 10:00', '2024-02-25 10:00', 1, 1), ('A', '2024-02-27 10:00', '2024-03-02 10:00', 1, 1)")));
    CorrelCalculatorExecuter run;
    // The second stale record is dropped too, although its current time is a seeded measurement,
    // because its previous one is not.
    QVERIFY(runJson(run));
    QCOMPARE(column(QStringLiteral("select msr_time_prev::date || '>' || msr_time_curr::date from "
                                   "axl.correlation_coefficients order by msr_time_curr")),
             (QStringList{"2024-03-02>2024-03-03"}));
}

// An empty error means the reader must succeed.
void tst_WearAnalytics::readsTheRecordOfOneMeasurement_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QString>("error");
    QTest::newRow("stored record") << QByteArray("/api/ldm/correlcoef/A/msrtime/2024-03-02T10:00:00") << QString();
    QTest::newRow("never correlated") << QByteArray("/api/ldm/correlcoef/A/msrtime/2024-03-01T10:00:00")
                                      << QStringLiteral("Не найдены рассчитанные коэффициенты корреляции измерения");
    QTest::newRow("no time") << QByteArray("/api/ldm/correlcoef/A/msrtime/yesterday")
                             << QStringLiteral("Не указано время измерения.");
    QTest::newRow("unknown measurement") << QByteArray("/api/ldm/correlcoef/A/msrtime/2024-03-09T10:00:00")
                                         << QStringLiteral("Измерение вагона № 'A' во время '09.03.2024 10:00:00' не найдено в базе данных");
}

void tst_WearAnalytics::readsTheRecordOfOneMeasurement()
{
    QFETCH(QByteArray, path);
    QFETCH(QString, error);
    seed({measure("A", at(0), base()), measure("A", at(1), base())});
    // One record for the day 0 → day 1 pair. The day 0 measurement is only its predecessor, so
    // reading day 0 finds no record.
    QVERIFY(exec(QStringLiteral(
        "insert into axl.correlation_coefficients (crg_num, msr_time_prev, msr_time_curr, crc_gr_left, crc_gr_right, "
        "crc_is_valid, cls_id) values ('A', '2024-03-01 10:00', '2024-03-02 10:00', 0.5, null, 0, 41)")));
    auto request = SessionTest::makeRequest("GET", path);
    // Carriage and time are taken from the path that follows the /api/ldm root.
    Axl::RestDb::RestArguments arguments(QStringLiteral("/api/ldm"));
    arguments.parse(*request);
    auto c = context(&arguments);
    CorrelCoefReader reader;
    QJsonObject result;
    const bool ok = reader.executeJson(*c, QJsonDocument(), result);
    QCOMPARE(c->errorText(), error);
    // The reader must succeed exactly when no error is expected.
    QCOMPARE(ok, error.isEmpty());
    if (!ok)
        return;
    const QJsonObject data = result.value(QStringLiteral("data")).toObject();
    QCOMPARE(result.value(QStringLiteral("total_rows")).toInt(), 1);
    QCOMPARE(data.value(QStringLiteral("crg_num")).toString(), QStringLiteral("A"));
    QCOMPARE(data.value(QStringLiteral("msr_time_curr")).toString(), QStringLiteral("2024-03-02T10:00:00"));
    QCOMPARE(data.value(QStringLiteral("cls_id")).toInt(), 41);
    QCOMPARE(data.value(QStringLiteral("crc_gr_left")).toDouble(), 0.5);
    QVERIFY(data.value(QStringLiteral("crc_gr_right")).isNull());
    QCOMPARE(data.value(QStringLiteral("crc_is_valid")).toBool(), false);
}

void tst_WearAnalytics::prognosisThroughFakeSmoother()
{
    // P: a series of five on days 0, 3, 5, 9, 9 (two on day 9); S: three only.
    seed({measure("P", at(0), base(), 2), measure("P", at(3), base(), 3), measure("P", at(5), base(), 4),
          measure("P", at(9, 8), base(), 3), measure("P", at(9, 12), base(), 3), measure("P", at(10), base(), 1),
          measure("S", at(0), base(), 2), measure("S", at(1), base(), 3), measure("S", at(2), base(), 3)});
    // The measurement on day 10 carries state 1 and is not part of P's series.
    int calls = 0;
    // 2^-5 a day is above 0.02: every parameter critical, no day count.
    PrognozExecuter run(SplineSettings(), [&calls] { return std::make_unique<FakeSmoother>(&calls); });
    QVERIFY(runJson(run));
    // Sixteen calls: one for each of P's sixteen wear parameters. S, with three measurements, is
    // never smoothed.
    QCOMPARE(calls, 16);
    QCOMPARE(scalar(QStringLiteral("select count(*) from axl.crg_parameters where crg_num = 'P'")), QStringLiteral("16"));
    // 16 parameters × 10 days (0 through 9) = 160 rows.
    QCOMPARE(scalar(QStringLiteral("select count(*) from axl.prognoz_values")), QStringLiteral("160"));
    // 16 parameters × 4 measured days (0, 3, 5 and 9) = 64 rows. The two day-9 measurements share
    // one row.
    QCOMPARE(scalar(QStringLiteral("select count(*) from axl.prognoz_values where msr_time is not null")),
             QStringLiteral("64"));
    QCOMPARE(scalar(QStringLiteral("select crg_state || '/' || coalesce(crg_days::text, 'null') from axl.carriages "
                                   "where crg_num = 'P'")), QStringLiteral("1/null"));
    QCOMPARE(scalar(QStringLiteral("select crg_state || '/' || coalesce(crg_days::text, 'null') from axl.carriages "
                                   "where crg_num = 'S'")), QStringLiteral("4/null"));
    QCOMPARE(scalar(QStringLiteral("select count(*) from axl.crg_parameters where crg_num = 'S'")), QStringLiteral("0"));
    // The stored day series reads back with its dates and values.
    QCOMPARE(scalar(QStringLiteral("select to_char(msr_time, 'YYYY-MM-DD HH24:MI') || ' ' || pzv_smooth_value "
                                   "from axl.prognoz_values v join axl.crg_parameters p using (cgp_id) "
                                   "where p.cgp_num = 1 and p.cgp_side = 1 and p.cgp_parm_type = 1 and pzv_day_num = 9")),
             QStringLiteral("2024-03-10 12:00 39.7188"));
    // A day with no measurement stores 0 as its measured value.
    QCOMPARE(scalar(QStringLiteral("select pzv_value from axl.prognoz_values v join axl.crg_parameters p using (cgp_id) "
                                   "where p.cgp_num = 1 and p.cgp_side = 1 and p.cgp_parm_type = 2 and pzv_day_num = 1")),
             QStringLiteral("0"));
    // A rerun replaces the rows.
    QVERIFY(runJson(run));
    QCOMPARE(scalar(QStringLiteral("select count(*) from axl.prognoz_values")), QStringLiteral("160"));
    // The rerun keeps sixteen parameter rows, not thirty-two.
    QCOMPARE(scalar(QStringLiteral("select count(distinct cgp_id) from axl.crg_parameters")), QStringLiteral("16"));
}

void tst_WearAnalytics::prognosisFailureLeavesCarriageWhole()
{
    seed({measure("P", at(0), base(), 2), measure("P", at(1), base(), 3), measure("P", at(2), base(), 3),
          measure("P", at(3), base(), 3), measure("Q", at(0), base(), 2), measure("Q", at(1), base(), 3),
          measure("Q", at(2), base(), 3), measure("Q", at(3), base(), 3)});
    int calls = 0;
    // The first run gives both carriages parameters; oldIds records Q's ids to check later runs
    // against.
    PrognozExecuter first(SplineSettings(), [&calls] { return std::make_unique<FakeSmoother>(&calls, 0.03125); });
    QVERIFY(runJson(first));
    const QString old = QStringLiteral("select string_agg(cgp_id::text, ',' order by cgp_id) from axl.crg_parameters where crg_num = 'Q'");
    const QString oldIds = scalar(old);

    // The last statement of Q's save fails: Q keeps its old rows, P has new ones.
    QVERIFY(exec(QStringLiteral("create function axl.tst_refuse() returns trigger language plpgsql as "
                                "$$ begin raise exception 'refused %', new.crg_num; end $$")));
    QVERIFY(exec(QStringLiteral("create trigger tst_refuse before update on axl.carriages for each row "
                                "when (new.crg_num = 'Q') execute function axl.tst_refuse()")));
    // The second run uses a slower fall of 0.005 a day, so a successful save would change each
    // carriage's state.
    calls = 0;
    PrognozExecuter second(SplineSettings(), [&calls] { return std::make_unique<FakeSmoother>(&calls, 0.005); });
    QString error;
    QVERIFY(!runJson(second, &error));
    QVERIFY2(error.contains(QStringLiteral("refused Q")), qPrintable(error));
    // Q's parameter ids are unchanged, and it still has 16 × 4 = 64 values from the first run.
    QCOMPARE(scalar(old), oldIds);
    QCOMPARE(scalar(QStringLiteral("select count(*) from axl.prognoz_values v join axl.crg_parameters p using (cgp_id) "
                                   "where p.crg_num = 'Q'")), QStringLiteral("64"));
    // P saved its new results while Q kept its first state.
    QCOMPARE(scalar(QStringLiteral("select crg_state from axl.carriages where crg_num = 'P'")), QStringLiteral("3"));
    QCOMPARE(scalar(QStringLiteral("select crg_state from axl.carriages where crg_num = 'Q'")), QStringLiteral("1"));
    QVERIFY(exec(QStringLiteral("drop trigger tst_refuse on axl.carriages; drop function axl.tst_refuse()")));

    // A failing smoother stops the run before anything of that carriage is written.
    calls = 0;
    // failAt 20 lies past the sixteen calls of one carriage, inside the other's series.
    PrognozExecuter third(SplineSettings(), [&calls] { return std::make_unique<FakeSmoother>(&calls, 0.005, 20); });
    QVERIFY(!runJson(third, &error));
    QCOMPARE(error, QStringLiteral("сглаживание недоступно"));
    QCOMPARE(scalar(old), oldIds);
}

void tst_WearAnalytics::prognosisOverHttpAgainstTheStandIn()
{
    QProcess service;
    service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    service.start(QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral(AXL_SOURCE_DIR "/tools/spline-service/spline-service"), QStringLiteral("0")});
    QVERIFY(service.waitForStarted());
    while (!service.canReadLine())
        QVERIFY(service.waitForReadyRead(60000));
    const QByteArray line = service.readLine().trimmed();
    const auto stop = qScopeGuard([&service] {
        service.terminate();
        service.waitForFinished(10000);
    });
    SplineSettings settings;
    settings.port = int(line.mid(line.lastIndexOf(':') + 1).toUInt());
    QVERIFY(settings.port > 0);
    // The server's own URL: the request path starts with two slashes.
    QCOMPARE(makeServiceUrl(settings.host, settings.port, settings.path).path(), QStringLiteral("//math/spline"));

    QList<Measure *> series;
    const QList<int> days{0, 30, 61, 95, 130, 200, 365};
    for (int i = 0; i < days.size(); ++i) {
        // Each value falls by 0.015 per day from the base level. The first measurement has state 2
        // and the rest state 3.
        Wheels w = base(-0.015 * days.at(i));
        series.append(measure("H", at(days.at(i)), w, i == 0 ? 2 : 3));
    }
    seed(series);
    PrognozExecuter run(settings);
    QString error;
    QVERIFY2(runJson(run, &error), qPrintable(error));
    QCOMPARE(scalar(QStringLiteral("select count(*) from axl.crg_parameters")), QStringLiteral("16"));
    // Days 0 through 365 give 366 values for each of 16 parameters.
    QCOMPARE(scalar(QStringLiteral("select count(*) from axl.prognoz_values")), QString::number(16 * 366));
    // A straight fall of 0.015 a day stays straight through the smoothing:
    // the last decrease is 165 * 0.015, so a flange parameter has
    // sqrt(2 * (3.5 - 2.475) / 0.015) = 11.7 days: critical.
    QCOMPARE(scalar(QStringLiteral("select crg_state from axl.carriages where crg_num = 'H'")), QStringLiteral("1"));
    // A tolerance of 10 to 12 days around the 11.7 computed above.
    const int daysLeft = scalar(QStringLiteral("select crg_days from axl.carriages where crg_num = 'H'")).toInt();
    QVERIFY2(daysLeft >= 10 && daysLeft <= 12, qPrintable(QString::number(daysLeft)));
}

void tst_WearAnalytics::splineRequestOnTheWire()
{
    // A peer that records the request and answers a short array; the client
    // waits on its own thread, so this thread serves the peer.
    QTcpServer peer;
    // The peer and its handlers live on this thread and run while QTRY below pumps its event loop.
    QVERIFY(peer.listen(QHostAddress::LocalHost));
    QByteArray received;
    connect(&peer, &QTcpServer::newConnection, this, [&] {
        QTcpSocket *socket = peer.nextPendingConnection();
        connect(socket, &QTcpSocket::readyRead, socket, [&received, socket] {
            received += socket->readAll();
            // Waits until the headers have ended and the body's closing brace has arrived, so the
            // request is answered only once it is complete.
            const int end = received.indexOf("\r\n\r\n");
            if (end < 0 || !received.trimmed().endsWith('}'))
                return;
            // Content-Length 13 is the byte count of `[1.5, "x", 2]`. The "x" checks how a
            // non-number element is read.
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 13\r\n"
                          "Connection: close\r\n\r\n[1.5, \"x\", 2]");
            socket->disconnectFromHost();
        });
    });
    QVector<double> smoothed;
    QString error;
    bool ok = false;
    // The blocking client must not run on the peer's thread, or the peer could never answer.
    std::unique_ptr<QThread> caller(QThread::create([&] {
        Axl::Http::BlockingHttpClient client;
        ok = SplineClient::requestSpline(client, makeServiceUrl(QStringLiteral("127.0.0.1"), peer.serverPort(),
                                                                QStringLiteral("/math/spline")),
                                         {0, 2, 5}, {30.5, 30.25, 30}, smoothed, error, 20000);
    }));
    caller->start();
    QTRY_VERIFY_WITH_TIMEOUT(caller->isFinished(), 30000);
    QVERIFY2(ok, qPrintable(error));
    // The non-number element comes back as 0.
    QCOMPARE(smoothed, (QVector<double>{1.5, 0.0, 2}));
    // The URL's path is "//math/spline"; Qt's HTTP stack drops the redundant
    // separator when it writes the request line.
    QVERIFY2(received.startsWith("PUT /math/spline HTTP/1.1\r\n")
                 || received.startsWith("PUT //math/spline HTTP/1.1\r\n"),
             received.constData());
    const QByteArray lower = received.toLower();
    QVERIFY(lower.contains("\r\ncontent-type: application/json\r\n"));
    const QByteArray body = received.mid(received.indexOf("\r\n\r\n") + 4);
    // Indented JSON.
    QVERIFY2(body.contains("{\n    \"xp\": [\n        0,\n"), body.constData());
    QCOMPARE(QJsonDocument::fromJson(body).object(),
             (QJsonObject{{QStringLiteral("xp"), QJsonArray{0, 2, 5}}, {QStringLiteral("yp"), QJsonArray{30.5, 30.25, 30}}}));
}

void tst_WearAnalytics::splineClientFailures()
{
    QProcess service;
    service.start(QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral(AXL_SOURCE_DIR "/tools/spline-service/spline-service"), QStringLiteral("0")});
    QVERIFY(service.waitForStarted());
    while (!service.canReadLine())
        QVERIFY(service.waitForReadyRead(60000));
    const QByteArray line = service.readLine().trimmed();
    const auto stop = qScopeGuard([&service] {
        service.terminate();
        service.waitForFinished(10000);
    });
    Axl::Http::BlockingHttpClient client;
    QVector<double> smoothed;
    QString error;
    // The stand-in's 400: three points.
    const QUrl url = makeServiceUrl(QStringLiteral("127.0.0.1"), int(line.mid(line.lastIndexOf(':') + 1).toUInt()),
                                    QStringLiteral("/math/spline"));
    QVERIFY(!SplineClient::requestSpline(client, url, {0, 1, 2}, {1, 2, 3}, smoothed, error));
    QVERIFY2(error.startsWith(QStringLiteral("Ошибка передачи данных для расчета сплайна: ")), qPrintable(error));

    // No answer within the time-out is a failed transfer too.
    QTcpServer silent;
    // Accepts connections but never answers. A 300 ms time-out keeps the failure quick.
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    error.clear();
    QVERIFY(!SplineClient::requestSpline(client, makeServiceUrl(QStringLiteral("127.0.0.1"), silent.serverPort(),
                                                                QStringLiteral("/math/spline")),
                                         {0, 1, 2, 3}, {1, 2, 3, 4}, smoothed, error, 300));
    QVERIFY2(error.startsWith(QStringLiteral("Ошибка передачи данных для расчета сплайна: ")), qPrintable(error));
    // A failed call leaves nothing in smoothed.
    QVERIFY(smoothed.isEmpty());
}

void tst_WearAnalytics::splineSettingsFromIni()
{
    // Missing section, upper-case section and key names, a port out of range, and a non-numeric
    // port with an empty host. Every bad value falls back to the default.
    const struct { QByteArray ini; QString host; int port; } cases[] = {
        {QByteArray(), QStringLiteral("127.0.0.1"), 8000},
        {"[SPLINE]\nHost=math.local\nPORT=8123\n", QStringLiteral("math.local"), 8123},
        {"[spline]\nport=70000\n", QStringLiteral("127.0.0.1"), 8000},
        {"[spline]\nport=abc\nhost=\n", QStringLiteral("127.0.0.1"), 8000},
    };
    for (const auto &c : cases) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.ini"));
        // Every ini also has a database section, so only the spline part differs between cases.
        QVERIFY(Axl::Test::writeFile(path, "[database]\nLOGIN=x\n" + c.ini));
        QSettings settings(path, QSettings::IniFormat);
        const SplineSettings s = SplineSettings::fromSettings(&settings);
        QCOMPARE(s.host, c.host);
        QCOMPARE(s.port, c.port);
    }
    // toString keeps the double slash, unlike the request line that Qt writes.
    QCOMPARE(makeServiceUrl(QStringLiteral("127.0.0.1"), 8000, QStringLiteral("/math/spline")).toString(),
             QStringLiteral("http://127.0.0.1:8000//math/spline"));
}

void tst_WearAnalytics::restoreTable()
{
    // Carriage K has a prognosis from 2024-03-01: flange left of axle 2 and
    // 3, rim right of axle 1; day 1 of axle 3 smooths to 0.0.
    QVERIFY(exec(QStringLiteral(
        "insert into axl.carriages (crg_num) values ('K'), ('N');"
        "insert into axl.crg_parameters (cgp_id, crg_num, cgp_num, cgp_parm_type, cgp_side, cgp_days, cgp_state) values "
        "(901, 'K', 2, 2, 1, 50, 3), (902, 'K', 3, 2, 1, 50, 3), (903, 'K', 1, 1, 2, 50, 3);"
        "insert into axl.prognoz_values (cgp_id, pzv_day_num, crg_num, msr_time, pzv_value, pzv_smooth_value) values "
        "(901, 0, 'K', '2024-03-01 10:00', 20, 20.25), (901, 1, null, null, 0, 20.5), (901, 2, 'K', '2024-03-03 10:00', 21, 21.5),"
        "(902, 0, 'K', '2024-03-01 10:00', 30, 30.25), (902, 1, null, null, 0, 0.0), (902, 2, 'K', '2024-03-03 10:00', 31, 31.5),"
        "(903, 0, 'K', '2024-03-01 10:00', 40, 40.25), (903, 1, null, null, 0, 40.5), (903, 2, 'K', '2024-03-03 10:00', 41, 41.5)")));
    // Gives sixteen values of 10 + i, except the indexes whose hex digit appears in zeros, which
    // are 0. For example, "49" zeroes indexes 4 and 9, and index 2 stays 12. Indexes follow the
    // order of kWearXmlNames.
    const auto row = [](const QString &crg, const QString &time, const QString &zeros) {
        QString values;
        for (int i = 0; i < 16; ++i)
            values += QStringLiteral(", %1").arg(zeros.contains(QString::number(i, 16)) ? 0 : 10 + i);
        return QStringLiteral("('%1', '%2'%3)").arg(crg, time, values);
    };
    QStringList rows{row("K", "2024-03-03 15:00", "4"),     // flange left axle 3: 31.5
                     row("K", "2024-03-01 09:00", "49"),    // and rim right axle 1: 30.25, 40.25
                     row("K", "2024-03-02 15:00", "4"),     // smoothed 0.0 that day
                     row("K", "2024-03-05 15:00", "4"),     // after the grid
                     row("K", "2024-02-28 15:00", "4"),     // before the grid
                     row("K", "2024-03-03 16:00", "0"),     // no parameter for flange left axle 1
                     row("N", "2024-03-03 15:00", "4"),     // no prognosis at all
                     row("K", "2024-03-03 17:00", "")};     // nothing missing
    // Column names are the kWearXmlNames entries with underscores removed, prefixed "erm_", in the
    // order that row() fills them.
    QString columns = QStringLiteral("crg_num, erm_time");
    for (const char *name : kWearXmlNames)
        columns += QStringLiteral(", erm_") + QString::fromLatin1(name).remove(QLatin1Char('_'));
    QVERIFY(exec(QStringLiteral("insert into axl.err_measures (%1) values %2").arg(columns, rows.join(QStringLiteral(", ")))));

    RestoreErrMeasureExecuter restore;
    QJsonObject result;
    QVERIFY(runJson(restore, nullptr, &result));
    // Eight rows, of which the complete one is not counted, gives 7. Two of those rows can be
    // filled from the prognosis.
    QCOMPARE(result.value(QStringLiteral("data")).toObject(),
             (QJsonObject{{QStringLiteral("total"), 7}, {QStringLiteral("restored"), 2}}));
    QCOMPARE(result.value(QStringLiteral("total_rows")).toInt(), 1);
    // The 09:00 row on day 0 takes that day's smoothed values, 30.25 and 40.25. The later row
    // takes 31.5 from day 2, and its non-zero erm_tor1 stays 19.
    QCOMPARE(column(QStringLiteral("select to_char(erm_time, 'DD HH24') || ':' || erm_tgl3 || ',' || erm_tgl2 || ',' "
                                   "|| erm_tor1 from axl.err_measures where erm_is_restored = 1 order by erm_time")),
             (QStringList{"01 09:30.25,12,40.25", "03 15:31.5,12,19"}));
    // Not restored rows keep their values; the complete row is not marked.
    QCOMPARE(scalar(QStringLiteral("select count(*) from axl.err_measures where erm_is_restored = 0 and erm_tgl3 = 0")),
             QStringLiteral("4"));
    // A row with no zero is neither counted nor marked.
    QCOMPARE(scalar(QStringLiteral("select erm_is_restored from axl.err_measures where erm_time = '2024-03-03 17:00'")),
             QStringLiteral("0"));
    // A second run looks only at what it could not restore.
    QVERIFY(runJson(restore, nullptr, &result));
    // Only the five rows it could not restore are counted again.
    QCOMPARE(result.value(QStringLiteral("data")).toObject(),
             (QJsonObject{{QStringLiteral("total"), 5}, {QStringLiteral("restored"), 0}}));

    // No rejected measurement at all.
    QVERIFY(exec(QStringLiteral("delete from axl.err_measures")));
    QVERIFY(runJson(restore, nullptr, &result));
    QCOMPARE(result.value(QStringLiteral("data")).toObject(),
             (QJsonObject{{QStringLiteral("total"), 0}, {QStringLiteral("restored"), 0}}));
}

void tst_WearAnalytics::restoreIsAtomic()
{
    // K can be restored and L's update raises. Every value except erm_tgl1 is 1, so erm_tgl1 is
    // the one to fill.
    QVERIFY(exec(QStringLiteral(
        "insert into axl.carriages (crg_num) values ('K'), ('L');"
        "insert into axl.crg_parameters (cgp_id, crg_num, cgp_num, cgp_parm_type, cgp_side, cgp_days, cgp_state) values "
        "(901, 'K', 1, 2, 1, 50, 3), (902, 'L', 1, 2, 1, 50, 3);"
        "insert into axl.prognoz_values (cgp_id, pzv_day_num, crg_num, msr_time, pzv_value, pzv_smooth_value) values "
        "(901, 0, 'K', '2024-03-01 10:00', 20, 20.5), (902, 0, 'L', '2024-03-01 10:00', 20, 22.5);"
        "insert into axl.err_measures select crg_num, erm_time, 1 from (values ('K', '2024-03-01 12:00'::timestamp), "
        "('L', '2024-03-01 12:00')) as v(crg_num, erm_time);"
        "update axl.err_measures set erm_tgl1 = 0, erm_tgr1 = 1, erm_tgl2 = 1, erm_tgr2 = 1, erm_tgl3 = 1, erm_tgr3 = 1, "
        "erm_tgl4 = 1, erm_tgr4 = 1, erm_tol1 = 1, erm_tor1 = 1, erm_tol2 = 1, erm_tor2 = 1, erm_tol3 = 1, erm_tor3 = 1, "
        "erm_tol4 = 1, erm_tor4 = 1;"
        "create function axl.tst_refuse() returns trigger language plpgsql as $$ begin raise exception 'refused'; end $$;"
        "create trigger tst_refuse before update on axl.err_measures for each row when (new.crg_num = 'L') "
        "execute function axl.tst_refuse()")));
    RestoreErrMeasureExecuter restore;
    auto c = context();
    QJsonObject result;
    // The error from L's row fails the whole run.
    QVERIFY(!restore.executeJson(*c, QJsonDocument(), result));
    QVERIFY(c->errorText().contains(QStringLiteral("refused")));
    QCOMPARE(c->errorDetail(), c->errorText());
    // The context is released before reading, so the check sees the state after the failed run.
    c.reset();
    // K's row is neither marked nor filled, so K's update was undone together with L's.
    QCOMPARE(scalar(QStringLiteral("select count(*) from axl.err_measures where erm_is_restored = 1 or erm_tgl1 <> 0")),
             QStringLiteral("0"));
    QVERIFY(exec(QStringLiteral("drop trigger tst_refuse on axl.err_measures; drop function axl.tst_refuse()")));
}

void tst_WearAnalytics::networkLearningAndUploadInterplay()
{
    // Two rows with no class stand for an earlier upload; learning must leave them alone.
    QVERIFY(exec(QStringLiteral("insert into axl.weights (wgs_id, wgs_value) values (0, 1.5), (1, 2.5)")));
    NNLearningExecuter learning;
    QVERIFY(runJson(learning));
    // Classes 41 and 42 get 2920 weights each, ids 0 to 2919. The upload rows stay as they were.
    QCOMPARE(column(QStringLiteral("select coalesce(cls_id::text, 'upload') || ':' || count(*) || ':' || min(wgs_id) "
                                   "|| ':' || max(wgs_id) from axl.weights group by cls_id order by cls_id")),
             (QStringList{"41:2920:0:2919", "42:2920:0:2919", "upload:2:0:1"}));
    // Every weight on the ladder -0.25, -0.245, ..., 0.245.
    QCOMPARE(scalar(QStringLiteral("select count(*) from axl.weights where cls_id is not null and "
                                   "(wgs_value < -0.25 or wgs_value > 0.245 or "
                                   "abs((wgs_value + 0.25) * 200 - round((wgs_value + 0.25) * 200)) > 1e-6)")),
             QStringLiteral("0"));
    // The two networks of one request differ.
    QVERIFY(scalar(QStringLiteral("select count(*) from axl.weights a join axl.weights b using (wgs_id) "
                                  "where a.cls_id = 41 and b.cls_id = 42 and a.wgs_value <> b.wgs_value")).toInt() > 2000);
    // A second learning run replaces only its classes.
    QVERIFY(runJson(learning));
    // 2 × 2920 + 2 = 5842: the rerun replaced its own classes instead of adding to them.
    QCOMPARE(scalar(QStringLiteral("select count(*) from axl.weights")), QStringLiteral("5842"));
}

void tst_WearAnalytics::weightUploadLadder_data()
{
    QTest::addColumn<QStringList>("parts");
    QTest::addColumn<QByteArray>("weights");
    QTest::addColumn<QString>("error"); // empty: stored

    // "array" is a marker for an arguments part holding a JSON array. An error of "*" accepts any
    // XML read error.
    const QStringList both{QString::fromLatin1(kArgumentsPart), QString::fromLatin1(kWeightsPart)};
    const QByteArray good("<?xml version=\"1.0\"?><weight_list><w v=\"0.123456789\"/><w v=\"-2\"/><w v=\"3e-7\"/></weight_list>");
    QTest::newRow("stored") << both << good << QString();
    QTest::newRow("no files") << QStringList() << good << QStringLiteral("В MultiPart запросе отсутствуют файлы");
    QTest::newRow("no arguments") << QStringList{QString::fromLatin1(kWeightsPart)} << good
                                  << QStringLiteral("Не найдены аргументы (файл с именем 'arguments.json')");
    QTest::newRow("arguments an array") << QStringList{"array"} << good
                                        << QStringLiteral("Не найдены аргументы в запросе.");
    QTest::newRow("no weights") << QStringList{QString::fromLatin1(kArgumentsPart)} << good
                                << QStringLiteral("Не найдены аргументы (файл с именем 'weights.xml')");
    QTest::newRow("empty list") << both << QByteArray("<weight_list></weight_list>")
                                << QStringLiteral("Файл весовых коэффициентов не содержит ни одного значения.");
    QTest::newRow("letters") << both << QByteArray("<weight_list><w v=\"1\"/><w v=\"abc\"/></weight_list>") << QStringLiteral("*");
    QTest::newRow("infinite") << both << QByteArray("<weight_list><w v=\"inf\"/></weight_list>") << QStringLiteral("*");
    QTest::newRow("truncated") << both << QByteArray("<weight_list><w v=\"1\"/><w v=") << QStringLiteral("*");
    QTest::newRow("DTD") << both
                         << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE weight_list [<!ENTITY a \"1\">]>"
                                       "<weight_list><w v=\"&a;\"/></weight_list>")
                         << QStringLiteral("*");
}

void tst_WearAnalytics::weightUploadLadder()
{
    QFETCH(QStringList, parts);
    QFETCH(QByteArray, weights);
    QFETCH(QString, error);
    // One class 41 row and one upload row. A failed upload must leave both.
    QVERIFY(exec(QStringLiteral("insert into axl.weights (cls_id, wgs_id, wgs_value) values (41, 0, 0.1), (null, 0, 7)")));

    QVector<UploadPart> form;
    for (const QString &part : parts) {
        if (part == QLatin1String("array"))
            form.append({QString::fromLatin1(kArgumentsPart), QByteArray("[1, 2]")});
        else if (part == QLatin1String(kArgumentsPart))
            form.append({part, uploadArguments(QStringLiteral("w.txt"), 10)});
        else
            form.append({part, weights});
    }
    const QByteArray boundary("tstWeightsBoundary");
    // An empty form becomes just the closing boundary.
    QByteArray body = form.isEmpty() ? QByteArray("--tstWeightsBoundary--\r\n") : encodeUploadForm(form, boundary);
    auto request = SessionTest::makeRequest("POST", "/api/ldm/weights",
                                            {"Content-Type: " + uploadContentType(boundary)}, body);
    auto c = context();
    WeightUpdateExecuter upload;
    QJsonObject result;
    const bool ok = upload.executeMultipart(*c, *request, result);
    // A stored upload leaves only its three rows, the class 41 row included. 0.123456789 reads
    // back as 0.123457.
    if (error.isEmpty()) {
        QVERIFY2(ok, qPrintable(c->errorText()));
        c.reset();
        QCOMPARE(column(QStringLiteral("select coalesce(cls_id::text, '-') || ':' || wgs_id || ':' || wgs_value "
                                       "from axl.weights order by wgs_id")),
                 (QStringList{"-:0:0.123457", "-:1:-2", "-:2:3e-07"}));
        return;
    }
    // On failure both preloaded rows remain, ordered by their text form.
    QVERIFY(!ok);
    if (error == QLatin1String("*"))
        QVERIFY2(c->errorText().startsWith(QStringLiteral("Ошибка чтения XML: ")), qPrintable(c->errorText()));
    else
        QCOMPARE(c->errorText(), error);
    c.reset();
    QCOMPARE(column(QStringLiteral("select coalesce(cls_id::text, '-') || ':' || wgs_value from axl.weights order by 1")),
             (QStringList{"-:7", "41:0.1"}));
}

void tst_WearAnalytics::secondRunIsRefused_data()
{
    // kind is also the index into the executers array below, where index 0 is unused.
    QTest::addColumn<int>("kind");
    QTest::newRow("correlation") << int(AnalyticsRunLock::Correlation);
    QTest::newRow("prognosis") << int(AnalyticsRunLock::Prognosis);
    QTest::newRow("restore") << int(AnalyticsRunLock::Restore);
}

void tst_WearAnalytics::secondRunIsRefused()
{
    QFETCH(int, kind);
    seed({measure("A", at(0), base()), measure("A", at(1), base())});
    // Another server instance runs the same kind: it holds the lock on its
    // own connection.
    const QString other = QStringLiteral("other-instance-%1").arg(kind);
    QSqlDatabase db = m_db->open(other);
    QSqlQuery hold(db);
    // Held on a separate session connection, so the executer's own attempt to take the same lock
    // must fail.
    QVERIFY(hold.exec(QStringLiteral("select pg_advisory_lock(%1, %2)").arg(0x41584C).arg(kind)));

    int calls = 0;
    CorrelCalculatorExecuter correlation;
    PrognozExecuter prognosis(SplineSettings(), [&calls] { return std::make_unique<FakeSmoother>(&calls); });
    RestoreErrMeasureExecuter restore;
    Axl::RestDb::AbstractRequestExecuter *executers[] = {nullptr, &correlation, &prognosis, &restore};
    QString error;
    // The run is refused with kBusy instead of waiting for the lock.
    QVERIFY(!runJson(*executers[kind], &error));
    QCOMPARE(error, kBusy);
    // The refused run wrote no correlation records.
    QCOMPARE(scalar(QStringLiteral("select count(*) from axl.correlation_coefficients")), QStringLiteral("0"));
    // Other kinds are not held up.
    QVERIFY(runJson(*executers[kind == 1 ? 2 : 1]));

    // Once the other connection releases the lock, the same kind can run.
    QVERIFY(hold.exec(QStringLiteral("select pg_advisory_unlock(%1, %2)").arg(0x41584C).arg(kind)));
    QVERIFY2(runJson(*executers[kind], &error), qPrintable(error));
    // The run gave its lock back: it can run again at once.
    QVERIFY2(runJson(*executers[kind], &error), qPrintable(error));
}

QTEST_GUILESS_MAIN(tst_WearAnalytics)
#include "tst_wearanalytics.moc"
