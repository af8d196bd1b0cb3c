/*
 * Runs the gen-measurements tool as a separate process and checks its output. The same seed must
 * give identical CSV and XML output, and the CSV must read back to the counts the tool prints. The
 * XML upload parts must match the CSV line for line, carriages must sometimes turn round and wear
 * at different rates, and bad options must exit with code 2. initTestCase generates one CSV with
 * 30 carriages, 40 measures each and seed 7, and parses it with the local reader. The later tests
 * share that parsed file, its raw bytes and the printed summary.
 */
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

#include <algorithm>
#include <cmath>

#include "lib/wear/measurexml.h"

using namespace Axl::Wear;

namespace {

// A small reader of the client's measurement CSV: 26 fields split at ";",
// time "dd.MM.yyyy h:mm", decimal comma or point. A line it cannot read is
// dropped; a line with an unreadable number is rejected with 0 in that field.
struct CsvLine
{
    // Good lines are what the tool counts as good, outliers and duplicates; Rejected lines match
    // bad_measures.xml; Dropped lines have the wrong field count or an unreadable time.
    enum Kind { Good, Rejected, Dropped };
    Kind kind = Dropped;
    Measure measure;
};

// Needs exactly one space between the date and the time; a doubled space gives three parts and an
// invalid QDateTime. The h:mm format takes one- or two-digit hours.
QDateTime parseTime(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(' '));
    if (parts.size() != 2)
        return QDateTime();
    const QDate date = QDate::fromString(parts[0].trimmed(), QStringLiteral("dd.MM.yyyy"));
    const QTime time = QTime::fromString(parts[1].trimmed(), QStringLiteral("h:mm"));
    return date.isValid() && time.isValid() ? QDateTime(date, time) : QDateTime();
}

// A wrong field count or a bad time returns early with kind still Dropped. Otherwise every field
// is read, and any failed number only marks the line Rejected. Wear values start at field 10.
CsvLine parseLine(const QString &line)
{
    CsvLine result;
    const QStringList f = line.split(QLatin1Char(';'));
    if (f.size() != 26)
        return result;
    Measure &m = result.measure;
    m.setCrgNum(f[0]);
    m.setTime(parseTime(f[1]));
    if (!m.time().isValid())
        return result;
    bool flagged = false;
    bool ok = false;
    m.setName(f[2]);
    m.setStartCode(f[3]);
    m.setStopCode(f[4]);
    m.setRailWay(f[5]);
    m.setVervalue(f[6]);
    m.setMileage(int(f[7].toLongLong(&ok, 10)));
    flagged |= !ok;
    m.setUncertain(f[8]);
    m.setSpeed(f[9].toInt(&ok, 10));
    flagged |= !ok;
    for (int i = 0; i < kWearValueCount; ++i) {
        QString text = f[10 + i];
        // A decimal comma becomes a point before parsing, so "30,5" reads as 30.5. A field that
        // still fails to parse is stored as 0.0 and flags the line.
        const double value = text.replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
        flagged |= !ok;
        m.setValue(i, ok ? value : 0.0);
    }
    result.kind = flagged ? CsvLine::Rejected : CsvLine::Good;
    return result;
}

// duplicates holds each key of a Good line whose Measure::key() was already seen, once however
// often it repeats.
struct CsvFile
{
    QString header;
    QVector<CsvLine> lines;
    QSet<QString> duplicates;

    // Returns pointers into lines, which stay valid only while this CsvFile is alive and
    // unchanged; tests keep the file in a member or local for as long as they use them.
    QVector<const Measure *> of(CsvLine::Kind kind) const
    {
        QVector<const Measure *> list;
        for (const CsvLine &line : lines) {
            if (line.kind == kind)
                list.append(&line.measure);
        }
        return list;
    }
};

// Decodes the whole file as Windows-1251 and splits on CRLF. The empty piece after the final CRLF
// is removed and the first line is kept as the header. Every other line is kept whatever its kind,
// so lines.size() matches the tool's row count.
CsvFile readCsv(const QByteArray &bytes)
{
    CsvFile file;
    QStringList lines = QTextCodec::codecForName("Windows-1251")->toUnicode(bytes).split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    file.header = lines.isEmpty() ? QString() : lines.takeFirst();
    QSet<QString> seen;
    for (const QString &text : lines) {
        file.lines.append(parseLine(text));
        const CsvLine &line = file.lines.last();
        if (line.kind != CsvLine::Good)
            continue;
        const QString key = line.measure.key();
        if (seen.contains(key))
            file.duplicates.insert(key);
        seen.insert(key);
    }
    return file;
}

