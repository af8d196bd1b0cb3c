/*
 * Checks the CSV Loader and the weight-coefficient reader against files written into a temporary
 * directory. Loader::parseLine splits a semicolon-separated line into 26 fields. It drops the
 * line, with an error text, when the field count or the time is wrong, and it flags the line when
 * a number fails. Loader::load runs parseLine on every line after the header, appends good
 * measures and collects flagged ones as ErrMeasure. Helpers build a known-good line, replace one
 * field and encode text as Windows-1251. loadWeightCoefficients reads one strictly formatted
 * number per line into a vector.
 */
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

#include "client/shell/weightfile.h"
#include "client/windows/loader.h"
#include "common/testsupport.h"

using namespace Axl::Client;
using namespace Axl::Wear;

namespace {

// A good data line: carriage 12345 on 05.03.2019 7:05, values 1.5 ... 16.5.
QStringList goodFields()
{
    // The fields are, in order: carriage number, time, section name, start and stop codes,
    // railway, validity text, mileage, uncertain and speed. Fields 10 to 25 hold the wear values.
    QStringList fields{"12345", "05.03.2019 7:05", "Участок", "100", "200", "ОКТ", "Достоверно",
                       "150000", "нет", "60"};
    // Wear values use a decimal comma, so field 10 + i holds i + 1.5. For example, tgl1 at field
    // 10 is 1,5 and tor4 at field 25 is 16,5.
    for (int i = 0; i < 16; ++i)
        fields.append(QStringLiteral("%1,5").arg(i + 1));
    return fields;
}

// Each bad-line row changes exactly one field of the good line.
QString lineWith(int index, const QString &value)
{
    QStringList fields = goodFields();
    fields[index] = value;
    return fields.join(QLatin1Char(';'));
}

QByteArray cp1251(const QString &text)
{
    // Test files are encoded as Windows-1251, the encoding that load has to read.
    return QTextCodec::codecForName("Windows-1251")->fromUnicode(text);
}

// load skips the first line, so this header is never parsed and a header-only file drops nothing.
const QString kHeader = QStringLiteral("Номер;Время;Участок;...");

} // namespace

// Each case writes its input through writeFile into one QTemporaryDir, which lives as long as the
// test object.
class TestLoader : public QObject
{
    Q_OBJECT

private slots:
    void parseLineReadsAGoodLine();
    void parseLineSortsOutBadLines_data();
    void parseLineSortsOutBadLines();
    void parseTimeTakesOneForm_data();
    void parseTimeTakesOneForm();

    void loadSplitsTheFileAndCountsDrops();
    void loadReadsWindows1251AndCrLf();
    void loadFindsDuplicatesAmongGoodMeasures();
    void loadOfHeaderOnlyOrEmptyFileAddsNothing_data();
    void loadOfHeaderOnlyOrEmptyFileAddsNothing();
    void loadOfMissingFileFails();
    void loggedLinesEscapeControlCharacters();

    void weightFileTable_data();
    void weightFileTable();
    void weightFileMissing();

private:
    QString writeFile(const QByteArray &content);
    QTemporaryDir m_dir;
    // Counts written files so that each gets a fresh name (file1.csv, file2.csv and so on), and no
    // row overwrites another row's input.
    int m_files = 0;
};

