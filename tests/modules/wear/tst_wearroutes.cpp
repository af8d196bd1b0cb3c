// The wear module's routes through a real server process: lists with their
// filters, order and paging, upload and download of load sessions, edit,
// delete, publishing, the prognosis values of a carriage, route rights and
// the route list.

#include "wearfixture.h"

using namespace WearTest;

namespace {

// Reads one field from each object of a JSON array as text; toVariant().toString() turns the
// number 42 into "42", so numeric expectations can be written as strings. A non-array gives an
// empty list, and a missing or null field gives an empty string.
QStringList valuesOf(const QJsonValue &data, const QString &key)
{
    QStringList values;
    const QJsonArray array = data.toArray();
    for (const QJsonValue &item : array)
        values << item.toObject().value(key).toVariant().toString();
    return values;
}

} // namespace

class tst_WearRoutes : public QObject
{
    Q_OBJECT

    WearServer m_server;

    // The dotted form is also how lds_time comes back in replies; uploadAndDownloadRoundTrip
    // compares the stored time with this exact text.
    static QString sessionTime() { return QStringLiteral("2026.03.01 10:20:30"); }

private slots:
    void initTestCase()
    {
        AXL_REQUIRE_DATABASE();
        QString error;
        QVERIFY2(m_server.start(error, QStringLiteral("wearroutes")), qPrintable(error));

        // The list fixture: three sessions, carriages C1 to C3, three
        // measurements and two rejected ones of C1.
        const QStringList files = {QStringLiteral("b.csv"), QStringLiteral("a.csv"), QStringLiteral("c.csv")};
        // Session 0 is b.csv and holds all of C1's rows; sessions 1 and 2 (a.csv, c.csv) hold one
        // measurement each, for C2 and C3. The expectations below read a measurement's speed as 40
        // plus the last argument of measure().
        for (int i = 0; i < files.size(); ++i) {
            QList<Measure *> measures;
            QList<ErrMeasure *> bad;
            if (i == 0) {
                measures = {measure(QStringLiteral("C1"), QStringLiteral("2026.01.02 10:00:00"), 2),
                            measure(QStringLiteral("C1"), QStringLiteral("2026.01.03 10:00:00"), 3),
                            measure(QStringLiteral("C1"), QStringLiteral("2026.01.01 10:00:00"), 1)};
                bad = {errMeasure(QStringLiteral("C1"), QStringLiteral("2026.01.04 10:00:00"), 4),
                       errMeasure(QStringLiteral("C1"), QStringLiteral("2026.01.05 10:00:00"), 5)};
            } else {
                // For i = 1 this gives C2 at 2026.01.01 and n = 1, for i = 2 it gives C3 at
                // 2026.01.02 and n = 2; the single-digit day pattern holds only while i stays
                // below 10.
                measures = {measure(QStringLiteral("C%1").arg(i + 1), QStringLiteral("2026.01.0%1 10:00:00").arg(i), i)};
            }
            // Session times are 2026.02.01 for b.csv, .02 for a.csv and .03 for c.csv;
            // jsonFormsOfTheLists relies on a.csv being the 02.02 session.
            const LoadSession session(-1, at(QStringLiteral("2026.02.0%1 09:00:00").arg(i + 1)), files.at(i), QString());
            QVERIFY(m_server.uploadSession(session, measures, bad) > 0);
            qDeleteAll(measures);
            qDeleteAll(bad);
        }
        // Leaves C1 with null days, state 0 and unpublished, C2 with days 10, state 2 and
        // published, and C3 with days 5 and state 1. It also marks the 01-05 rejected measurement
        // (speed 45) as restored. Every ordering and filter row below depends on these values.
        QVERIFY(m_server.db().exec(QStringLiteral(
            "update axl.carriages set crg_days = 10, crg_state = 2, crg_is_pub = 1 where crg_num = 'C2';"
            "update axl.carriages set crg_days = 5, crg_state = 1 where crg_num = 'C3';"
            "update axl.err_measures set erm_is_restored = 1 where erm_time = '2026-01-05 10:00:00'")));
    }

    void cleanupTestCase()
    {
        if (m_server.process().isRunning())
            QCOMPARE(m_server.stop(), 0);
    }

    // Must run before the tests that add sessions and carriages.
    void listsFilterOrderAndPage_data()
    {
        // path is relative to the module; key names the field compared; total is totalRows, which
        // counts every matching row whatever the page; values are the expected key values in reply
        // order.
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("total");
        QTest::addColumn<QStringList>("values");

        QTest::newRow("sessions ordered by file name")
            << QByteArray("/loadsession?order[lds_filename]=desc") << "lds_filename" << 3
            << QStringList{"c.csv", "b.csv", "a.csv"};
        QTest::newRow("sessions filtered by file name")
            << QByteArray("/loadsession?filterfield=lds_filename&filtertype[lds_filename]=eq&filtervalue[lds_filename]=a.csv")
            << "lds_filename" << 1 << QStringList{"a.csv"};
        // Page 2 of size 2 over a, b, c leaves only c.csv, while the total stays 3.
        QTest::newRow("sessions second page")
            << QByteArray("/loadsession?order[lds_filename]=asc&page=2&per_page=2") << "lds_filename" << 3
            << QStringList{"c.csv"};
        // C1's null days sort ahead of C3 (5) and C2 (10) in ascending order.
        QTest::newRow("carriages ordered by days, no count first")
            << QByteArray("/carriage?order[crg_days]=asc") << "crg_num" << 3 << QStringList{"C1", "C3", "C2"};
        QTest::newRow("carriages ordered by state descending")
            << QByteArray("/carriage?order[crg_state]=desc") << "crg_num" << 3 << QStringList{"C2", "C3", "C1"};
        QTest::newRow("published carriages")
            << QByteArray("/carriage?filterfield=crg_is_pub&filtertype[crg_is_pub]=eq&filtervalue[crg_is_pub]=true")
            << "crg_num" << 1 << QStringList{"C2"};
        QTest::newRow("carriages in state 1")
            << QByteArray("/carriage?filterfield=crg_state&filtertype[crg_state]=eq&filtervalue[crg_state]=1")
            << "crg_num" << 1 << QStringList{"C3"};
        // C1, whose days are null, is expected along with C3 (5); C2 (10) is left out. Ordering by
        // number descending then gives C3 before C1.
        QTest::newRow("carriages with days under 8")
            << QByteArray("/carriage?filterfield=crg_days&filtertype[crg_days]=lt&filtervalue[crg_days]=8&order[crg_num]=desc")
            << "crg_num" << 2 << QStringList{"C3", "C1"};
        QTest::newRow("carriages first page")
            << QByteArray("/carriage?page=1&per_page=2") << "crg_num" << 3 << QStringList{"C1", "C2"};
        // A page past the end is not an error: data is empty and the total is still 3.
        QTest::newRow("carriages beyond the last page")
            << QByteArray("/carriage?page=5&per_page=2") << "crg_num" << 3 << QStringList{};
        // Times 01-03, 01-02 and 01-01 carry n = 3, 2 and 1, so newest first reads 43, 42, 41.
        QTest::newRow("measurements newest first")
            << QByteArray("/carriage/C1?order[time]=desc") << "speed" << 3 << QStringList{"43", "42", "41"};
        QTest::newRow("measurements with speed from 42")
            << QByteArray("/carriage/C1?filterfield=speed&filtertype[speed]=ge&filtervalue[speed]=42&order[speed]=asc")
            << "speed" << 2 << QStringList{"42", "43"};
        // Ordering by tgl_1 and taking page 2 of size 2 must leave the speed-43 row alone.
        QTest::newRow("measurements second page")
            << QByteArray("/carriage/C1?order[tgl_1]=asc&page=2&per_page=2") << "speed" << 3 << QStringList{"43"};
        // An unknown carriage is not an error on this route: zero rows and an empty list.
        // prognozValues expects an error for the same case on its route.
        QTest::newRow("measurements of an unknown carriage")
            << QByteArray("/carriage/C9") << "speed" << 0 << QStringList{};
        // Only the 01-05 row, set restored by initTestCase, matches the filter.
        QTest::newRow("restored rejected measurements")
            << QByteArray("/carriage/C1/errmeasure?filterfield=restored&filtertype[restored]=eq&filtervalue[restored]=1")
            << "speed" << 1 << QStringList{"45"};
        // Two rejected rows sorted by speed descending; page 1 of size 1 holds the faster one, 45.
        QTest::newRow("rejected measurements by speed, paged")
            << QByteArray("/carriage/C1/errmeasure?order[speed]=desc&page=1&per_page=1") << "speed" << 2
            << QStringList{"45"};
    }