// Waits up to 300000 ms, five minutes. On a timeout, crash or nonzero exit it logs stderr and
// returns an empty map, which every caller checks. Only stdout lines with exactly two
// space-separated parts become entries, so "rows 1205" maps rows to 1205.
QMap<QString, int> runGenerator(const QStringList &arguments, const QString &output = QString())
{
    QProcess process;
    process.start(QStringLiteral(GEN_MEASUREMENTS),
                  output.isEmpty() ? arguments : arguments + QStringList{QStringLiteral("-o"), output});
    if (!process.waitForFinished(300000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        qWarning() << "gen-measurements failed:" << process.readAllStandardError();
        return {};
    }
    QMap<QString, int> summary;
    const QList<QByteArray> lines = process.readAllStandardOutput().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 2)
            summary.insert(QString::fromLatin1(parts[0]), parts[1].toInt());
    }
    return summary;
}

// A file that cannot be opened reads as empty bytes, which the comparisons then catch.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Pearson correlation of two equal-length series; each mean is built as a sum of value divided by
// n.
double pearson(const QVector<double> &x, const QVector<double> &y)
{
    const int n = x.size();
    double mx = 0, my = 0;
    for (int i = 0; i < n; ++i) {
        mx += x[i] / n;
        my += y[i] / n;
    }
    double sxy = 0, sxx = 0, syy = 0;
    for (int i = 0; i < n; ++i) {
        sxy += (x[i] - mx) * (y[i] - my);
        sxx += (x[i] - mx) * (x[i] - mx);
        syy += (y[i] - my) * (y[i] - my);
    }
    return sxy / std::sqrt(sxx * syy);
}

// Four values of one kind (1 flange, 0 rim) and side (1 left, 2 right),
// axles 1-4 or, reversed, 4-1.
QVector<double> axles(const Measure &m, int kind, int side, bool reversed)
{
    // reversed reads axle 5 - a, so a = 1..4 yields axles 4, 3, 2, 1.
    QVector<double> v;
    for (int a = 1; a <= 4; ++a)
        v.append(m.value(wearValueIndex(kind, side, reversed ? 5 - a : a)));
    return v;
}

// 1 when the pair correlates directly, 2 when mirrored, 0 when neither
// decides clearly.
int pairOrientation(const Measure &current, const Measure &previous)
{
    // direct compares each kind and side with the same kind and side of the previous measure.
    // mirrored compares with the other side (3 - side swaps 1 and 2) read in reverse axle order.
    // Each sum ends as the mean of four coefficients.
    double direct = 0, mirrored = 0;
    for (int kind : {0, 1}) {
        for (int side : {1, 2}) {
            direct += pearson(axles(current, kind, side, false), axles(previous, kind, side, false)) / 4;
            mirrored += pearson(axles(current, kind, side, false), axles(previous, kind, 3 - side, true)) / 4;
        }
    }
    // One mean must pass 0.8 and the two must differ by more than 0.2. Direct 0.9 with mirrored
    // 0.6 gives 1, while 0.9 with 0.85 gives 0.
    if ((direct > 0.8 || mirrored > 0.8) && std::abs(direct - mirrored) > 0.2)
        return direct > mirrored ? 1 : 2;
    return 0;
}

// Averages the first eight wear values of the measure.
double meanFlange(const Measure &m)
{
    double sum = 0;
    for (int i = 0; i < 8; ++i)
        sum += m.value(i);
    return sum / 8;
}

// Takes index size/2 after sorting, so four values give the third smallest, the upper middle one.
// An empty list gives 0.0, which fails the rate > 0 check.
double median(QVector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0.0 : v[v.size() / 2];
}

} // namespace

// Qt Test runs these slots in declaration order after initTestCase, which fills m_summary, m_csv
// and m_csvBytes for the others.
class tst_GenMeasurements : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sameSeedGivesSameFiles();
    void csvReadsBackAsTheLoaderWould();
    void uploadPartsMatchTheCsv();
    void carriagesTurnRound();
    void wearTrendsDifferBetweenCarriages();
    void refusesBadOptions_data();
    void refusesBadOptions();

