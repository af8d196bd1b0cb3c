// gen-measurements: measurement files for tests, benchmarks and
// demonstrations. Writes either the client's measurement CSV or the parts
// of a load-session upload; the same options and seed give the same files.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTextStream>

#include <cstdio>

#include "lib/wear/uploadform.h"
#include "tools/gen-measurements/generator.h"

using Axl::Tools::GeneratedRow;
using Axl::Tools::Generator;
using Axl::Tools::GeneratorOptions;
using Axl::Tools::GeneratorSummary;

namespace {

// QSaveFile writes to a temporary file and replaces the target only on commit(), so a failed open,
// short write or failed commit leaves any existing file at path unchanged. The || chain stops at
// the first failure, and its errorString goes into the message.
bool writeFile(const QString &path, const QByteArray &bytes, QString &error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

// An option that was not given leaves value untouched, so the default already held in the options
// struct stays. For example, --carriages 0 with minimum 1 fails with "--carriages must be an
// integer of at least 1", and so does any text toInt cannot parse.
bool readInt(const QCommandLineParser &parser, const QString &name, int minimum, int &value, QString &error)
{
    if (!parser.isSet(name))
        return true;
    bool ok = false;
    value = parser.value(name).toInt(&ok);
    if (!ok || value < minimum) {
        error = QStringLiteral("--%1 must be an integer of at least %2").arg(name).arg(minimum);
        return false;
    }
    return true;
}

// Both ends of the range count as valid, so 0 turns a feature off and 1 applies it to every row or
// carriage. As with readInt, an option that was not given keeps the existing default.
bool readRate(const QCommandLineParser &parser, const QString &name, double &value, QString &error)
{
    if (!parser.isSet(name))
        return true;
    bool ok = false;
    value = parser.value(name).toDouble(&ok);
    if (!ok || value < 0.0 || value > 1.0) {
        error = QStringLiteral("--%1 must be a number from 0 to 1").arg(name);
        return false;
    }
    return true;
}

// The || chain stops at the first bad option, so error reports only that one. Options read before
// it have already been written into o.
bool readOptions(const QCommandLineParser &parser, GeneratorOptions &o, QString &error)
{
    if (!readInt(parser, QStringLiteral("carriages"), 1, o.carriages, error)
        || !readInt(parser, QStringLiteral("measures"), 1, o.measures, error)
        || !readInt(parser, QStringLiteral("days"), 1, o.days, error)
        || !readRate(parser, QStringLiteral("outliers"), o.outlierRate, error)
        || !readRate(parser, QStringLiteral("rejected"), o.rejectRate, error)
        || !readRate(parser, QStringLiteral("dropped"), o.dropRate, error)
        || !readRate(parser, QStringLiteral("duplicates"), o.duplicateRate, error)
        || !readRate(parser, QStringLiteral("turning"), o.turningCarriages, error))
        return false;
    // Only the three row-replacing shares are summed; duplicates and turning are not. The defaults
    // give 0.03 + 0.03 + 0.02 = 0.08, while --outliers 0.5 --rejected 0.4 --dropped 0.2 gives 1.1
    // and is refused.
    if (o.outlierRate + o.rejectRate + o.dropRate > 1.0) {
        error = QStringLiteral("--outliers, --rejected and --dropped add up to more than 1");
        return false;
    }
    // The product is formed in qint64 so a large --days cannot overflow int. For example, --days 1
    // allows at most 960 measures, so --measures 1000 is refused.
    if (qint64(o.days) * 16 * 60 < o.measures) {
        error = QStringLiteral("--days is too short for --measures distinct minutes");
        return false;
    }
    // A value that does not parse as an unsigned 64-bit integer is refused, and the default seed
    // is kept when the option is absent.
    if (parser.isSet(QStringLiteral("seed"))) {
        bool ok = false;
        o.seed = parser.value(QStringLiteral("seed")).toULongLong(&ok);
        if (!ok) {
            error = QStringLiteral("--seed must be a non-negative integer");
            return false;
        }
    }
    if (parser.isSet(QStringLiteral("start"))) {
        // Qt::ISODate expects yyyy-MM-dd, and any text it cannot parse gives an invalid QDate,
        // which is refused.
        o.start = QDate::fromString(parser.value(QStringLiteral("start")), Qt::ISODate);
        if (!o.start.isValid()) {
            error = QStringLiteral("--start must be a date yyyy-MM-dd");
            return false;
        }
    }
    return true;
}

// Prints one "name count" line for each summary field. The QTextStream flushes to stdout when it
// goes out of scope at the end of the function.
void printSummary(const GeneratorSummary &s)
{
    QTextStream out(stdout);
    out << "carriages " << s.carriages << '\n'
        << "rows " << s.rows << '\n'
        << "good " << s.good << '\n'
        << "outliers " << s.outliers << '\n'
        << "duplicates " << s.duplicates << '\n'
        << "rejected " << s.rejected << '\n'
        << "dropped " << s.dropped << '\n'
        << "mirrored " << s.mirrored << '\n'
        << "turns " << s.turns << '\n'
        << "repairs " << s.repairs << '\n';
}

} // namespace

int main(int argc, char *argv[])
{
    // The parser reads its arguments from this application object in parser.process(app).
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("gen-measurements"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Generates wheel-set measurements: per wheel a linear wear trend with noise that reaches the wear "
        "limit at a different time for every carriage (the wheel set is then renewed), carriages turned "
        "round between measurements, outliers, rejected rows (an empty or unreadable value), dropped rows "
        "(a bad time or field count) and same-minute duplicates.\n"
        "csv: the client's measurement file (Windows-1251, header line, 26 fields, decimal comma).\n"
        "xml: the upload parts arguments.json, measures.xml (accepted rows, duplicates kept) and "
        "bad_measures.xml (rejected rows) in the output folder.\n"
        "A summary of the row counts goes to standard output."));
    parser.addHelpOption();
    // Only format has a default value here. The other options have none, so readOptions leaves the
    // GeneratorOptions defaults in place when they are not given.
    const QList<QCommandLineOption> options{
        {QStringLiteral("format"), QStringLiteral("csv or xml (default csv)."), QStringLiteral("format"),
         QStringLiteral("csv")},
        {{QStringLiteral("o"), QStringLiteral("output")},
         QStringLiteral("CSV file (default measures.csv) or folder of the upload parts (default .)."),
         QStringLiteral("path")},
        {QStringLiteral("carriages"), QStringLiteral("Number of carriages (default 20)."), QStringLiteral("n")},
        {QStringLiteral("measures"),
         QStringLiteral("Measurements per carriage, rejected and dropped rows included (default 30)."),
         QStringLiteral("n")},
        {QStringLiteral("days"), QStringLiteral("Span of days (default 365)."), QStringLiteral("n")},
        {QStringLiteral("start"), QStringLiteral("First day, yyyy-MM-dd (default 2024-01-01)."),
         QStringLiteral("date")},
        {QStringLiteral("seed"), QStringLiteral("Random seed (default 1)."), QStringLiteral("n")},
        {QStringLiteral("outliers"), QStringLiteral("Share of outliers (default 0.03)."), QStringLiteral("rate")},
        {QStringLiteral("rejected"), QStringLiteral("Share of rejected rows (default 0.03)."),
         QStringLiteral("rate")},
        {QStringLiteral("dropped"), QStringLiteral("Share of dropped rows (default 0.02)."), QStringLiteral("rate")},
        {QStringLiteral("duplicates"), QStringLiteral("Share of same-minute duplicates (default 0.02)."),
         QStringLiteral("rate")},
        {QStringLiteral("turning"), QStringLiteral("Share of carriages that get turned round (default 0.4)."),
         QStringLiteral("rate")},
    };
    parser.addOptions(options);
    // process() itself prints help or an unknown-option error and ends the program, so the code
    // below runs only for options it accepted.
    parser.process(app);
    // Usage errors exit with 2, while failures writing the output exit with 1.
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "gen-measurements: unexpected argument %s\n",
                     qPrintable(parser.positionalArguments().first()));
        return 2;
    }

    GeneratorOptions generatorOptions;
    QString error;
    // A bad format sets error first, and the non-empty check then skips readOptions, so only the
    // format message is shown.
    const QString format = parser.value(QStringLiteral("format"));
    if (format != QLatin1String("csv") && format != QLatin1String("xml"))
        error = QStringLiteral("--format must be csv or xml");
    if (!error.isEmpty() || !readOptions(parser, generatorOptions, error)) {
        std::fprintf(stderr, "gen-measurements: %s\n", qPrintable(error));
        return 2;
    }

    const Generator generator(generatorOptions);
    GeneratorSummary summary;
    // Rows are generated once, and the same rows feed both formats. generate fills in the summary
    // printed at the end.
    const QVector<GeneratedRow> rows = generator.generate(&summary);
    // The CSV is built in xml mode too, because its byte size goes into the arguments part.
    const QByteArray csv = Generator::csvFile(rows);
    bool ok = true;
    if (format == QLatin1String("csv")) {
        const QString path = parser.isSet(QStringLiteral("output")) ? parser.value(QStringLiteral("output"))
                                                                      : QStringLiteral("measures.csv");
        ok = writeFile(path, csv, error);
    } else {
        const QDir dir(parser.isSet(QStringLiteral("output")) ? parser.value(QStringLiteral("output"))
                                                                : QStringLiteral("."));
        // If the folder cannot be created, ok becomes false. The documents are still built, but
        // the && chain below then writes nothing and the mkpath error is reported.
        if (!dir.exists() && !QDir().mkpath(dir.path())) {
            error = QStringLiteral("cannot create folder %1").arg(dir.path());
            ok = false;
        }
        // uploadDocuments fills the two buffers from the session and rows: accepted rows with
        // duplicates kept go to measures, and rejected rows go to badMeasures.
        const Axl::Wear::LoadSession session = generator.session();
        QByteArray measures;
        QByteArray badMeasures;
        Generator::uploadDocuments(session, rows, measures, badMeasures);
        // The parts are written in order: arguments, measures, bad measures. The first failure
        // skips the rest and keeps its own error, but parts already written stay on disk.
        ok = ok
             && writeFile(dir.filePath(QLatin1String(Axl::Wear::kArgumentsPart)),
                          Axl::Wear::uploadArguments(session.filename(), csv.size()), error)
             && writeFile(dir.filePath(QLatin1String(Axl::Wear::kMeasuresPart)), measures, error)
             && writeFile(dir.filePath(QLatin1String(Axl::Wear::kBadMeasuresPart)), badMeasures, error);
    }
    // The summary is printed only after every file has been written.
    if (!ok) {
        std::fprintf(stderr, "gen-measurements: %s\n", qPrintable(error));
        return 1;
    }
    printSummary(summary);
    return 0;
}