    void listsFilterOrderAndPage()
    {
        QFETCH(QByteArray, path);
        QFETCH(QString, key);
        QFETCH(int, total);
        QFETCH(QStringList, values);
        const Reply reply = m_server.get(path);
        // The failure message joins the reply's error with the raw body so a refusal can be read.
        QVERIFY2(reply.ok(), qPrintable(reply.error() + QString::fromUtf8(reply.raw.body)));
        QCOMPARE(reply.totalRows(), total);
        QCOMPARE(valuesOf(reply.data(), key), values);
    }

    // Each path names something the list's description lacks: stt_id on rejected measurements, a
    // field that does not exist, or a days filter value that is not a number.
    void listsRefuseFieldsTheirDescriptionLacks_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::newRow("state on rejected measurements") << QByteArray("/carriage/C1/errmeasure?order[stt_id]=asc");
        QTest::newRow("unknown carriage field") << QByteArray("/carriage?order[crg_color]=asc");
        QTest::newRow("bad filter value") << QByteArray("/carriage?filterfield=crg_days&filtertype[crg_days]=eq&filtervalue[crg_days]=many");
    }

    void listsRefuseFieldsTheirDescriptionLacks()
    {
        QFETCH(QByteArray, path);
        const Reply reply = m_server.get(path);
        // Such refusals arrive with HTTP 200; the refusal shows only through ok() and the error
        // text.
        QCOMPARE(reply.status(), 200);
        QVERIFY(!reply.ok());
        QVERIFY(!reply.error().isEmpty());
    }

    // Checks JSON types rather than values. C1's null days stay JSON null, state is the number 0,
    // and the publish flag, stored as 1 or 0, comes back as a boolean.
    void jsonFormsOfTheLists()
    {
        const Reply carriages = m_server.get("/carriage?order[crg_num]=asc");
        const QJsonObject c1 = carriages.data().toArray().at(0).toObject();
        QCOMPARE(c1.value(QStringLiteral("crg_days")), QJsonValue(QJsonValue::Null));
        QCOMPARE(c1.value(QStringLiteral("crg_state")), QJsonValue(0));
        QCOMPARE(c1.value(QStringLiteral("crg_is_pub")), QJsonValue(false));

        const Reply sessions = m_server.get("/loadsession?order[lds_filename]=asc");
        const QJsonObject a = sessions.data().toArray().at(0).toObject();
        // Session times come in the dotted form, and an unset note comes back as JSON null rather
        // than an empty string.
        QCOMPARE(a.value(QStringLiteral("lds_time")).toString(), QStringLiteral("2026.02.02 09:00:00"));
        QCOMPARE(a.value(QStringLiteral("lds_note")), QJsonValue(QJsonValue::Null));

        const Reply measures = m_server.get("/carriage/C1?order[time]=asc");
        const QJsonObject first = measures.data().toArray().at(0).toObject();
        // Measurement times use the ISO form with a T, unlike session times. vervalue comes back
        // as the string "0.95", not a number, and the wear values appear as tgl1 and tor4, without
        // the underscore used in query fields.
        QCOMPARE(first.value(QStringLiteral("time")).toString(), QStringLiteral("2026-01-01T10:00:00"));
        QCOMPARE(first.value(QStringLiteral("start_code")).toString(), QStringLiteral("S1"));
        QCOMPARE(first.value(QStringLiteral("uncertain")).toString(), QStringLiteral("U1"));
        QCOMPARE(first.value(QStringLiteral("vervalue")).toString(), QStringLiteral("0.95"));
        QCOMPARE(first.value(QStringLiteral("stt_id")), QJsonValue(0));
        QCOMPARE(first.value(QStringLiteral("tgl1")).toDouble(), 30.5);
        QCOMPARE(first.value(QStringLiteral("tor4")).toDouble(), 34.25);

        // Time descending puts the restored 01-05 row first and the 01-04 row second.
        const Reply bad = m_server.get("/carriage/C1/errmeasure?order[time]=desc");
        QCOMPARE(bad.data().toArray().at(0).toObject().value(QStringLiteral("restored")), QJsonValue(true));
        QCOMPARE(bad.data().toArray().at(1).toObject().value(QStringLiteral("restored")), QJsonValue(false));
    }

    void uploadAndDownloadRoundTrip()
    {
        // A 64-bit id.
        QVERIFY(m_server.db().exec(QStringLiteral(
            "select setval(pg_get_serial_sequence('axl.load_sessions', 'lds_id'), 5000000000)")));
        // Cyrillic text, quotes, angle brackets and ampersands in the file name and note test XML
        // escaping on both upload and download.
        const LoadSession session(7, at(sessionTime()), QStringLiteral("Замеры <&> \"1\".csv"),
                                  QStringLiteral("Примечание 'а' & <б>"));
        QList<Measure *> measures = {measure(QStringLiteral("Д-17"), QStringLiteral("2026.02.27 23:59:58"), 1),
                                     measure(QStringLiteral("Д-17"), QStringLiteral("2026.02.28 00:00:01"), 2)};
        measures[0]->setName(QStringLiteral("Участок «Север» <&> \"x\""));
        measures[0]->setValue(0, 12.3456789);
        measures[1]->setSttId(3);
        // An empty reliability; the scalar check below expects it stored as SQL NULL.
        measures[1]->setVervalue(QString());
        // A rejected measurement of another carriage, so the upload must create both carriages
        // (count 2 below).
        QList<ErrMeasure *> bad = {errMeasure(QStringLiteral("Д-18"), QStringLiteral("2026.02.28 01:00:00"), 3)};

        const Reply reply = m_server.upload(uploadParts(measuresXml(session, measures), errMeasuresXml(session, bad)));
        QVERIFY2(reply.ok(), qPrintable(reply.error()));
        // An upload replies with the stored session as a single object and a total of 1.
        QCOMPARE(reply.totalRows(), 1);
        const QJsonObject stored = reply.data().toObject();
        // Read as a double and cast; 5000000001 is well under 2^53, so the cast is exact.
        QCOMPARE(qint64(stored.value(QStringLiteral("lds_id")).toDouble()), Q_INT64_C(5000000001));
        QCOMPARE(stored.value(QStringLiteral("lds_time")).toString(), sessionTime());
        QCOMPARE(stored.value(QStringLiteral("lds_filename")).toString(), session.filename());
        QCOMPARE(m_server.count(QStringLiteral("err_measures"), QStringLiteral("lds_id = 5000000001")), 1);
        QCOMPARE(m_server.count(QStringLiteral("carriages"), QStringLiteral("crg_num in ('Д-17', 'Д-18')")), 2);
        QCOMPARE(m_server.scalar(QStringLiteral("select msr_vervalue is null from axl.measures where stt_id = 3")),
                 QStringLiteral("true"));

        const Reply download = m_server.get("/loadsession/5000000001");
        QCOMPARE(download.status(), 200);
        // The download is sent chunked, with no Content-Type header; its body is the measures XML
        // alone, without the rejected rows.
        QVERIFY(download.raw.chunked);
        QVERIFY(!download.raw.hasHeader("Content-Type"));
        LoadSession read;
        QList<Measure *> back;
        QString error;
        QVERIFY2(Axl::Wear::readMeasuresXml(download.raw.body, read, back, error), qPrintable(error));
        QCOMPARE(read.id(), Q_INT64_C(5000000001));
        QCOMPARE(read.time(), session.time());
        QCOMPARE(read.filename(), session.filename());
        QCOMPARE(read.note(), session.note());
        QCOMPARE(back.size(), 2);
        // The order of the downloaded measurements is not asserted, so they are sorted before
        // index i is paired with measures[i], which were built in time order.
        std::sort(back.begin(), back.end(), Axl::Wear::measureTimeLess);
        for (int i = 0; i < 2; ++i) {
            const Measure &in = *measures.at(i);
            const Measure &out = *back.at(i);
            QCOMPARE(out.crgNum(), in.crgNum());
            QCOMPARE(out.time(), in.time());
            QCOMPARE(out.name(), in.name());
            QCOMPARE(out.startCode(), in.startCode());
            QCOMPARE(out.stopCode(), in.stopCode());
            QCOMPARE(out.railWay(), in.railWay());
            QCOMPARE(out.vervalue(), in.vervalue());
            QCOMPARE(out.mileage(), in.mileage());
            QCOMPARE(out.uncertain(), in.uncertain());
            QCOMPARE(out.speed(), in.speed());
            QCOMPARE(out.sttId(), in.sttId());
            // Starts at 1 because value 0 was rounded; it is checked on its own below.
            for (int v = 1; v < Axl::Wear::kWearValueCount; ++v)
                QCOMPARE(out.value(v), in.value(v));
        }
        QCOMPARE(back.at(0)->value(0), 12.3457);
        qDeleteAll(back);
        qDeleteAll(measures);
        qDeleteAll(bad);
    }

    void downloadRefusals_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QString>("error");
        // A non-numeric id and an id that does not exist are each refused with their own message,
        // under HTTP 200.
        QTest::newRow("letters") << QByteArray("/loadsession/abc")
                                 << "Идентификатор сеанса загрузки имеет недопустимое значение [abc].";
        QTest::newRow("unknown id") << QByteArray("/loadsession/987654321")
                                    << "Сеанс загрузки с id = 987654321 в базе данных не найден!";
    }

    void downloadRefusals()
    {
        QFETCH(QByteArray, path);
        QFETCH(QString, error);
        const Reply reply = m_server.get(path);
        QCOMPARE(reply.status(), 200);
        QVERIFY(!reply.ok());
        QCOMPARE(reply.error(), error);
    }

    void uploadErrorLadder_data()
    {
        QTest::addColumn<QByteArray>("arguments");
        QTest::addColumn<QByteArray>("measures");
        QTest::addColumn<QByteArray>("bad");
        QTest::addColumn<QString>("error");

        // Three measurements, two of carriage 77 and one of 78; later rows change one attribute of
        // the good XML so each reaches a different check.
        const LoadSession session(-1, at(sessionTime()), QStringLiteral("x.csv"), QString());
        QList<Measure *> three = {measure(QStringLiteral("77"), QStringLiteral("2026.04.01 10:00:00"), 1),
                                  measure(QStringLiteral("77"), QStringLiteral("2026.04.02 10:00:00"), 2),
                                  measure(QStringLiteral("78"), QStringLiteral("2026.04.03 10:00:00"), 3)};
        const QByteArray good = measuresXml(session, three);
        const QByteArray empty = errMeasuresXml(session, {});
        // A valid arguments part, so rows that keep it fail only at a later stage.
        const QByteArray arguments = Axl::Wear::uploadArguments(QStringLiteral("x.csv"), 10);

        // A null QByteArray means the part is left out entirely; uploadErrorLadder appends only
        // non-null parts. Expected errors are prefixes, so rows ending in ": " check only the
        // stage, not the parser's detail.
        QTest::newRow("no arguments part") << QByteArray() << good << empty
                                           << "Не найдены аргументы (файл с именем 'arguments.json')";
        QTest::newRow("arguments not JSON") << QByteArray("{oops") << good << empty
                                            << "При загрузке аргументов запроса обнаружена ошибка: ";
        QTest::newRow("arguments an array") << QByteArray("[1]") << good << empty << "Не найдены аргументы в запросе.";
        QTest::newRow("no measures part") << arguments << QByteArray() << empty
                                          << "Не найдены аргументы (файл с именем 'measures.xml')";
        QTest::newRow("no rejected part") << arguments << good << QByteArray()
                                          << "Не найдены аргументы (файл с именем 'bad_measures.xml')";
        // Two thirds of the bytes leave the XML unterminated.
        QTest::newRow("truncated measures") << arguments << good.left(good.size() * 2 / 3) << empty
                                            << "Ошибка чтения XML: ";
        // Dropping the last three bytes cuts into the closing tag.
        QTest::newRow("truncated rejected") << arguments << good << empty.left(empty.size() - 3)
                                            << "Ошибка чтения XML: ";
        QByteArray dtd = good;
        // A well-formed document that declares a DTD with an entity must still be refused at the
        // XML stage.
        dtd.replace("<msrlist", "<!DOCTYPE msrlist [<!ENTITY e \"x\">]><msrlist");
        QTest::newRow("document with a DTD") << arguments << dtd << empty << "Ошибка чтения XML: ";
        QByteArray letters = good;
        // Depends on the good XML holding exactly tgl_1="31.5"; the same holds for the
        // replacements that follow.
        letters.replace("tgl_1=\"31.5\"", "tgl_1=\"abc\"");
        QTest::newRow("wear value not a number") << arguments << letters << empty << "Ошибка чтения XML: ";
        QByteArray infinite = good;
        // Text such as "inf" parses as a double but is refused as a wear value.
        infinite.replace("tgl_1=\"31.5\"", "tgl_1=\"inf\"");
        QTest::newRow("wear value infinite") << arguments << infinite << empty << "Ошибка чтения XML: ";
        QByteArray vervalue = good;
        // The message names the carriage and the time in dd.MM.yyyy form.
        vervalue.replace("vervalue=\"0.95\"", "vervalue=\"высокая\"");
        QTest::newRow("reliability not a number") << arguments << vervalue << empty
                                                  << "Недопустимое значение достоверности 'высокая' у измерения вагона № '77' во время '01.04.2026 10:00:00'.";
        // A carriage without a number: no row of the upload is stored.
        QByteArray noNumber = good;
        // Empties the number of the third measurement, so the error cites its time, 03.04, and its
        // section.
        noNumber.replace("crg_num=\"78\"", "crg_num=\"\"");
        QTest::newRow("measurement without a carriage number")
            << arguments << noNumber << empty
            << "Не указан номер вагона у измерения во время '03.04.2026 10:00:00' на участке 'Участок 3'.";
        // The second and third rejected rows both lack a number; the error names the 05.04 row,
        // the first one found.
        QList<ErrMeasure *> rejected = {errMeasure(QStringLiteral("79"), QStringLiteral("2026.04.04 10:00:00"), 4),
                                        errMeasure(QString(), QStringLiteral("2026.04.05 10:00:00"), 5),
                                        errMeasure(QString(), QStringLiteral("2026.04.06 10:00:00"), 6)};
        QTest::newRow("rejected measurement without a carriage number")
            << arguments << good << errMeasuresXml(session, rejected)
            << "Не указан номер вагона у измерения во время '05.04.2026 10:00:00' на участке 'Участок 5'.";
        // The rows already hold the XML bytes, so the objects can be freed here.
        qDeleteAll(rejected);
        // Numbers no "/carriage/*" path could carry back: refused whole too.
        QByteArray slash = good;
        // A slash in the number would split a "/carriage/<number>" path in two.
        slash.replace("crg_num=\"78\"", "crg_num=\"12/34\"");
        QTest::newRow("carriage number with a slash")
            << arguments << slash << empty
            << "Недопустимый номер вагона '12/34' у измерения во время '03.04.2026 10:00:00' на участке 'Участок 3'.";
        QByteArray blank = good;
        // &#9; is a tab, so the number is space, tab, space; the error writes the tab as \x09.
        blank.replace("crg_num=\"78\"", "crg_num=\" &#9; \"");
        QTest::newRow("blank-only carriage number")
            << arguments << blank << empty
            << "Недопустимый номер вагона ' \\x09 ' у измерения во время '03.04.2026 10:00:00' на участке 'Участок 3'.";
        QByteArray tab = good;
        tab.replace("crg_num=\"78\"", "crg_num=\"7&#9;8\"");
        QTest::newRow("carriage number with a tab")
            << arguments << tab << empty
            << "Недопустимый номер вагона '7\\x098' у измерения во время '03.04.2026 10:00:00' на участке 'Участок 3'.";
        // The second row's number is only spaces; the third ends in the control character U+0085,
        // which the error shows as \x85.
        QList<ErrMeasure *> odd = {errMeasure(QStringLiteral("79"), QStringLiteral("2026.04.04 10:00:00"), 4),
                                   errMeasure(QStringLiteral("   "), QStringLiteral("2026.04.05 10:00:00"), 5),
                                   errMeasure(QStringLiteral("80") + QChar(0x85), QStringLiteral("2026.04.06 10:00:00"), 6)};
        QTest::newRow("rejected measurement with a blank-only carriage number")
            << arguments << good << errMeasuresXml(session, odd)
            << "Недопустимый номер вагона '   ' у измерения во время '05.04.2026 10:00:00' на участке 'Участок 5'.";
        // takeAt hands back the blank-number row, which is freed here, so the next row gets past
        // it to the control-character check.
        delete odd.takeAt(1);
        QTest::newRow("rejected measurement with a control character in its carriage number")
            << arguments << good << errMeasuresXml(session, odd)
            << "Недопустимый номер вагона '80\\x85' у измерения во время '06.04.2026 10:00:00' на участке 'Участок 6'.";
        qDeleteAll(odd);
        // A null time passes the XML checks and fails in the database; 23502 is PostgreSQL's
        // not-null violation, and the message names the row by carriage and section.
        three[1]->setTime(QDateTime());
        QTest::newRow("measurement without a time") << arguments << measuresXml(session, three) << empty
                                                    << "CRG_NUM=77, TIME=, NAME=Участок 2[DBERRCODE(23502)]";
        qDeleteAll(three);
    }

    void uploadErrorLadder()
    {
        QFETCH(QByteArray, arguments);
        QFETCH(QByteArray, measures);
        QFETCH(QByteArray, bad);
        QFETCH(QString, error);
        // Row counts of all four tables before the upload; a refused upload must leave each
        // unchanged, carriages included.
        const int sessions = m_server.count(QStringLiteral("load_sessions"));
        const int stored = m_server.count(QStringLiteral("measures"));
        const int rejected = m_server.count(QStringLiteral("err_measures"));
        const int carriages = m_server.count(QStringLiteral("carriages"));

        QVector<Axl::Wear::UploadPart> parts;
        if (!arguments.isNull())
            parts.append({QString::fromLatin1(Axl::Wear::kArgumentsPart), arguments});
        if (!measures.isNull())
            parts.append({QString::fromLatin1(Axl::Wear::kMeasuresPart), measures});
        if (!bad.isNull())
            parts.append({QString::fromLatin1(Axl::Wear::kBadMeasuresPart), bad});
        const Reply reply = m_server.upload(parts);
        QCOMPARE(reply.status(), 200);
        QVERIFY(!reply.ok());
        // Compared as a prefix, matching how the data rows write their expected text.
        QVERIFY2(reply.error().startsWith(error), qPrintable(reply.error()));
        QCOMPARE(m_server.count(QStringLiteral("load_sessions")), sessions);
        QCOMPARE(m_server.count(QStringLiteral("measures")), stored);
        QCOMPARE(m_server.count(QStringLiteral("err_measures")), rejected);
        QCOMPARE(m_server.count(QStringLiteral("carriages")), carriages);
    }

    void uploadWithoutFilesIsRefused()
    {
        const QByteArray boundary = "plainFieldsOnly";
        // A multipart body whose only part is a plain field with no file name.
        const QByteArray body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nx\r\n--"
                                + boundary + "--\r\n";
        const Reply reply = m_server.request("POST", "/loadsession/add", body, QStringLiteral("loader"),
                                             {{"Content-Type", Axl::Wear::uploadContentType(boundary)}});
        QCOMPARE(reply.error(), QStringLiteral("В MultiPart запросе отсутствуют файлы"));
    }

    void sameMeasurementInTwoSessionsKeepsTheFirst()
    {
        QList<Measure *> first = {measure(QStringLiteral("D1"), QStringLiteral("2026.05.01 08:00:00"), 1)};
        // The first row repeats the key, carriage and time, of the first upload. The last two
        // share a key with each other inside the same upload.
        QList<Measure *> second = {measure(QStringLiteral("D1"), QStringLiteral("2026.05.01 08:00:00"), 2),
                                   measure(QStringLiteral("D1"), QStringLiteral("2026.05.02 08:00:00"), 3),
                                   measure(QStringLiteral("D1"), QStringLiteral("2026.05.02 08:00:00"), 4)};
        const LoadSession session(-1, at(sessionTime()), QStringLiteral("d.csv"), QString());
        const qint64 a = m_server.uploadSession(session, first);
        const qint64 b = m_server.uploadSession(session, second);
        // Ids rise with each upload, so b is the later session.
        QVERIFY(a > 0 && b > a);
        const QString where = QStringLiteral("crg_num = 'D1' and msr_time = '2026-05-01 08:00:00'");
        // Returns "<a> Участок 1": the row still belongs to session a and keeps its name, so the
        // later duplicate did not replace it.
        QCOMPARE(m_server.scalar(QStringLiteral("select lds_id || ' ' || msr_name from axl.measures where ") + where),
                 QStringLiteral("%1 Участок 1").arg(a));
        // Within one upload the first of two rows with one key is kept.
        QCOMPARE(m_server.scalar(QStringLiteral("select msr_name from axl.measures where crg_num = 'D1' "
                                                "and msr_time = '2026-05-02 08:00:00'")),
                 QStringLiteral("Участок 3"));
        // Deleting b removes only its 05-02 row; a's 05-01 row stays, which leaves D1 with one
        // measurement.
        QVERIFY(m_server.json("DELETE", "/loadsession/delete", {{QStringLiteral("lds_id"), double(b)}}).ok());
        QCOMPARE(m_server.count(QStringLiteral("measures"), where), 1);
        QCOMPARE(m_server.count(QStringLiteral("measures"), QStringLiteral("crg_num = 'D1'")), 1);
        qDeleteAll(first);
        qDeleteAll(second);
    }

    void editSession_data()
    {
        QTest::addColumn<QJsonObject>("arguments");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("stored");

        // "SESSION" is a placeholder that editSession replaces with the id it uploads for each
        // row. stored is time|file name|note, with NULL for a null note.
        const QJsonValue session(QStringLiteral("SESSION"));
        // The file name comes back trimmed, " new.csv " stored as "new.csv".
        QTest::newRow("dotted time") << QJsonObject{{"lds_id", session}, {"lds_time", "2026.06.01 12:30:45"},
                                                    {"lds_filename", " new.csv "}, {"lds_note", "n"}}
                                     << QString() << "2026-06-01 12:30:45|new.csv|n";
        // An ISO time is accepted as well, and leaving out the note clears the old note to NULL.
        QTest::newRow("ISO time") << QJsonObject{{"lds_id", session}, {"lds_time", "2026-06-02T07:08:09"},
                                                 {"lds_filename", "iso.csv"}}
                                  << QString() << "2026-06-02 07:08:09|iso.csv|NULL";
        QTest::newRow("empty file name") << QJsonObject{{"lds_id", session}, {"lds_time", "2026.06.03 00:00:00"},
                                                        {"lds_filename", ""}}
                                         << QString() << "2026-06-03 00:00:00||NULL";
        // A note of one space is stored as an empty string, not as NULL.
        QTest::newRow("empty note") << QJsonObject{{"lds_id", session}, {"lds_time", "2026.06.04 00:00:00"},
                                                   {"lds_filename", "e.csv"}, {"lds_note", " "}}
                                    << QString() << "2026-06-04 00:00:00|e.csv|";
        QTest::newRow("null note") << QJsonObject{{"lds_id", session}, {"lds_time", "2026.06.05 00:00:00"},
                                                  {"lds_filename", "n.csv"}, {"lds_note", QJsonValue::Null}}
                                   << QString() << "2026-06-05 00:00:00|n.csv|NULL";
        // 4000000000 does not fit 32 bits and is reported back unchanged in the message.
        QTest::newRow("unknown id") << QJsonObject{{"lds_id", 4000000000.0}, {"lds_time", "2026.06.01 12:30:45"},
                                                   {"lds_filename", "x"}}
                                    << "Сеанс загрузки с id = 4000000000 в базе данных не найден!" << QString();
        QTest::newRow("no id") << QJsonObject{{"lds_time", "2026.06.01 12:30:45"}, {"lds_filename", "x"}}
                               << "Не указан идентификатор сеанса." << QString();
        // A fractional id gets the same message as a missing one.
        QTest::newRow("fractional id") << QJsonObject{{"lds_id", 1.5}, {"lds_filename", "x"}}
                                       << "Не указан идентификатор сеанса." << QString();
        QTest::newRow("no file name") << QJsonObject{{"lds_id", session}, {"lds_time", "2026.06.01 12:30:45"}}
                                      << "Недопустимое значение имены файла." << QString();
        QTest::newRow("bad time") << QJsonObject{{"lds_id", session}, {"lds_time", "01.06.2026"}, {"lds_filename", "x"}}
                                  << "Недопустимое значение времени добавления сеанса." << QString();
        QTest::newRow("empty arguments") << QJsonObject{} << "Неправильные аргументы запроса" << QString();
    }

    void editSession()
    {
        QFETCH(QJsonObject, arguments);
        QFETCH(QString, error);
        QFETCH(QString, stored);
        // Each row edits its own fresh session, old.csv with note "old", so rows do not depend on
        // one another.
        const LoadSession session(-1, at(sessionTime()), QStringLiteral("old.csv"), QStringLiteral("old"));
        const qint64 id = m_server.uploadSession(session, {});
        QVERIFY(id > 0);
        if (arguments.value(QStringLiteral("lds_id")) == QJsonValue(QStringLiteral("SESSION")))
            arguments.insert(QStringLiteral("lds_id"), double(id));

        const Reply reply = m_server.json("POST", "/loadsession/edit", arguments);
        // Reads the row back as one string; coalescing the note to 'NULL' tells a null note apart
        // from an empty one.
        const QString row = m_server.scalar(
            QStringLiteral("select to_char(lds_time, 'YYYY-MM-DD HH24:MI:SS') || '|' || coalesce(lds_filename, '') "
                           "|| '|' || coalesce(lds_note, 'NULL') from axl.load_sessions where lds_id = %1").arg(id));
        if (!error.isEmpty()) {
            QVERIFY(!reply.ok());
            QCOMPARE(reply.error(), error);
            // A refused edit must leave the session exactly as uploaded.
            QCOMPARE(row, QStringLiteral("2026-03-01 10:20:30|old.csv|old"));
            return;
        }
        QVERIFY2(reply.ok(), qPrintable(reply.error()));
        QCOMPARE(row, stored);
        const QJsonObject data = reply.data().toObject();
        QCOMPARE(qint64(data.value(QStringLiteral("lds_id")).toDouble()), id);
        // The reply's time is the stored one in dotted form: "2026-06-01 12:30:45" becomes
        // "2026.06.01 12:30:45".
        QCOMPARE(data.value(QStringLiteral("lds_time")).toString(),
                 QDateTime::fromString(stored.section(QLatin1Char('|'), 0, 0), QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                     .toString(QStringLiteral("yyyy.MM.dd HH:mm:ss")));
    }

    void deleteRemovesSessionMeasuresAndTheirCorrelations()
    {
        const LoadSession session(-1, at(sessionTime()), QStringLiteral("del.csv"), QString());
        QList<Measure *> measures = {measure(QStringLiteral("E1"), QStringLiteral("2026.07.01 10:00:00"), 1),
                                     measure(QStringLiteral("E1"), QStringLiteral("2026.07.02 10:00:00"), 2)};
        QList<ErrMeasure *> bad = {errMeasure(QStringLiteral("E1"), QStringLiteral("2026.07.03 10:00:00"), 3)};
        // Later measurements of E1 in a second session, which must survive the delete.
        QList<Measure *> later = {measure(QStringLiteral("E1"), QStringLiteral("2026.07.04 10:00:00"), 4),
                                  measure(QStringLiteral("E1"), QStringLiteral("2026.07.05 10:00:00"), 5)};
        const qint64 id = m_server.uploadSession(session, measures, bad);
        const qint64 other = m_server.uploadSession(session, later);
        QVERIFY(id > 0 && other > 0);
        // Three correlations: 07-01 to 07-02 lies wholly in the deleted session, 07-02 to 07-04
        // spans both, and 07-04 to 07-05 (cls 2) lies in the other one.
        QVERIFY(m_server.db().exec(QStringLiteral(
            "insert into axl.correlation_coefficients (crg_num, msr_time_prev, msr_time_curr, crc_is_valid, cls_id) values "
            "('E1', '2026-07-01 10:00:00', '2026-07-02 10:00:00', 1, 1),"
            "('E1', '2026-07-02 10:00:00', '2026-07-04 10:00:00', 1, 1),"
            "('E1', '2026-07-04 10:00:00', '2026-07-05 10:00:00', 1, 2)")));
        QVERIFY(m_server.db().exec(QStringLiteral(
            "insert into axl.crg_parameters (crg_num, cgp_num, cgp_parm_type, cgp_side, cgp_state) values ('E1', 1, 1, 1, 3)")));

        const Reply reply = m_server.json("DELETE", "/loadsession/delete", {{QStringLiteral("lds_id"), double(id)}});
        QVERIFY2(reply.ok(), qPrintable(reply.error()));
        QCOMPARE(m_server.count(QStringLiteral("load_sessions"), QStringLiteral("lds_id = %1").arg(id)), 0);
        QCOMPARE(m_server.count(QStringLiteral("measures"), QStringLiteral("lds_id = %1").arg(id)), 0);
        QCOMPARE(m_server.count(QStringLiteral("err_measures"), QStringLiteral("lds_id = %1").arg(id)), 0);
        QCOMPARE(m_server.count(QStringLiteral("measures"), QStringLiteral("lds_id = %1").arg(other)), 2);
        // Only cls 2 remains, so a correlation that touches any deleted measurement goes with it.
        QCOMPARE(m_server.scalar(QStringLiteral("select string_agg(cls_id::text, ',') from axl.correlation_coefficients "
                                                "where crg_num = 'E1'")),
                 QStringLiteral("2"));
        // The carriage and its parameters are kept even though measurements of it were deleted.
        QCOMPARE(m_server.count(QStringLiteral("carriages"), QStringLiteral("crg_num = 'E1'")), 1);
        QCOMPARE(m_server.count(QStringLiteral("crg_parameters"), QStringLiteral("crg_num = 'E1'")), 1);

        // Deleting the same id a second time reports it as not found.
        const Reply again = m_server.json("DELETE", "/loadsession/delete", {{QStringLiteral("lds_id"), double(id)}});
        QCOMPARE(again.error(), QStringLiteral("Сеанс загрузки с id = %1 в базе данных не найден!").arg(id));
        // A key other than lds_id counts as no id.
        const Reply noId = m_server.json("DELETE", "/loadsession/delete", {{QStringLiteral("id"), 1}});
        QCOMPARE(noId.error(), QStringLiteral("Не указан идентификатор сеанса."));
        qDeleteAll(measures);
        qDeleteAll(bad);
        qDeleteAll(later);
    }

    void publish_data()
    {
        QTest::addColumn<QJsonObject>("arguments");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("stored");

        // stored is crg_is_pub after the request. Each row starts from P1 published, so refusals
        // leave "1". An extra crg_days field does not stop publishing.
        QTest::newRow("publish") << QJsonObject{{"crg_num", "P1"}, {"crg_is_pub", true}, {"crg_days", 4}}
                                 << QString() << "1";
        QTest::newRow("unpublish") << QJsonObject{{"crg_num", "P1"}, {"crg_is_pub", false}} << QString() << "0";
        QTest::newRow("no flag") << QJsonObject{{"crg_num", "P1"}}
                                 << "Не указан признак публикации вагона (crg_is_pub: true или false)." << "1";
        // The number 1 is not taken as true; only a JSON boolean is.
        QTest::newRow("flag not a boolean") << QJsonObject{{"crg_num", "P1"}, {"crg_is_pub", 1}}
                                            << "Не указан признак публикации вагона (crg_is_pub: true или false)." << "1";
        QTest::newRow("no carriage number") << QJsonObject{{"crg_is_pub", true}} << "Не указан номер вагона." << "1";
        QTest::newRow("unknown carriage") << QJsonObject{{"crg_num", "P9"}, {"crg_is_pub", true}}
                                          << "Вагон с номером 'P9' не найден в базе данных." << "1";
    }

    void publish()
    {
        QFETCH(QJsonObject, arguments);
        QFETCH(QString, error);
        QFETCH(QString, stored);
        // on conflict do nothing lets every row run this insert, and the update resets the flag
        // before each row.
        QVERIFY(m_server.db().exec(QStringLiteral(
            "insert into axl.carriages (crg_num) values ('P1') on conflict do nothing;"
            "update axl.carriages set crg_is_pub = 1 where crg_num = 'P1'")));
        const Reply reply = m_server.json("PUT", "/carriage/action", arguments, QStringLiteral("publisher"));
        // On success the error text must be empty; on refusal it must match exactly.
        QCOMPARE(reply.ok(), error.isEmpty());
        QCOMPARE(reply.error(), error);
        QCOMPARE(m_server.scalar(QStringLiteral("select crg_is_pub from axl.carriages where crg_num = 'P1'")), stored);
    }

    void prognozValues()
    {
        // G1 has null days and state 3. Parameter 101 has a day-0 value timed 01-10 and a day-2
        // value with no time; 102 has a day-0 value. G3's only parameter, 103, has a day-3 value
        // and no day 0.
        QVERIFY(m_server.db().exec(QStringLiteral(
            "insert into axl.carriages (crg_num, crg_days, crg_state) values ('G1', null, 3), ('G2', 12, 1), ('G3', 7, 1);"
            "insert into axl.crg_parameters (cgp_id, crg_num, cgp_num, cgp_parm_type, cgp_side, cgp_days, cgp_state) values "
            "(101, 'G1', 1, 2, 1, null, 3), (102, 'G1', 2, 1, 2, 40, 2), (103, 'G3', 1, 1, 1, 5, 1);"
            "insert into axl.prognoz_values (cgp_id, pzv_day_num, crg_num, msr_time, pzv_value, pzv_smooth_value) values "
            "(101, 0, 'G1', '2026-01-10 08:30', 31.5, 31.4), (101, 2, null, null, 0, 31.2),"
            "(102, 0, 'G1', '2026-01-11 09:00', 28, 28.1), (103, 3, null, null, 0, 30)")));

        const Reply reply = m_server.get("/carriage/G1/prognozvalue");
        QCOMPARE(reply.status(), 200);
        QVERIFY(reply.raw.chunked);
        QCOMPARE(reply.raw.header("Content-Type"), QByteArray("application/json; charset=UTF-8"));
        // The body is indented, with four spaces before "crg_num".
        QVERIFY(reply.raw.body.contains("\n    \"crg_num\""));
        const QJsonObject object = reply.json;
        // No status object: the body is the carriage object itself, unlike the envelope of the
        // other routes.
        QVERIFY(!object.contains(QStringLiteral("status")));
        QCOMPARE(object.value(QStringLiteral("crg_num")).toString(), QStringLiteral("G1"));
        QCOMPARE(object.value(QStringLiteral("crg_days")), QJsonValue(QJsonValue::Null));
        QCOMPARE(object.value(QStringLiteral("crg_state")).toInt(), 3);
        const QJsonArray parameters = object.value(QStringLiteral("crg_parameters")).toArray();
        QCOMPARE(parameters.size(), 2);
        const QJsonObject first = parameters.at(0).toObject();
        QCOMPARE(first.value(QStringLiteral("cgp_id")).toInt(), 101);
        // A null cgp_days comes back as -1.
        QCOMPARE(first.value(QStringLiteral("cgp_days")).toInt(), -1);
        QCOMPARE(first.value(QStringLiteral("cgp_parm_type")).toInt(), 2);
        const QJsonArray days = first.value(QStringLiteral("prognoz_values")).toArray();
        // The day-2 row has no time of its own; its date is the day-0 time plus 2 days, 01-10
        // giving 01-12.
        QCOMPARE(valuesOf(days, QStringLiteral("pzv_date")), (QStringList{"2026-01-10", "2026-01-12"}));
        QCOMPARE(days.at(1).toObject().value(QStringLiteral("pzv_smooth_value")).toDouble(), 31.2);
        QCOMPARE(days.at(0).toObject().value(QStringLiteral("crg_num")).toString(), QStringLiteral("G1"));
        QCOMPARE(parameters.at(1).toObject().value(QStringLiteral("cgp_days")).toInt(), 40);

        // Parameters come by axle, side and type, whatever order they were stored in.
        QVERIFY(m_server.db().exec(QStringLiteral(
            "insert into axl.carriages (crg_num) values ('G4');"
            "insert into axl.crg_parameters (cgp_id, crg_num, cgp_num, cgp_parm_type, cgp_side, cgp_days, cgp_state) values "
            "(201, 'G4', 4, 1, 2, 9, 3), (202, 'G4', 4, 2, 1, 9, 3), (203, 'G4', 4, 1, 1, 9, 3), (204, 'G4', 1, 2, 2, 9, 3), "
            "(205, 'G4', 4, 2, 2, 9, 3);"
            "insert into axl.prognoz_values (cgp_id, pzv_day_num, crg_num, msr_time, pzv_value, pzv_smooth_value) values "
            "(203, 1, null, null, 0, 29.5), (201, 0, 'G4', '2026-01-10 08:30', 31.5, 31.4), "
            "(203, 0, 'G4', '2026-01-10 08:30', 30, 30.1)")));
        const Reply ordered = m_server.get("/carriage/G4/prognozvalue");
        QStringList order;
        for (const QJsonValue &parameter : ordered.json.value(QStringLiteral("crg_parameters")).toArray()) {
            const QJsonObject p = parameter.toObject();
            order << QStringLiteral("%1:%2").arg(p.value(QStringLiteral("cgp_id")).toInt())
                         .arg(p.value(QStringLiteral("prognoz_values")).toArray().size());
        }
        // Each entry is id:values. 204 (axle 1) comes first, then axle 4 side 1 with type 1 (203)
        // before type 2 (202), then side 2 with type 1 (201) before type 2 (205).
        QCOMPARE(order, (QStringList{"204:0", "203:2", "202:0", "201:1", "205:0"}));

        // A carriage without parameters gives an empty array, not an error.
        const Reply none = m_server.get("/carriage/G2/prognozvalue");
        QCOMPARE(none.json.value(QStringLiteral("crg_parameters")).toArray().size(), 0);
        QCOMPARE(none.json.value(QStringLiteral("crg_days")).toInt(), 12);

        const Reply unknown = m_server.get("/carriage/G9/prognozvalue");
        QVERIFY(!unknown.ok());
        QCOMPARE(unknown.error(), QStringLiteral("Вагон с номером 'G9' не найден в базе данных."));
        // G3's values lack a day 0, so the route reports a data error for it.
        const Reply broken = m_server.get("/carriage/G3/prognozvalue");
        QVERIFY(!broken.ok());
        QVERIFY2(broken.error().startsWith(QStringLiteral("Ошибка в данных прогнозирования износа колес вагонов.")),
                 qPrintable(broken.error()));
    }

    void routeRights_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("allowed");

        // Expected rights per role. Refused rows must get HTTP 403; allowed ones only HTTP 200,
        // whatever the data outcome.
        QTest::newRow("viewer uploads") << "viewer" << QByteArray("POST") << QByteArray("/loadsession/add") << false;
        QTest::newRow("publisher uploads") << "publisher" << QByteArray("POST") << QByteArray("/loadsession/add") << false;
        QTest::newRow("viewer edits") << "viewer" << QByteArray("POST") << QByteArray("/loadsession/edit") << false;
        QTest::newRow("viewer deletes") << "viewer" << QByteArray("DELETE") << QByteArray("/loadsession/delete") << false;
        QTest::newRow("loader publishes") << "loader" << QByteArray("PUT") << QByteArray("/carriage/action") << false;
        QTest::newRow("viewer publishes") << "viewer" << QByteArray("PUT") << QByteArray("/carriage/action") << false;
        QTest::newRow("loader edits") << "loader" << QByteArray("POST") << QByteArray("/loadsession/edit") << true;
        QTest::newRow("viewer lists sessions") << "viewer" << QByteArray("GET") << QByteArray("/loadsession") << true;
        QTest::newRow("viewer lists carriages") << "viewer" << QByteArray("GET") << QByteArray("/carriage") << true;
        QTest::newRow("viewer reads measurements") << "viewer" << QByteArray("GET") << QByteArray("/carriage/C1") << true;
        QTest::newRow("viewer downloads") << "viewer" << QByteArray("GET") << QByteArray("/loadsession/1") << true;
    }

    void routeRights()
    {
        QFETCH(QString, user);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(bool, allowed);
        // An lds_id of -5 names no session, so allowed writes change no data; a data refusal still
        // comes with 200.
        const QByteArray body = method == "GET" ? QByteArray() : QByteArray("{\"arguments\":{\"lds_id\":-5}}");
        const Reply reply = m_server.request(method, path, body, user, {{"Content-Type", "application/json"}});
        if (allowed) {
            QCOMPARE(reply.status(), 200);
            return;
        }
        // A rights refusal, unlike the data refusals, uses HTTP 403 along with its error text.
        QCOMPARE(reply.status(), 403);
        QCOMPARE(reply.error(), QStringLiteral("Недостаточно прав для выполнения операции."));
    }

    void routeListAndSchemas()
    {
        const Reply routes = m_server.get("/route");
        QVERIFY(routes.ok());
        // The route list gives full URLs under /api/ldm, with * standing for a path segment.
        const QStringList urls = valuesOf(routes.data(), QStringLiteral("url"));
        for (const char *url : {"/api/ldm/loadsession", "/api/ldm/loadsession/delete", "/api/ldm/loadsession/add",
                                "/api/ldm/loadsession/edit", "/api/ldm/loadsession/*", "/api/ldm/carriage",
                                "/api/ldm/carriage/*", "/api/ldm/carriage/*/errmeasure", "/api/ldm/carriage/action",
                                "/api/ldm/carriage/*/prognozvalue", "/api/ldm/measure/struct",
                                "/api/ldm/err_measure/struct", "/api/ldm/carriage/struct", "/api/ldm/load_session/struct"})
            QVERIFY2(urls.contains(QLatin1String(url)), url);

        const Reply accepted = m_server.get("/measure/struct");
        const Reply rejected = m_server.get("/err_measure/struct");
        QVERIFY(accepted.ok() && rejected.ok());
        // Accepted measurements have stt_id but no restored, rejected ones the reverse; this
        // matches the refusal of stt_id on the errmeasure list.
        QVERIFY(accepted.raw.body.contains("\"stt_id\"") && !accepted.raw.body.contains("\"restored\""));
        QVERIFY(rejected.raw.body.contains("\"restored\"") && !rejected.raw.body.contains("\"stt_id\""));
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(tst_WearRoutes)
#include "tst_wearroutes.moc"