QString TestLoader::writeFile(const QByteArray &content)
{
    const QString path = m_dir.filePath(QStringLiteral("file%1.csv").arg(++m_files));
    // A write failure aborts the whole run, since every later check would read a missing file.
    if (!Axl::Test::writeFile(path, content))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

void TestLoader::parseLineReadsAGoodLine()
{
    // The padded number shows trimming. tgl1 with a point and tor4 with a negative comma value
    // show that wear fields accept both separators.
    QStringList fields = goodFields();
    fields[0] = QStringLiteral(" 12345 ");
    fields[10] = QStringLiteral("1.25");
    fields[25] = QStringLiteral("-0,5");
    // flagged starts true to prove that parseLine clears it on a clean line.
    bool flagged = true;
    QString error;
    // parseLine returns null for a dropped line. unique_ptr frees whatever it returns.
    std::unique_ptr<Measure> measure(Loader::parseLine(fields.join(';'), flagged, error));
    QVERIFY(measure);
    QVERIFY(!flagged);
    QCOMPARE(measure->crgNum(), QString("12345"));
    QCOMPARE(measure->time(), QDateTime(QDate(2019, 3, 5), QTime(7, 5), Qt::LocalTime));
    QCOMPARE(measure->name(), QString("Участок"));
    QCOMPARE(measure->startCode(), QString("100"));
    QCOMPARE(measure->stopCode(), QString("200"));
    QCOMPARE(measure->railWay(), QString("ОКТ"));
    QCOMPARE(measure->vervalue(), QString("Достоверно"));
    QCOMPARE(measure->mileage(), 150000);
    QCOMPARE(measure->uncertain(), QString("нет"));
    QCOMPARE(measure->speed(), 60);
    QCOMPARE(measure->tgl1(), 1.25);
    QCOMPARE(measure->tgr1(), 2.5);
    // tol1 is field 18, left as 9,5 from goodFields.
    QCOMPARE(measure->tol1(), 9.5);
    QCOMPARE(measure->tor4(), -0.5);
}

void TestLoader::parseLineSortsOutBadLines_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("dropped");
    QTest::addColumn<bool>("flagged");
    QTest::addColumn<QString>("error");

    const QString good = goodFields().join(';');
    // A dropped line reports either the wrong field count with the whole line appended, or the
    // time text it could not parse.
    const QString fieldCount = QStringLiteral("Ошибка создания измерения из строки. Количество элементов = %1, ожидалось 26 (%2)!");
    const QString badTime = QStringLiteral("Ошибка преобразования строки '%1' во время измерения!");

    // Every dropped row also expects flagged true. A trailing semicolon adds an empty 27th field,
    // and an empty line splits into a single field.
    QTest::newRow("trailing semicolon") << good + ";" << true << true << fieldCount.arg(27).arg(good + ";");
    // section keeps fields 0 to 24, which leaves 25 fields.
    const QString short25 = good.section(';', 0, 24);
    QTest::newRow("25 fields") << short25 << true << true << fieldCount.arg(25).arg(short25);
    QTest::newRow("empty line") << QString() << true << true << fieldCount.arg(1).arg(QString());
    // Refused times: seconds, an unpadded day, a double blank, a date that does not exist, hour
    // 24, one-digit minutes, a two-digit year, and an empty field.
    for (const char *time : {"05.03.2019 07:05:00", "5.03.2019 07:05", "05.03.2019  7:05", "31.02.2019 7:05",
                             "05.03.2019 24:00", "05.03.2019 7:5", "05.03.19 7:05", ""}) {
        QTest::newRow(QByteArray("time ") + time) << lineWith(1, time) << true << true << badTime.arg(time);
    }
    // Wear rows keep the measure and only set flagged on a value that fails to parse. 1,25 is read
    // as a comma decimal, while an empty value, two commas, nan and inf are flagged.
    QTest::newRow("wear with comma") << lineWith(12, "1,25") << false << false << QString();
    QTest::newRow("wear empty") << lineWith(12, "") << false << true << QString();
    QTest::newRow("wear 1,2,5") << lineWith(12, "1,2,5") << false << true << QString();
    QTest::newRow("wear nan") << lineWith(20, "nan") << false << true << QString();
    QTest::newRow("wear inf") << lineWith(25, "inf") << false << true << QString();
    // An exponent is accepted for wear.
    QTest::newRow("wear exponent") << lineWith(25, "1e-3") << false << false << QString();
    // Integer fields take only whole base-10 values within int. 2147483647 passes, while
    // 2147483648, 4294967296, a fraction and an empty field are flagged.
    QTest::newRow("mileage 12.5") << lineWith(7, "12.5") << false << true << QString();
    QTest::newRow("mileage beyond 32 bits") << lineWith(7, "4294967296") << false << true << QString();
    QTest::newRow("mileage 2^31") << lineWith(7, "2147483648") << false << true << QString();
    QTest::newRow("mileage largest") << lineWith(7, "2147483647") << false << false << QString();
    QTest::newRow("mileage empty") << lineWith(7, "") << false << true << QString();
    QTest::newRow("speed 12.5") << lineWith(9, "12.5") << false << true << QString();
    // Integers are plain base-10: a group separator is no digit.
    for (const char *number : {"1,234", "1,000", "1,000,000", "1 000"}) {
        QTest::newRow(QByteArray("mileage ") + number) << lineWith(7, number) << false << true << QString();
        QTest::newRow(QByteArray("speed ") + number) << lineWith(9, number) << false << true << QString();
    }
}

