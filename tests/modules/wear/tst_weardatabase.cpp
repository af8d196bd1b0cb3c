// The wear module's database operations on a scratch database: the values
// that are stored as NULL and how they read back, and the two insert paths
// of measurements (COPY inside a transaction, multi-row statements outside
// one) storing the same rows.

#include "lib/module/requestcontext.h"
#include "lib/serverdata/securityprofile.h"
#include "lib/serverdata/usersession.h"
#include "lib/wear/carriage.h"
#include "lib/wear/carriagecorrelset.h"
#include "lib/wear/correlcoef.h"
#include "lib/wear/measure.h"
#include "modules/wear/analyticsdatabase.h"
#include "modules/wear/weardatabase.h"
#include "modules/wear/wearjson.h"

#include <QSqlQuery>
#include <QtTest>

#include <cmath>
#include <limits>
#include <memory>

#include "common/testsupport.h"
#include "server/tst_sessionsupport.h"

using namespace Axl::Wear;
using Axl::Module::RequestContext;
using Session = Axl::Server::UserSession<Axl::Server::SecurityProfile>;

// Each data row and test truncates the tables it reads, so the cases do not depend on the order in
// which they run.
class tst_WearDatabase : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Created in initTestCase and released in cleanupTestCase in reverse order: the fixture first,
    // then the database it points to.
    std::unique_ptr<Axl::Test::ScratchDatabase> m_db;
    std::unique_ptr<SessionTest::DbFixture> m_fixture;
    Session m_session{true};

    // The context is returned even without a connection, so the call that fails reports its own
    // errorText in the test output.
    std::unique_ptr<RequestContext> context()
    {
        auto c = std::make_unique<RequestContext>(nullptr, nullptr, &m_fixture->manager, m_session);
        QString detail;
        if (!c->checkConnection(detail))
            qWarning("no connection: %s", qPrintable(detail));
        return c;
    }

    QString scalar(const QString &sql)
    {
        const QString name = QStringLiteral("weardatabase");
        QSqlQuery query(QSqlDatabase::contains(name) ? QSqlDatabase::database(name) : m_db->open(name));
        if (!query.exec(sql) || !query.next())
            return QStringLiteral("<none>");
        return query.value(0).isNull() ? QStringLiteral("NULL") : query.value(0).toString();
    }

    // The caller owns the result and frees it with qDeleteAll. The name and stop code hold tabs,
    // backslashes and quotes, and the vervalue is padded with spaces; value 0 is `first` and value
    // i is 1/(i+1), so value 1 is 0.5 and value 15 is 0.0625.
    static Measure *measure(const QString &number, const QString &time, int state, double first)
    {
        auto *m = new Measure;
        m->setCrgNum(number);
        m->setTime(QDateTime::fromString(time, Qt::ISODate));
        m->setName(QStringLiteral("Участок\tс табуляцией \\ и «кавычками»"));
        m->setRailWay(QStringLiteral("ОКТ"));
        m->setVervalue(QStringLiteral(" 0.875 "));
        m->setMileage(12);
        m->setSpeed(-3);
        m->setStartCode(QStringLiteral("S"));
        m->setStopCode(QStringLiteral("E\\1\tx"));
        m->setSttId(state);
        for (int i = 0; i < kWearValueCount; ++i)
            m->setValue(i, i == 0 ? first : 1.0 / (i + 1));
        return m;
    }

