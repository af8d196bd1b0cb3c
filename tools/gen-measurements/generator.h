#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QVector>

#include "lib/wear/errmeasure.h"
#include "lib/wear/loadsession.h"
#include "lib/wear/measure.h"

namespace Axl::Tools {

struct GeneratorOptions
{
    int carriages = 20;
    // Measurements per carriage, rejected and dropped rows included.
    int measures = 30;
    // Measurements fall on days [start, start + days).
    int days = 365;
    quint64 seed = 1;
    QDate start = QDate(2024, 1, 1);
    // Shares of the measurements.
    double outlierRate = 0.03;
    double rejectRate = 0.03;
    double dropRate = 0.02;
    double duplicateRate = 0.02;
    // Share of the carriages that run in both directions, and the chance
    // that such a carriage is turned round between two measurements.
    double turningCarriages = 0.4;
    double turnRate = 0.3;
};

// One line of the measurement file.
struct GeneratedRow
{
    enum Kind {
        Good,       // accepted
        Outlier,    // accepted, values unrelated to the carriage's trend
        Duplicate,  // accepted, the same carriage and minute as an earlier good row
        Rejected,   // an empty or unreadable value: the loader rejects it
        Dropped     // a bad time or field count: the loader drops it
    };
    Kind kind = Good;
    // The line without its end.
    QString line;
    // The record the loader makes of the line (not for Dropped); the failed
    // value of a rejected row is 0.
    Axl::Wear::Measure measure;
};

struct GeneratorSummary
{
    int carriages = 0;
    int rows = 0;
    int good = 0;
    int outliers = 0;
    int duplicates = 0;
    int rejected = 0;
    int dropped = 0;
    // Measurements taken while the carriage stood turned round, and the
    // times it was turned between two consecutive measurements.
    int mirrored = 0;
    int turns = 0;
    // Wheel sets renewed after reaching a wear limit, and at the start of
    // each history (the carriage's last depot repair).
    int repairs = 0;
};

// Wear limits of the prognosis: flange and rim.
inline constexpr double kFlangeLimit = 3.5;
inline constexpr double kRimLimit = 4.0;

class Generator
{
public:
    explicit Generator(const GeneratorOptions &options);

    // The rows in file order (by time; a duplicate follows its original).
    // The same options give the same rows.
    QVector<GeneratedRow> generate(GeneratorSummary *summary = nullptr) const;

    // The measurement CSV: header line, rows, CR LF line ends, Windows-1251.
    static QByteArray csvFile(const QVector<GeneratedRow> &rows);
    static QString csvHeader();

    // The load session of the upload parts.
    Axl::Wear::LoadSession session() const;
    // The upload parts measures.xml (good rows, outliers and duplicates)
    // and bad_measures.xml (rejected rows), as the client sends them after
    // loading the CSV and keeping the duplicates.
    static void uploadDocuments(const Axl::Wear::LoadSession &session, const QVector<GeneratedRow> &rows,
                                QByteArray &measures, QByteArray &badMeasures);

private:
    GeneratorOptions m_options;
};

} // namespace Axl::Tools