private:
    // Holds every file the tests write, and deletes them when the test object goes.
    QTemporaryDir m_dir;
    QMap<QString, int> m_summary;
    CsvFile m_csv;
    QByteArray m_csvBytes;
    // The seed value is last, so sameSeedGivesSameFiles changes the seed by replacing last().
    const QStringList m_options{QStringLiteral("--carriages"), QStringLiteral("30"), QStringLiteral("--measures"),
                                QStringLiteral("40"), QStringLiteral("--seed"), QStringLiteral("7")};
};

// A failure here stops the whole run, since every later test reads the file and summary made here.
void tst_GenMeasurements::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_summary = runGenerator(m_options, m_dir.filePath(QStringLiteral("a.csv")));
    QVERIFY(!m_summary.isEmpty());
    m_csvBytes = readFile(m_dir.filePath(QStringLiteral("a.csv")));
    m_csv = readCsv(m_csvBytes);
}

// The same options must reproduce both the summary and the CSV bytes, and seed 8 must change the
// bytes. With --format xml, the -o path is a directory holding three files that two runs must
// write identically.
void tst_GenMeasurements::sameSeedGivesSameFiles()
{
    const QString again = m_dir.filePath(QStringLiteral("again.csv"));
    QCOMPARE(runGenerator(m_options, again), m_summary);
    QCOMPARE(readFile(again), m_csvBytes);

    QStringList other = m_options;
    other.last() = QStringLiteral("8");
    const QString otherPath = m_dir.filePath(QStringLiteral("other.csv"));
    QVERIFY(!runGenerator(other, otherPath).isEmpty());
    QVERIFY(readFile(otherPath) != m_csvBytes);

    const QString x1 = m_dir.filePath(QStringLiteral("x1"));
    const QString x2 = m_dir.filePath(QStringLiteral("x2"));
    QVERIFY(!runGenerator(m_options + QStringList{QStringLiteral("--format"), QStringLiteral("xml")}, x1).isEmpty());
    QVERIFY(!runGenerator(m_options + QStringList{QStringLiteral("--format"), QStringLiteral("xml")}, x2).isEmpty());
    for (const char *part : {"arguments.json", "measures.xml", "bad_measures.xml"}) {
        const QByteArray first = readFile(x1 + QLatin1Char('/') + QLatin1String(part));
        QVERIFY(!first.isEmpty());
        QCOMPARE(readFile(x2 + QLatin1Char('/') + QLatin1String(part)), first);
    }
}

void tst_GenMeasurements::csvReadsBackAsTheLoaderWould()
{
    QCOMPARE(m_csv.header.split(QLatin1Char(';')).size(), 26);
    QVERIFY(m_csv.header.startsWith(QStringLiteral("Номер вагона;Время;")));
    QCOMPARE(m_csv.lines.size(), m_summary.value(QStringLiteral("rows")));
    // Each duplicate is written as an extra row, so rows is 30 × 40 = 1200 plus the duplicates
    // count.
    QCOMPARE(m_summary.value(QStringLiteral("rows")), 30 * 40 + m_summary.value(QStringLiteral("duplicates")));

    const int accepted = m_summary.value(QStringLiteral("good")) + m_summary.value(QStringLiteral("outliers"))
                         + m_summary.value(QStringLiteral("duplicates"));
    QCOMPARE(m_csv.of(CsvLine::Good).size(), accepted);
    QCOMPARE(m_csv.of(CsvLine::Rejected).size(), m_summary.value(QStringLiteral("rejected")));
    QCOMPARE(m_csv.of(CsvLine::Dropped).size(), m_summary.value(QStringLiteral("dropped")));
    QCOMPARE(m_csv.duplicates.size(), m_summary.value(QStringLiteral("duplicates")));
    // Each of these counts must be above zero for this seed.
    for (const char *count : {"outliers", "rejected", "dropped", "duplicates", "turns", "repairs"})
        QVERIFY2(m_summary.value(QLatin1String(count)) > 0, count);

    // Cyrillic route names come back from Windows-1251; numbers carry a
    // decimal comma; carriage numbers are eight digits.
    QSet<QString> sections;
    QSet<QString> carriages;
    for (const Measure *m : m_csv.of(CsvLine::Good)) {
        sections.insert(m->name());
        carriages.insert(m->crgNum());
        QVERIFY(m->time().time() >= QTime(6, 0) && m->time().time() < QTime(22, 0));
    }
    QCOMPARE(carriages.size(), 30);
    for (const QString &number : carriages)
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{8}$")).match(number).hasMatch(), qPrintable(number));
    QVERIFY(sections.contains(QStringLiteral("Орёл - Курск")) || sections.contains(QStringLiteral("Москва - Тверь")));
    for (const QString &section : sections)
        QVERIFY2(section.contains(QRegularExpression(QStringLiteral("[А-Яа-яЁё]"))), qPrintable(section));
    // A wear value near 30 to 32 followed by a comma shows that the CSV writes decimal commas.
    QVERIFY(m_csvBytes.contains(";30,") || m_csvBytes.contains(";31,") || m_csvBytes.contains(";32,"));
}

