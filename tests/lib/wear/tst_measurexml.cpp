/*
 * Tests the XML forms of a load session with its measurements or its rejected measurements, the
 * XML form of a weight vector and the multipart form used to upload them. Writers are checked for
 * exact attribute order and number formatting. Readers are checked for round trips and for
 * defaults when attributes are absent or unreadable. They are also checked for refusing broken
 * input, which must leave the output list and session untouched and give an error starting with
 * kReadError that mentions a line. The upload form is checked as encoded text and as the bytes
 * QNetworkAccessManager sends to a local QTcpServer.
 */
#include "lib/wear/measurexml.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

#include <limits>

#include "lib/wear/uploadform.h"

using namespace Axl::Wear;

namespace {

// Every reader error, for measurements and for weights alike, must start with this text.
const QString kReadError = QStringLiteral("Ошибка чтения XML: ");

// The caller owns the returned measurement. Its name holds angle brackets, an ampersand and both
// kinds of quote, so the round trip also covers XML escaping.
Measure *makeMeasure(const QString &crgNum, const QDateTime &time)
{
    auto *m = new Measure;
    m->setCrgNum(crgNum);
    m->setTime(time);
    m->setName(QStringLiteral("Участок <Москва–Тверь> & \"ж/д\" 'А'"));
    m->setStartCode(QStringLiteral("S1"));
    m->setStopCode(QStringLiteral("E2"));
    m->setRailWay(QStringLiteral("Октябрьская"));
    m->setVervalue(QStringLiteral("95"));
    m->setMileage(123456);
    m->setUncertain(QStringLiteral("нет"));
    m->setSpeed(42);
    for (int i = 0; i < kWearValueCount; ++i)
        m->setValue(i, 30.0 + i / 7.0);
    m->setSttId(3);
    return m;
}

// A minimal document around the given msr elements.
QByteArray document(const QByteArray &msrElements, const QByteArray &rootAttributes = "lds_id=\"7\"")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><msrlist " + rootAttributes + ">" + msrElements
           + "</msrlist>";
}

QString attribute(const QByteArray &xml, const QString &name)
{
    // Matches the first occurrence of that name preceded by a space and returns its raw text, or
    // an empty string when absent. Values containing a double quote are not matched.
    const QRegularExpression re(QStringLiteral(" %1=\"([^\"]*)\"").arg(name));
    return re.match(QString::fromUtf8(xml)).captured(1);
}

} // namespace

class tst_MeasureXml : public QObject
{
    Q_OBJECT

private slots:
    void writesDocumentLayout();
    void writesWearValuesWithSixDigits_data();
    void writesWearValuesWithSixDigits();
    void roundTripKeepsMeasures();
    void roundTripKeepsRejectedMeasures();
    void readsSessionAttributes_data();
    void readsSessionAttributes();
    void readsAbsentAttributesAsDefaults();
    void readsEmptyList();
    void readsNumberForms_data();
    void readsNumberForms();
    void readsManyDistinctTexts();
    void refusesBrokenDocument_data();
    void refusesBrokenDocument();
    void weightsRoundTrip();
    void weightFormat_data();
    void weightFormat();
    void refusesBrokenWeights_data();
    void refusesBrokenWeights();
    void uploadFormCarriesNamedParts();
    void networkFormCarriesNamedParts();
};