void TestLoader::parseLineSortsOutBadLines()
{
    QFETCH(QString, line);
    QFETCH(bool, dropped);
    QFETCH(bool, flagged);
    QFETCH(QString, error);
    bool isFlagged = false;
    QString text;
    std::unique_ptr<Measure> measure(Loader::parseLine(line, isFlagged, text));
    QCOMPARE(!measure, dropped);
    QCOMPARE(isFlagged, flagged);
    QCOMPARE(text, error);
    if (measure && flagged) {
        // Every field is read; the failed one holds 0.
        QCOMPARE(measure->crgNum(), QString("12345"));
        // The check covers every field the rows edit: tor4 at field 25, tgl2 at 12, tol2 at 20,
        // mileage and speed.
        QCOMPARE(measure->tor4() == 0.0 || measure->tgl2() == 0.0 || measure->tol2() == 0.0
                     || measure->mileage() == 0 || measure->speed() == 0,
                 true);
        // tgl1 at field 10 is never edited, so it must keep 1.5.
        QCOMPARE(measure->tgl1(), 1.5);
    }
}

void TestLoader::parseTimeTakesOneForm_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("time");
    // parseTime accepts only dd.MM.yyyy followed by an h:mm or hh:mm time. Blanks between and
    // after the parts are trimmed, but a leading blank is not.
    QTest::newRow("h:mm") << "05.03.2019 7:05" << QDateTime(QDate(2019, 3, 5), QTime(7, 5));
    QTest::newRow("hh:mm") << "05.03.2019 17:59" << QDateTime(QDate(2019, 3, 5), QTime(17, 59));
    QTest::newRow("midnight") << "31.12.2020 0:00" << QDateTime(QDate(2020, 12, 31), QTime(0, 0));
    QTest::newRow("parts trimmed") << "05.03.2019\t 7:05\t" << QDateTime(QDate(2019, 3, 5), QTime(7, 5));
    // Each refused form gives a default, invalid QDateTime.
    QTest::newRow("seconds") << "05.03.2019 7:05:00" << QDateTime();
    QTest::newRow("leading blank") << " 05.03.2019 7:05" << QDateTime();
    QTest::newRow("ISO") << "2019-03-05 07:05" << QDateTime();
    QTest::newRow("letters") << "аб.вг.деёж 7:05" << QDateTime();
}

void TestLoader::parseTimeTakesOneForm()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, time);
    QCOMPARE(Loader::parseTime(text), time);
}

void TestLoader::loadSplitsTheFileAndCountsDrops()
{
    // The lines are, in order: header, good, flagged wear, 27 fields, empty, time with seconds,
    // and a good line with a later time.
    QStringList lines{kHeader,
                      goodFields().join(';'),
                      lineWith(12, ""),
                      goodFields().join(';') + ";",
                      QString(),
                      lineWith(1, "05.03.2019 07:05:00"),
                      lineWith(1, "06.03.2019 8:00")};
    const QString path = writeFile(cp1251(lines.join('\n') + '\n'));

    // load appends to the lists it is given without clearing them, so the earlier measure stays
    // first and 1 + 2 good lines gives 3.
    MeasureList measures;
    ErrMeasureList errMeasures;
    auto *earlier = new Measure;
    measures.append(earlier);
    // The test frees every item with qDeleteAll at the end.
    Loader loader(&measures, &errMeasures);
    QVERIFY(loader.load(path));
    QCOMPARE(measures.size(), 3);
    QCOMPARE(measures.at(0), earlier);
    QCOMPARE(measures.at(2)->time(), QDateTime(QDate(2019, 3, 6), QTime(8, 0)));
    // The flagged line lands in errMeasures with the failed tgl2 as 0.0 and its other values
    // intact, such as tgr2 4.5. It is not marked restored.
    QCOMPARE(errMeasures.size(), 1);
    QCOMPARE(errMeasures.at(0)->crgNum(), QString("12345"));
    QCOMPARE(errMeasures.at(0)->tgl2(), 0.0);
    QCOMPARE(errMeasures.at(0)->tgr2(), 4.5);
    QVERIFY(!errMeasures.at(0)->isRestored());
    // Three lines are dropped: the 27-field line, the empty line and the time with seconds. The
    // one flagged line counts as rejected.
    QCOMPARE(loader.droppedCount(), 3);
    QCOMPARE(loader.rejectedCount(), 1);
    // The two good lines differ in time (05.03 7:05 and 06.03 8:00), so there is no duplicate.
    QVERIFY(loader.duplicates().isEmpty());
    qDeleteAll(measures);
    qDeleteAll(errMeasures);
}