private slots:
    void initTestCase()
    {
        AXL_REQUIRE_DATABASE();
        m_db = std::make_unique<Axl::Test::ScratchDatabase>(QStringLiteral("weardatabase"));
        QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
        m_fixture = std::make_unique<SessionTest::DbFixture>(SessionTest::writeIni(m_dir, *m_db, QByteArray()));
        QVERIFY2(m_fixture->ok, qPrintable(m_fixture->error));
    }

    void cleanupTestCase()
    {
        m_fixture.reset();
        m_db.reset();
    }

    // stored is the column text in the database, readBack is the value loaded back through the
    // module, and json is what the JSON encoder writes for it.
    void nullRoundTrip_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("readBack");
        QTest::addColumn<QString>("json");

        // A day count of INT_MAX is stored as NULL, loaded back as -1 and written to JSON as null.
        QTest::newRow("no day count") << "days" << "NULL" << "-1" << "null";
        // A measure state of 0 is stored as NULL and read back as 0, and it is still written to
        // JSON as 0.
        QTest::newRow("state 0") << "state" << "NULL" << "0" << "0";
        // A NaN coefficient is stored as NULL, read back as NaN and written to JSON as null.
        QTest::newRow("NaN coefficient") << "coefficient" << "NULL" << "nan" << "null";
        // 12.3456789 is expected as 12.3457 in the database, when loaded back and in JSON alike.
        QTest::newRow("wear value") << "value" << "12.3457" << "12.3457" << "12.3457";
    }

    void nullRoundTrip()
    {
        QFETCH(QString, kind);
        QFETCH(QString, stored);
        QFETCH(QString, readBack);
        QFETCH(QString, json);
        QVERIFY(m_db->exec(QStringLiteral("truncate axl.measures, axl.carriages, axl.correlation_coefficients")));
        auto c = context();
        QVERIFY2(insertCarriages({QStringLiteral("N1")}, *c), qPrintable(c->errorText()));
        // Two measures of N1, a day apart, with states 0 and 3; the first carries the value under
        // test.
        QList<Measure *> measures = {measure(QStringLiteral("N1"), QStringLiteral("2026-01-01T10:00:00"), 0, 12.3456789),
                                     measure(QStringLiteral("N1"), QStringLiteral("2026-01-02T10:00:00"), 3, 1.0)};
        QVERIFY2(insertMeasures(1, measures, *c), qPrintable(c->errorText()));
        qDeleteAll(measures);

        // Turns a JSON null into "null" and anything else into its number text, so one json column
        // covers both cases.
        auto text = [](const QJsonValue &value) {
            return value.isNull() ? QStringLiteral("null") : QString::number(value.toDouble());
        };
        if (kind == QLatin1String("days")) {
            Carriage carriage(QStringLiteral("N1"));
            // State 2 is set next to the special day count, to show that the state still
            // round-trips.
            carriage.setDays(std::numeric_limits<int>::max());
            carriage.setState(2);
            QVERIFY(updateCarriageState(carriage, *c));
            QCOMPARE(scalar(QStringLiteral("select crg_days from axl.carriages")), stored);
            Carriage back;
            QVERIFY(loadCarriage(QStringLiteral("N1"), back, *c));
            QCOMPARE(QString::number(back.days()), readBack);
            QCOMPARE(back.state(), 2);
            QCOMPARE(text(carriageToJson(back).value(QStringLiteral("crg_days"))), json);
        } else if (kind == QLatin1String("state") || kind == QLatin1String("value")) {
            const bool state = kind == QLatin1String("state");
            QCOMPARE(scalar(state ? QStringLiteral("select stt_id from axl.measures where msr_time = '2026-01-01 10:00'")
                                  : QStringLiteral("select msr_tgl1 from axl.measures where msr_time = '2026-01-01 10:00'")),
                     stored);
            QList<Measure *> back;
            QVERIFY(loadMeasures(QStringLiteral("N1"), back, *c));
            // Sorted by time so that index 0 is the first measure; the state 3 of the second shows
            // that a non-zero state is kept.
            std::sort(back.begin(), back.end(), measureTimeLess);
            QCOMPARE(back.size(), 2);
            QCOMPARE(back.at(1)->sttId(), 3);
            const double value = state ? back.at(0)->sttId() : back.at(0)->value(0);
            QCOMPARE(QString::number(value), readBack);
            QCOMPARE(text(measureToJson(*back.at(0)).value(state ? QStringLiteral("stt_id") : QStringLiteral("tgl1"))), json);
            qDeleteAll(back);
        } else {
            CarriageCorrelSet set;
            QVERIFY(loadCarriageCorrelSet(QStringLiteral("N1"), set, *c));
            QCOMPARE(set.carriage()->measures().size(), 2);
            // A coefficient between the two loaded measures, with a NaN left value and 0.5 for the
            // others; a stored validity of 0 and isValid() false are expected for it.
            auto *coef = new CorrelCoef;
            coef->setPrevious(set.carriage()->measures().at(0));
            coef->setCurrent(set.carriage()->measures().at(1));
            coef->setGrLeft(std::nan(""));
            for (auto setter : {&CorrelCoef::setGrRight, &CorrelCoef::setGrLeftMirr, &CorrelCoef::setGrRightMirr,
                                &CorrelCoef::setObLeft, &CorrelCoef::setObRight, &CorrelCoef::setObLeftMirr,
                                &CorrelCoef::setObRightMirr})
                (coef->*setter)(0.5);
            coef->setClsId(5);
            set.addNew(coef);
            QVERIFY2(insertCorrelCoefs(set.recordsToInsert(), *c), qPrintable(c->errorText()));
            QCOMPARE(scalar(QStringLiteral("select crc_gr_left from axl.correlation_coefficients")), stored);
            QCOMPARE(scalar(QStringLiteral("select crc_is_valid from axl.correlation_coefficients")), QStringLiteral("0"));
            CarriageCorrelSet back;
            QVERIFY(loadCarriageCorrelSet(QStringLiteral("N1"), back, *c));
            QCOMPARE(back.records().size(), 1);
            const CorrelCoef &read = *back.records().first();
            QCOMPARE(QString::number(read.grLeft()), readBack);
            QVERIFY(!read.isValid());
            QCOMPARE(read.grRight(), 0.5);
            const QJsonObject object = correlCoefToJson(read);
            QCOMPARE(text(object.value(QStringLiteral("crc_gr_left"))), json);
            QCOMPARE(object.value(QStringLiteral("crc_is_valid")), QJsonValue(false));
            // The previous measure's time is written to JSON in ISO format without a zone.
            QCOMPARE(object.value(QStringLiteral("msr_time_prev")).toString(), QStringLiteral("2026-01-01T10:00:00"));
        }
    }

    void bothInsertPathsStoreTheSameRows()
    {
        QVERIFY(m_db->exec(QStringLiteral("truncate axl.measures, axl.err_measures, axl.carriages")));
        // The columns compared between the two paths; crg_num is left out so the T1 and T2 rows
        // can match.
        const QString columns = QStringLiteral(
            "lds_id, msr_name, msr_rw_code, msr_vervalue, msr_millage, msr_speed, msr_tgl1, msr_tgr1, msr_tor4, stt_id, "
            "msr_start_code, msr_stop_code, msr_uncertain");
        QStringList rows;
        // The first pass, T1, inserts outside a transaction; the second, T2, inserts inside one.
        for (const bool inTransaction : {false, true}) {
            const QString number = inTransaction ? QStringLiteral("T2") : QStringLiteral("T1");
            // The first two measures share one time; only the first, with state 0 and value 7,
            // must be stored.
            QList<Measure *> measures = {measure(number, QStringLiteral("2026-02-01T10:00:00"), 0, 7.0),
                                         measure(number, QStringLiteral("2026-02-01T10:00:00"), 2, 8.0),
                                         measure(number, QStringLiteral("2026-02-02T10:00:00"), 4, 9.0)};
            auto c = context();
            // The scope begins a transaction only when asked, so the first pass runs without one.
            Axl::Module::TransactionScope transaction(*c);
            if (inTransaction)
                QVERIFY(transaction.begin());
            QVERIFY2(insertMeasures(42, measures, *c), qPrintable(c->errorText()));
            // A second pass skips every row.
            QVERIFY2(insertMeasures(43, measures, *c), qPrintable(c->errorText()));
            if (inTransaction)
                QVERIFY(transaction.commit());
            qDeleteAll(measures);
            // Rows are joined in time order with "|" between fields and ";" between rows, giving
            // one string per pass.
            rows << scalar(QStringLiteral("select string_agg(concat_ws('|', %1), ';' order by msr_time) "
                                          "from axl.measures where crg_num = '%2'").arg(columns, number));
        }
        QCOMPARE(rows.at(1), rows.at(0));
        // The first of two rows with one key; stt_id NULL (state 0) is left
        // out by concat_ws.
        const QString expected =
            QStringLiteral("42|Участок\tс табуляцией \\ и «кавычками»|ОКТ|0.875|12|-3|%1|0.5|0.0625%2|S|E\\1\tx");
        // %1 is the first wear value and %2 is the state field. The first row has state 0, stored
        // as NULL and so left out; the second row ends with "|4".
        QCOMPARE(rows.at(0), expected.arg(7).arg(QString()) + QLatin1Char(';') + expected.arg(9).arg(QStringLiteral("|4")));
    }
};

QTEST_GUILESS_MAIN(tst_WearDatabase)
#include "tst_weardatabase.moc"