// A default measurement shows every attribute in the fixed order, with empty texts and time and
// with numbers as 0. The session time is written in dotted date form with whole seconds.
void tst_MeasureXml::writesDocumentLayout()
{
    LoadSession session(12, QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5)), QStringLiteral("a.csv"),
                        QStringLiteral("n"));
    MeasureList list;
    list.append(new Measure);
    list.first()->setCrgNum(QStringLiteral("123"));
    QByteArray xml;
    QVERIFY(writeSessionXml(session, list, xml));
    qDeleteAll(list);
    const QByteArray expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<msrlist lds_id=\"12\" lds_time=\"2024.01.02 03:04:05\" lds_filename=\"a.csv\" lds_note=\"n\">"
        "<msr crg_num=\"123\" time=\"\" name=\"\" start_code=\"\" stop_code=\"\" rail_way=\"\" vervalue=\"\""
        " mileage=\"0\" uncertain=\"\" speed=\"0\" tgl_1=\"0\" tgr_1=\"0\" tgl_2=\"0\" tgr_2=\"0\" tgl_3=\"0\""
        " tgr_3=\"0\" tgl_4=\"0\" tgr_4=\"0\" tol_1=\"0\" tor_1=\"0\" tol_2=\"0\" tor_2=\"0\" tol_3=\"0\""
         " tor_3=\"0\" tol_4=\"0\" tor_4=\"0\" stt_id=\"0\"/></msrlist>\n";
    QCOMPARE(xml, expected);

    ErrMeasureList errs;
    errs.append(new ErrMeasure);
    errs.first()->setRestored(true);
    // A default session writes id -1 and an empty time. Rejected measurements add a restored flag,
    // written as 1, after the last wear value.
    QVERIFY(writeErrMeasuresXml(LoadSession(), errs, xml));
    qDeleteAll(errs);
    QVERIFY(xml.contains("lds_id=\"-1\" lds_time=\"\""));
    QVERIFY(xml.endsWith("tor_4=\"0\" restored=\"1\"/></msrlist>\n"));
}

// Wear values are written with six significant digits in %g style. Trailing zeros go, and very
// small or large values switch to exponent form, for example 123456789 becomes 1.23457e+08.
void tst_MeasureXml::writesWearValuesWithSixDigits_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("rounded") << 12.3456789 << "12.3457";
    QTest::newRow("zero") << 0.0 << "0";
    QTest::newRow("negative") << -3.5 << "-3.5";
    QTest::newRow("small") << 0.0000001 << "1e-07";
    QTest::newRow("large") << 123456789.0 << "1.23457e+08";
    QTest::newRow("integral") << 34.0 << "34";
}

void tst_MeasureXml::writesWearValuesWithSixDigits()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    // Only tor_4 is set, and attribute() reads back just its text.
    MeasureList list{new Measure};
    list.first()->setTor4(value);
    QByteArray xml;
    QVERIFY(writeSessionXml(LoadSession(), list, xml));
    qDeleteAll(list);
    QCOMPARE(attribute(xml, QStringLiteral("tor_4")), text);
}

void tst_MeasureXml::roundTripKeepsMeasures()
{
    const QDateTime time(QDate(2023, 7, 15), QTime(8, 5, 30, 450));
    // An id beyond 32 bits, a file name needing escaping and a note with a newline and a tab must
    // all come back exactly as written.
    LoadSession session(5000000001LL, time, QStringLiteral("Замеры <июль> & \"август\".csv"),
                        QStringLiteral("строка 1\nстрока 2\tтаб"));
    MeasureList written{makeMeasure(QStringLiteral("ЭП-12345"), time),
                        makeMeasure(QStringLiteral("67890"), QDateTime())};
    written[0]->setTgl1(12.3456789);
    written[1]->setSttId(5);
    QByteArray xml;
    QVERIFY(writeSessionXml(session, written, xml));

    LoadSession read;
    MeasureList measures;
    QString error;
    QVERIFY2(readMeasuresXml(xml, read, measures, error), qPrintable(error));
    QCOMPARE(read.id(), 5000000001LL);
    // The milliseconds are lost because times are written to whole seconds only.
    QCOMPARE(read.time(), QDateTime(QDate(2023, 7, 15), QTime(8, 5, 30)));
    QCOMPARE(read.filename(), session.filename());
    QCOMPARE(read.note(), session.note());
    QCOMPARE(measures.size(), 2);
    for (int k = 0; k < 2; ++k) {
        const Measure *w = written[k];
        const Measure *r = measures[k];
        QCOMPARE(r->crgNum(), w->crgNum());
        QCOMPARE(r->name(), w->name());
        QCOMPARE(r->startCode(), w->startCode());
        QCOMPARE(r->stopCode(), w->stopCode());
        QCOMPARE(r->railWay(), w->railWay());
        QCOMPARE(r->vervalue(), w->vervalue());
        QCOMPARE(r->mileage(), w->mileage());
        QCOMPARE(r->uncertain(), w->uncertain());
        QCOMPARE(r->speed(), w->speed());
        QCOMPARE(r->sttId(), w->sttId());
        for (int i = 0; i < kWearValueCount; ++i)
            QCOMPARE(r->value(i), QString::number(w->value(i), 'g', 6).toDouble());
    }
    QCOMPARE(measures[0]->time(), QDateTime(QDate(2023, 7, 15), QTime(8, 5, 30)));
    // 12.3456789 rounds to 12.3457 on write.
    QCOMPARE(measures[0]->tgl1(), 12.3457);
    // An invalid time is written as an empty text and read back as invalid.
    QVERIFY(!measures[1]->time().isValid());
    qDeleteAll(written);
    qDeleteAll(measures);
}