void TestLoader::loadReadsWindows1251AndCrLf()
{
    // A dash outside Latin-1 and CRLF line ends must both survive: the name matches exactly, and
    // the last field 16,5 is read with no stray carriage return.
    QStringList fields = goodFields();
    fields[2] = QStringLiteral("Москва — Тверь");
    const QString path = writeFile(cp1251(kHeader + "\r\n" + fields.join(';') + "\r\n"));
    MeasureList measures;
    ErrMeasureList errMeasures;
    Loader loader(&measures, &errMeasures);
    QVERIFY(loader.load(path));
    QCOMPARE(measures.size(), 1);
    QCOMPARE(errMeasures.size(), 0);
    QCOMPARE(measures.at(0)->name(), QString("Москва — Тверь"));
    QCOMPARE(measures.at(0)->tor4(), 16.5);
    qDeleteAll(measures);
}

void TestLoader::loadFindsDuplicatesAmongGoodMeasures()
{
    // Three good lines share carriage 12345 and the minute 7:05, and one is a minute later. Both
    // 777 lines keep the goodFields time of 7:05.
    QStringList lines{kHeader,
                      lineWith(1, "05.03.2019 7:05"),
                      lineWith(1, "05.03.2019 7:05"),
                      lineWith(1, "05.03.2019 7:05"),
                      lineWith(1, "05.03.2019 7:06"),
                      // The same minute once more, but rejected: no duplicate.
                      lineWith(0, "777").replace(";1,5;", ";;"),
                      lineWith(0, "777")};
    // There is no final newline, yet the last line is still read.
    const QString path = writeFile(cp1251(lines.join('\n')));
    MeasureList measures;
    ErrMeasureList errMeasures;
    Loader loader(&measures, &errMeasures);
    QVERIFY(loader.load(path));
    // There are five good measures: four for 12345 and one for 777. The flagged 777 line goes to
    // errMeasures and is not counted as a duplicate.
    QCOMPARE(measures.size(), 5);
    QCOMPARE(errMeasures.size(), 1);
    // A duplicate is reported once per key, made of the carriage number and the time as yyyy.MM.dd
    // hh:mm, however many lines repeat it.
    QCOMPARE(loader.duplicates(), QSet<QString>{QStringLiteral("12345-2019.03.05 07:05")});
    qDeleteAll(measures);
    qDeleteAll(errMeasures);
}

void TestLoader::loadOfHeaderOnlyOrEmptyFileAddsNothing_data()
{
    QTest::addColumn<QByteArray>("content");
    // An empty file, a header alone and a header with CRLF all load and drop nothing. The empty
    // piece after the last line end is not counted.
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("header") << cp1251(kHeader);
    QTest::newRow("header and line end") << cp1251(kHeader + "\r\n");
}

void TestLoader::loadOfHeaderOnlyOrEmptyFileAddsNothing()
{
    QFETCH(QByteArray, content);
    MeasureList measures;
    ErrMeasureList errMeasures;
    Loader loader(&measures, &errMeasures);
    QVERIFY(loader.load(writeFile(content)));
    QVERIFY(measures.isEmpty());
    QVERIFY(errMeasures.isEmpty());
    QCOMPARE(loader.droppedCount(), 0);
}

void TestLoader::loadOfMissingFileFails()
{
    MeasureList measures;
    ErrMeasureList errMeasures;
    Loader loader(&measures, &errMeasures);
    // The file is never written, so opening fails, load returns false and errorText names the
    // path.
    const QString path = m_dir.filePath("нет.csv");
    QVERIFY(!loader.load(path));
    QCOMPARE(loader.errorText(), QStringLiteral("Ошибка открытия файла %1").arg(path));
}