// The XML run must print the same summary as the CSV run. Both XML parts are read into one
// LoadSession, whose id must be -1 with a valid time, and arguments.json must give the session's
// file name and the CSV's byte size.
void tst_GenMeasurements::uploadPartsMatchTheCsv()
{
    const QString dir = m_dir.filePath(QStringLiteral("upload"));
    QCOMPARE(runGenerator(m_options + QStringList{QStringLiteral("--format"), QStringLiteral("xml")}, dir),
             m_summary);

    LoadSession session;
    MeasureList measures;
    ErrMeasureList errs;
    QString error;
    QVERIFY2(readErrMeasuresXml(readFile(dir + QStringLiteral("/bad_measures.xml")), session, errs, error),
             qPrintable(error));
    QVERIFY2(readMeasuresXml(readFile(dir + QStringLiteral("/measures.xml")), session, measures, error),
             qPrintable(error));
    QCOMPARE(session.id(), -1);
    QVERIFY(session.time().isValid());

    const QJsonObject args = QJsonDocument::fromJson(readFile(dir + QStringLiteral("/arguments.json")))
                                 .object()
                                 .value(QStringLiteral("arguments"))
                                 .toObject();
    QCOMPARE(args.value(QStringLiteral("file_name")).toString(), session.filename());
    QCOMPARE(args.value(QStringLiteral("file_size")).toInt(), m_csvBytes.size());

    // Compares every field and each wear value with ==, so the XML values must equal the numbers
    // parsed from the CSV text exactly.
    const auto same = [](const MeasureData &a, const MeasureData &b) {
        bool equal = a.crgNum() == b.crgNum() && a.time() == b.time() && a.name() == b.name()
                     && a.startCode() == b.startCode() && a.stopCode() == b.stopCode() && a.railWay() == b.railWay()
                     && a.vervalue() == b.vervalue() && a.mileage() == b.mileage()
                     && a.uncertain() == b.uncertain() && a.speed() == b.speed();
        for (int i = 0; i < kWearValueCount; ++i)
            equal = equal && a.value(i) == b.value(i);
        return equal;
    };
    const QVector<const Measure *> good = m_csv.of(CsvLine::Good);
    QCOMPARE(measures.size(), good.size());
    // Pairs are matched by position, so measures.xml must keep the CSV's order of Good lines.
    for (int i = 0; i < good.size(); ++i)
        QVERIFY2(same(*measures[i], *good[i]), qPrintable(good[i]->key()));
    const QVector<const Measure *> rejected = m_csv.of(CsvLine::Rejected);
    QCOMPARE(errs.size(), rejected.size());
    for (int i = 0; i < rejected.size(); ++i) {
        QVERIFY2(same(*errs[i], *rejected[i]), qPrintable(rejected[i]->key()));
        QVERIFY(!errs[i]->isRestored());
    }
    qDeleteAll(measures);
    qDeleteAll(errs);
}