void tst_MeasureXml::roundTripKeepsRejectedMeasures()
{
    ErrMeasureList written{new ErrMeasure, new ErrMeasure};
    written[0]->setCrgNum(QStringLiteral("1"));
    written[0]->setRestored(true);
    written[1]->setCrgNum(QStringLiteral("2"));
    written[1]->setTol3(-0.25);
    QByteArray xml;
    QVERIFY(writeErrMeasuresXml(LoadSession(3, QDateTime(), QString(), QString()), written, xml));
    qDeleteAll(written);

    LoadSession read;
    ErrMeasureList errs;
    QString error;
    QVERIFY2(readErrMeasuresXml(xml, read, errs, error), qPrintable(error));
    QCOMPARE(errs.size(), 2);
    QVERIFY(errs[0]->isRestored());
    QVERIFY(!errs[1]->isRestored());
    QCOMPARE(errs[1]->tol3(), -0.25);
    qDeleteAll(errs);
    // The list is cleared after its elements are freed, so the next read does not start with
    // dangling pointers.
    errs.clear();

    // Any number above 0 reads as restored; 0, negative or letters do not.
    const QByteArray other = document("<msr restored=\"5\"/><msr restored=\"0\"/><msr restored=\"-1\"/>"
                                      "<msr restored=\"x\"/>");
    QVERIFY(readErrMeasuresXml(other, read, errs, error));
    QCOMPARE(errs.size(), 4);
    QVERIFY(errs[0]->isRestored());
    QVERIFY(!errs[1]->isRestored() && !errs[2]->isRestored() && !errs[3]->isRestored());
    qDeleteAll(errs);
}

// Session ids are read as 64-bit numbers. A value that does not fit, letters, or an absent
// attribute give 0, and none of these makes the read fail.
void tst_MeasureXml::readsSessionAttributes_data()
{
    QTest::addColumn<QByteArray>("attributes");
    QTest::addColumn<qint64>("id");
    QTest::addColumn<QDateTime>("time");
    QTest::newRow("minus one") << QByteArray("lds_id=\"-1\"") << qint64(-1) << QDateTime();
    QTest::newRow("beyond 32 bits") << QByteArray("lds_id=\"4294967296\"") << qint64(4294967296LL) << QDateTime();
    QTest::newRow("largest 64-bit") << QByteArray("lds_id=\"9223372036854775807\"")
                                    << std::numeric_limits<qint64>::max() << QDateTime();
    QTest::newRow("beyond 64 bits") << QByteArray("lds_id=\"9223372036854775808\"") << qint64(0) << QDateTime();
    QTest::newRow("letters") << QByteArray("lds_id=\"abc\"") << qint64(0) << QDateTime();
    QTest::newRow("absent") << QByteArray("") << qint64(0) << QDateTime();
    QTest::newRow("time") << QByteArray("lds_id=\"1\" lds_time=\"2020.02.29 23:59:58\"") << qint64(1)
                          << QDateTime(QDate(2020, 2, 29), QTime(23, 59, 58));
    // lds_time is read only in the dotted form, so an ISO text gives an invalid time instead of an
    // error.
    QTest::newRow("ISO time is malformed") << QByteArray("lds_id=\"1\" lds_time=\"2020-02-29T23:59:58\"")
                                           << qint64(1) << QDateTime();
}

void tst_MeasureXml::readsSessionAttributes()
{
    QFETCH(QByteArray, attributes);
    QFETCH(qint64, id);
    QFETCH(QDateTime, time);
    LoadSession session;
    MeasureList measures;
    QString error;
    QVERIFY2(readMeasuresXml(document(QByteArray(), attributes), session, measures, error), qPrintable(error));
    QCOMPARE(session.id(), id);
    QCOMPARE(session.time(), time);
    QVERIFY(session.filename().isEmpty());
    QVERIFY(measures.isEmpty());
}