void TestLoader::loggedLinesEscapeControlCharacters()
{
    // The bad line holds ESC and BEL characters. The expected warning shows them as escape
    // sequences, both in the line and in the error text it quotes.
    const QString path = writeFile(cp1251(kHeader + "\nx\x1b[2J\afake\n"));
    MeasureList measures;
    ErrMeasureList errMeasures;
    Loader loader(&measures, &errMeasures);
    const QString line = QStringLiteral("x\\x1b[2J\\x07fake");
    QTest::ignoreMessage(QtWarningMsg,
                         qPrintable(QStringLiteral("Ошибка преобразования строки в измерение: %1 (Ошибка создания "
                                                   "измерения из строки. Количество элементов = 1, ожидалось 26 (%1)!)")
                                        .arg(line)));
    QVERIFY(loader.load(path));
    QCOMPARE(loader.droppedCount(), 1);
}

void TestLoader::weightFileTable_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QVector<double>>("values");
    QTest::addColumn<QString>("error");

    // Each row gives the file content, the expected result, the vector left after reading and the
    // error text, where %1 stands for the path.
    QTest::newRow("numbers") << QByteArray("0.5\n1e-3\n-2\n") << true << QVector<double>{0.5, 0.001, -2.0} << QString();
    QTest::newRow("no final line end") << QByteArray("0.5\n7") << true << QVector<double>{0.5, 7.0} << QString();
    QTest::newRow("CRLF and trailing blanks") << QByteArray("0.5\r\n0.25\r\n\r\n\r\n") << true
                                              << QVector<double>{0.5, 0.25} << QString();
    QTest::newRow("blank before last number") << QByteArray("0.5\n1e-3\n\n7\n") << false
                                              << QVector<double>{0.5, 0.001}
                                              << "Пустая строка 3 перед числом в строке 4 файла %1";
    // An empty or blank-only file fails with the no-coefficients error.
    QTest::newRow("empty file") << QByteArray() << false << QVector<double>{} << "Файл %1 не содержит весовых коэффициентов";
    QTest::newRow("blank lines only") << QByteArray("\n \n") << false << QVector<double>{}
                                      << "Файл %1 не содержит весовых коэффициентов";
    QTest::newRow("sign, point, exponent") << QByteArray("0.5\n-0.25\n1e-3\n") << true
                                           << QVector<double>{0.5, -0.25, 0.001} << QString();
    // Only a point is a decimal separator here, unlike in the loader's wear fields. The first bad
    // line stops reading and is quoted in the error.
    QTest::newRow("comma") << QByteArray("0.5\n0,5\n") << false << QVector<double>{0.5}
                           << "Ошибка преобразования строки '0,5' в число";
    // A comma or a blank is never a group separator: "0,125" is no 125.
    for (const char *line : {"0,125", "1,000", "12,5", "1 000", "1,000,000"}) {
        QTest::newRow(QByteArray("refused ") + line)
            << QByteArray(line) + "\n" << false << QVector<double>{}
            << QStringLiteral("Ошибка преобразования строки '%1' в число").arg(QLatin1String(line));
    }
    // nan and Cyrillic text are refused with the same conversion error.
    QTest::newRow("not finite") << QByteArray("nan\n") << false << QVector<double>{}
                                << "Ошибка преобразования строки 'nan' в число";
    QTest::newRow("cyrillic") << cp1251("вес\n") << false << QVector<double>{}
                              << "Ошибка преобразования строки 'вес' в число";
}

void TestLoader::weightFileTable()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, ok);
    QFETCH(QVector<double>, values);
    QFETCH(QString, error);
    const QString path = writeFile(content);
    // read starts with 99.0, which appears in no expected result, so each row shows the vector is
    // replaced rather than appended to.
    QVector<double> read{99.0};
    QString text;
    QCOMPARE(loadWeightCoefficients(text, path, read), ok);
    QCOMPARE(read, values);
    // Only the messages that name the file carry %1. The others are compared as they stand.
    QCOMPARE(text, error.contains("%1") ? error.arg(path) : error);
}

void TestLoader::weightFileMissing()
{
    QVector<double> values;
    QString error;
    const QString path = m_dir.filePath("weights-missing.txt");
    // The path is never written, so opening fails and the error names the path.
    QVERIFY(!loadWeightCoefficients(error, path, values));
    QCOMPARE(error, QStringLiteral("Ошибка открытия файла %1").arg(path));
}

QTEST_GUILESS_MAIN(TestLoader)
#include "tst_loader.moc"