// Groups Good lines by carriage in file order and classifies each pair of consecutive measures.
void tst_GenMeasurements::carriagesTurnRound()
{
    QMap<QString, QVector<const Measure *>> byCarriage;
    for (const Measure *m : m_csv.of(CsvLine::Good))
        byCarriage[m->crgNum()].append(m);
    int direct = 0;
    int mirrored = 0;
    for (const QVector<const Measure *> &list : byCarriage) {
        for (int i = 1; i < list.size(); ++i) {
            const int orientation = pairOrientation(*list[i], *list[i - 1]);
            direct += orientation == 1;
            mirrored += orientation == 2;
        }
    }
    // Integer division: 7 reported turns require at least 3 mirrored pairs. Direct pairs must also
    // be more than twice as many as mirrored ones.
    QVERIFY2(mirrored >= m_summary.value(QStringLiteral("turns")) / 2,
             qPrintable(QStringLiteral("%1 mirrored pairs, %2 turns").arg(mirrored).arg(m_summary.value("turns"))));
    QVERIFY(direct > 2 * mirrored);

    // Without turning carriages no pair reads as mirrored.
    const QString path = m_dir.filePath(QStringLiteral("straight.csv"));
    QVERIFY(!runGenerator(m_options + QStringList{QStringLiteral("--turning"), QStringLiteral("0")}, path).isEmpty());
    const CsvFile straight = readCsv(readFile(path));
    byCarriage.clear();
    for (const Measure *m : straight.of(CsvLine::Good))
        byCarriage[m->crgNum()].append(m);
    for (const QVector<const Measure *> &list : byCarriage) {
        for (int i = 1; i < list.size(); ++i)
            QVERIFY(pairOrientation(*list[i], *list[i - 1]) != 2);
    }
}

void tst_GenMeasurements::wearTrendsDifferBetweenCarriages()
{
    // Median fall per day of the mean flange value between consecutive
    // measurements: turning round does not change the mean, and renewals
    // and outliers are too rare to move the median.
    QMap<QString, QVector<const Measure *>> byCarriage;
    for (const Measure *m : m_csv.of(CsvLine::Good))
        byCarriage[m->crgNum()].append(m);
    int slow = 0, controlled = 0, fast = 0;
    for (const QVector<const Measure *> &list : byCarriage) {
        QVector<double> falls;
        for (int i = 1; i < list.size(); ++i) {
            // Counts calendar days between dates; pairs on the same day are skipped, so the
            // division never divides by zero.
            const qint64 days = list[i - 1]->time().date().daysTo(list[i]->time().date());
            if (days > 0)
                falls.append((meanFlange(*list[i - 1]) - meanFlange(*list[i])) / days);
        }
        const double rate = median(falls);
        QVERIFY2(rate > 0.0, qPrintable(list.first()->crgNum()));
        // Below 0.01 per day is slow, 0.01 to 0.02 inclusive is controlled, and above is fast.
        // Each band needs at least 5 of the 30 carriages.
        slow += rate < 0.01;
        controlled += rate >= 0.01 && rate <= 0.02;
        fast += rate > 0.02;
    }
    QVERIFY(slow >= 5);
    QVERIFY(controlled >= 5);
    QVERIFY(fast >= 5);
}

void tst_GenMeasurements::refusesBadOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("format") << QStringList{QStringLiteral("--format"), QStringLiteral("json")};
    QTest::newRow("carriages") << QStringList{QStringLiteral("--carriages"), QStringLiteral("0")};
    QTest::newRow("rate") << QStringList{QStringLiteral("--outliers"), QStringLiteral("1.5")};
    QTest::newRow("too many minutes") << QStringList{QStringLiteral("--days"), QStringLiteral("1"),
                                                     QStringLiteral("--measures"), QStringLiteral("2000")};
    QTest::newRow("start") << QStringList{QStringLiteral("--start"), QStringLiteral("01.01.2024")};
}

// Runs in m_dir without -o and waits at most 60 s. It expects exit code 2, nothing on stdout and a
// message on stderr.
void tst_GenMeasurements::refusesBadOptions()
{
    QFETCH(QStringList, arguments);
    QProcess process;
    process.setWorkingDirectory(m_dir.path());
    process.start(QStringLiteral(GEN_MEASUREMENTS), arguments);
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitCode(), 2);
    QVERIFY(process.readAllStandardOutput().isEmpty());
    QVERIFY(!process.readAllStandardError().isEmpty());
}

QTEST_GUILESS_MAIN(tst_GenMeasurements)
#include "tst_genmeasurements.moc"