void tst_MeasureXml::readsAbsentAttributesAsDefaults()
{
    LoadSession session;
    MeasureList measures;
    QString error;
    // Unknown elements and attributes and child elements inside msr are skipped. A fractional
    // mileage and letters in stt_id read as 0 without failing, unlike letters in a wear value.
    QVERIFY(readMeasuresXml(document("<other/><msr crg_num=\"5\" mileage=\"12.5\" stt_id=\"x\" extra=\"1\">"
                                     "<inner/></msr>"),
                            session, measures, error));
    QCOMPARE(measures.size(), 1);
    const Measure *m = measures.first();
    QCOMPARE(m->crgNum(), QStringLiteral("5"));
    QVERIFY(!m->time().isValid());
    QVERIFY(m->name().isEmpty());
    QCOMPARE(m->mileage(), 0);
    QCOMPARE(m->sttId(), 0);
    for (int i = 0; i < kWearValueCount; ++i)
        QCOMPARE(m->value(i), 0.0);
    qDeleteAll(measures);
}

void tst_MeasureXml::readsEmptyList()
{
    LoadSession session;
    MeasureList measures;
    QString error;
    // A root without msr elements still fills the session and gives an empty list.
    QVERIFY(readMeasuresXml(document(QByteArray(), "lds_id=\"3\" lds_filename=\"f\" lds_note=\"n\""), session,
                            measures, error));
    QCOMPARE(session.id(), 3);
    QCOMPARE(session.filename(), QStringLiteral("f"));
    QCOMPARE(session.note(), QStringLiteral("n"));
    QVERIFY(measures.isEmpty());
}

// The same text goes into one wear value and three whole-number attributes. Wear reads signs,
// leading zeros, exponents, a missing integer or fraction part and surrounding blanks. Whole
// numbers accept only plain integers within int range, so 2147483648 gives 0.
void tst_MeasureXml::readsNumberForms_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<double>("wear");
    QTest::addColumn<int>("integer");
    QTest::newRow("plain") << QByteArray("29") << 29.0 << 29;
    QTest::newRow("fraction") << QByteArray("29.47") << 29.47 << 0;
    QTest::newRow("negative") << QByteArray("-12.25") << -12.25 << 0;
    QTest::newRow("negative integer") << QByteArray("-42") << -42.0 << -42;
    QTest::newRow("leading zeros") << QByteArray("0012") << 12.0 << 12;
    QTest::newRow("plus sign") << QByteArray("+3") << 3.0 << 3;
    QTest::newRow("exponent") << QByteArray("1e2") << 100.0 << 0;
    QTest::newRow("no integer part") << QByteArray(".5") << 0.5 << 0;
    QTest::newRow("no fraction digits") << QByteArray("5.") << 5.0 << 0;
    QTest::newRow("spaces") << QByteArray(" 4.5 ") << 4.5 << 0;
    QTest::newRow("many digits") << QByteArray("123456789.123456789") << 123456789.123456789 << 0;
    QTest::newRow("int max") << QByteArray("2147483647") << 2147483647.0 << 2147483647;
    QTest::newRow("int overflow") << QByteArray("2147483648") << 2147483648.0 << 0;
    QTest::newRow("long digits") << QByteArray("000000000017") << 17.0 << 17;
}

// Wear values and whole numbers in the forms a writer may use read as
// QString reads them: what is no whole number gives 0.
void tst_MeasureXml::readsNumberForms()
{
    QFETCH(QByteArray, text);
    QFETCH(double, wear);
    QFETCH(int, integer);
    LoadSession session;
    ErrMeasureList errs;
    QString error;
    QVERIFY2(readErrMeasuresXml(document("<msr crg_num=\"1\" tor_4=\"" + text + "\" mileage=\"" + text
                                         + "\" speed=\"" + text + "\" restored=\"" + text + "\"/>"),
                                session, errs, error),
             qPrintable(error));
    QCOMPARE(errs.size(), 1);
    QCOMPARE(errs.first()->tor4(), wear);
    QCOMPARE(errs.first()->mileage(), integer);
    QCOMPARE(errs.first()->speed(), integer);
    // restored counts as set exactly when the whole-number reading is above 0.
    QCOMPARE(errs.first()->isRestored(), integer > 0);
    qDeleteAll(errs);
}

// Many carriages, sections and codes, in any attribute order: each record
// keeps its own texts.
void tst_MeasureXml::readsManyDistinctTexts()
{
    QByteArray elements;
    for (int i = 0; i < 3000; ++i) {
        const QByteArray n = QByteArray::number(i);
        const QByteArray texts = "crg_num=\"" + n + "\" name=\"Участок " + QByteArray::number(i % 7)
                                 + "\" start_code=\"" + QByteArray::number(i * 7) + "\" stop_code=\"s"
                                 + QByteArray::number(i % 3) + "\"";
        const QByteArray values = "stt_id=\"" + QByteArray::number(i % 5) + "\" tgl_1=\"" + n + ".5\"";
        // Odd records put the texts first and even records the values first, so the reader cannot
        // rely on attribute order.
        elements += "<msr " + (i % 2 ? texts + " " + values : values + " " + texts) + "/>";
    }
    LoadSession session;
    MeasureList measures;
    QString error;
    QVERIFY2(readMeasuresXml(document(elements), session, measures, error), qPrintable(error));
    QCOMPARE(measures.size(), 3000);
    for (int i = 0; i < measures.size(); ++i) {
        const Measure *m = measures.at(i);
        QCOMPARE(m->crgNum(), QString::number(i));
        QCOMPARE(m->name(), QStringLiteral("Участок %1").arg(i % 7));
        QCOMPARE(m->startCode(), QString::number(i * 7));
        QCOMPARE(m->stopCode(), QStringLiteral("s%1").arg(i % 3));
        QCOMPARE(m->sttId(), i % 5);
        QCOMPARE(m->tgl1(), i + 0.5);
        // No record has rail_way, so each must read it as empty rather than take another record's
        // text.
        QVERIFY(m->railWay().isEmpty());
    }
    qDeleteAll(measures);
}

// When detail is not empty, it must appear in the error, either as the offending attribute name or
// as its text. Truncation, a DTD, content after the root, a wrong root and empty input must fail
// too.
void tst_MeasureXml::refusesBrokenDocument_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QString>("detail");
    const QByteArray good = "<msr crg_num=\"1\" tgl_1=\"1.5\"/>";
    const QByteArray full = document(good + good);
    // Cutting 12 bytes removes the last record's closing /> and the root end tag.
    QTest::newRow("truncated") << full.left(full.size() - 12) << QString();
    // Cuts just before the second record's tgl_1.
    QTest::newRow("cut inside msr") << full.left(full.indexOf("tgl_1", full.indexOf("tgl_1") + 1)) << QString();
    // mid(38) drops document()'s XML declaration so that a declaration followed by a DOCTYPE can
    // take its place.
    QTest::newRow("DTD") << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE msrlist [<!ENTITY a \"x\">]>")
                                + document(good).mid(38)
                         << QStringLiteral("DTD");
    QTest::newRow("junk after root") << full + "<msrlist/>" << QString();
    QTest::newRow("no msrlist") << QByteArray("<?xml version=\"1.0\"?><list><msr/></list>")
                                << QStringLiteral("msrlist");
    QTest::newRow("empty") << QByteArray() << QString();
    // NaN, infinity and a value too large for a double are refused even though they are
    // number-like.
    QTest::newRow("nan") << document(good + "<msr tgl_1=\"nan\"/>") << QStringLiteral("tgl_1");
    QTest::newRow("infinite") << document(good + "<msr tor_4=\"inf\"/>") << QStringLiteral("tor_4");
    QTest::newRow("huge") << document(good + "<msr tor_4=\"1e999\"/>") << QStringLiteral("tor_4");
    QTest::newRow("letters") << document(good + "<msr tol_2=\"abc\"/>") << QStringLiteral("abc");
    QTest::newRow("empty value") << document(good + "<msr tgr_3=\"\"/>") << QStringLiteral("tgr_3");
    // A comma as the decimal separator is refused and quoted in the error.
    QTest::newRow("decimal comma") << document(good + "<msr tgr_3=\"1,5\"/>") << QStringLiteral("1,5");
    QTest::newRow("two signs") << document(good + "<msr tgr_3=\"--1\"/>") << QStringLiteral("--1");
    QTest::newRow("sign inside") << document(good + "<msr tgr_3=\"1-2\"/>") << QStringLiteral("1-2");
    // With two bad values, the error names tgl_2, which comes before tor_4 in record order
    // although it is written later in the element.
    QTest::newRow("first bad value in record order")
        << document(good + "<msr tor_4=\"x\" tgl_2=\"y\"/>") << QStringLiteral("tgl_2");
}

void tst_MeasureXml::refusesBrokenDocument()
{
    QFETCH(QByteArray, xml);
    QFETCH(QString, detail);
    // A non-default session and a list holding a sentinel show that a failed read changes neither.
    LoadSession session(99, QDateTime(), QStringLiteral("keep"), QString());
    auto *sentinel = new Measure;
    MeasureList measures{sentinel};
    QString error;
    QVERIFY(!readMeasuresXml(xml, session, measures, error));
    QVERIFY2(error.startsWith(kReadError), qPrintable(error));
    QVERIFY2(error.contains(QStringLiteral("строка")), qPrintable(error));
    if (!detail.isEmpty())
        QVERIFY2(error.contains(detail), qPrintable(error));
    // The sentinel is still the only element, so the record parsed before the error is not kept.
    QCOMPARE(measures, MeasureList{sentinel});
    QCOMPARE(session.id(), 99);
    QCOMPARE(session.filename(), QStringLiteral("keep"));
    delete sentinel;

    ErrMeasureList errs;
    error.clear();
    // The reader for rejected measurements refuses the same inputs and adds nothing to its list.
    QVERIFY(!readErrMeasuresXml(xml, session, errs, error));
    QVERIFY(error.startsWith(kReadError));
    QVERIFY(errs.isEmpty());
}

void tst_MeasureXml::weightsRoundTrip()
{
    // Values cover a negative exponent, a whole number and more than nine significant digits.
    const QVector<double> weights{0.5, -1.25e-5, 3.0, 0.123456789};
    QByteArray xml;
    QVERIFY(weightsToXml(weights, xml));
    QCOMPARE(xml, QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><weight_list><w v=\"0.5\"/>"
                             "<w v=\"-1.25e-05\"/><w v=\"3\"/><w v=\"0.123456789\"/></weight_list>\n"));
    // Reading appends to the vector, as the leading 7 in the expected result shows.
    QVector<double> read{7.0};
    QString error;
    QVERIFY2(readWeightsXml(xml, read, error), qPrintable(error));
    QCOMPARE(read, QVector<double>{7.0} + weights);
}

void tst_MeasureXml::weightFormat_data()
{
    QTest::addColumn<double>("weight");
    QTest::addColumn<QString>("text");
    // Weights keep nine significant digits, and trailing zeros are dropped.
    QTest::newRow("nine digits") << 0.123456789012 << "0.123456789";
    QTest::newRow("one third") << 1.0 / 3.0 << "0.333333333";
    QTest::newRow("one tenth") << 0.1 << "0.1";
}

void tst_MeasureXml::weightFormat()
{
    QFETCH(double, weight);
    QFETCH(QString, text);
    QByteArray xml;
    QVERIFY(weightsToXml({weight}, xml));
    QCOMPARE(attribute(xml, QStringLiteral("v")), text);
}

void tst_MeasureXml::refusesBrokenWeights_data()
{
    QTest::addColumn<QByteArray>("xml");
    // Each broken row follows one valid weight, so it also shows that a value read before the
    // error is discarded.
    const QByteArray head = "<?xml version=\"1.0\"?><weight_list><w v=\"1\"/>";
    QTest::newRow("letters") << head + "<w v=\"abc\"/></weight_list>";
    QTest::newRow("absent") << head + "<w/></weight_list>";
    QTest::newRow("nan") << head + "<w v=\"nan\"/></weight_list>";
    QTest::newRow("infinite") << head + "<w v=\"-inf\"/></weight_list>";
    QTest::newRow("truncated") << head + "<w v=\"2\"/";
    QTest::newRow("no root") << QByteArray("<?xml version=\"1.0\"?><weights><w v=\"1\"/></weights>");
    QTest::newRow("DTD") << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE weight_list><weight_list/>");
}

void tst_MeasureXml::refusesBrokenWeights()
{
    QFETCH(QByteArray, xml);
    QVector<double> weights{9.0};
    QString error;
    QVERIFY(!readWeightsXml(xml, weights, error));
    QVERIFY2(error.startsWith(kReadError), qPrintable(error));
    // A failed read leaves the vector exactly as it was, without the weight parsed before the bad
    // element.
    QCOMPARE(weights, QVector<double>{9.0});
}

void tst_MeasureXml::uploadFormCarriesNamedParts()
{
    // uploadArguments wraps the file name and size in an arguments object.
    const QJsonObject args = QJsonDocument::fromJson(uploadArguments(QStringLiteral("замеры.csv"), 1234))
                                 .object()
                                 .value(QStringLiteral("arguments"))
                                 .toObject();
    QCOMPARE(args.value(QStringLiteral("file_name")).toString(), QStringLiteral("замеры.csv"));
    QCOMPARE(args.value(QStringLiteral("file_size")).toInt(), 1234);

    // Parts are written in the given order with the given boundary. Each part is XML text whose
    // name and filename both equal the part name.
    const QByteArray body = encodeUploadForm({{QLatin1String(kArgumentsPart), "{}"},
                                              {QLatin1String(kMeasuresPart), "<a/>"}},
                                             "BOUNDARY");
    QCOMPARE(body, QByteArray("--BOUNDARY\r\nContent-Type: text/xml; charset=UTF-8\r\n"
                              "Content-Disposition: form-data; name=\"arguments.json\"; filename=\"arguments.json\"\r\n"
                              "\r\n{}\r\n"
                              "--BOUNDARY\r\nContent-Type: text/xml; charset=UTF-8\r\n"
                              "Content-Disposition: form-data; name=\"measures.xml\"; filename=\"measures.xml\"\r\n"
                              "\r\n<a/>\r\n--BOUNDARY--\r\n"));
    // The boundary goes into the header unquoted.
    QCOMPARE(uploadContentType("B"), QByteArray("multipart/form-data; boundary=B"));
}

// The form is posted to a local listener that never answers, so the test reads only what the
// client sends until the closing boundary arrives.
void tst_MeasureXml::networkFormCarriesNamedParts()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QNetworkAccessManager manager;
    QHttpMultiPart *form = makeUploadForm({{QLatin1String(kArgumentsPart), uploadArguments("f.csv", 5)},
                                           {QLatin1String(kBadMeasuresPart), "<msrlist/>"}});
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/api/ldm/loadsession/add").arg(server.serverPort())));
    std::unique_ptr<QNetworkReply> reply(manager.post(request, form));
    // Parenting the form to the reply frees the form with the reply, which unique_ptr deletes when
    // the test ends.
    form->setParent(reply.get());

    QSignalSpy connected(&server, &QTcpServer::newConnection);
    QVERIFY(connected.wait());
    QTcpSocket *socket = server.nextPendingConnection();
    QByteArray received;
    const QByteArray boundary = form->boundary();
    while (!received.contains("--" + boundary + "--")) {
        QSignalSpy readable(socket, &QTcpSocket::readyRead);
        // Waits for more bytes only when none are buffered, since readyRead for bytes already
        // received may not come again.
        if (socket->bytesAvailable() == 0)
            QVERIFY(readable.wait());
        received += socket->readAll();
    }
    // Either a quoted or a bare boundary is accepted in the Content-Type header.
    QVERIFY(received.contains("multipart/form-data; boundary=\"" + boundary + "\"")
            || received.contains("multipart/form-data; boundary=" + boundary));
    for (const char *name : {kArgumentsPart, kBadMeasuresPart}) {
        const QByteArray head = "content-disposition: form-data; name=\"" + QByteArray(name) + "\"; filename=\""
                                + QByteArray(name) + "\"";
        // Headers are compared in lower case because their case may differ from the form's own.
        QVERIFY2(received.toLower().contains(head), name);
    }
    QCOMPARE(received.toLower().count("content-type: text/xml; charset=utf-8"), 2);
    QVERIFY(received.contains("<msrlist/>"));
    // The arguments are expected with a space after the colon, as indented JSON writes it.
    QVERIFY(received.contains("\"file_name\": \"f.csv\""));
}

// A core application object is made, without GUI, because the network test needs an event loop.
QTEST_GUILESS_MAIN(tst_MeasureXml)
#include "tst_measurexml.moc"
