/*
 * Builds reproducible synthetic wheel-wear measurements for test carriages and turns them into a
 * Windows-1251 CSV file and XML upload documents. Generator::generate seeds one Random and lets a
 * CarriageHistory per carriage draw from it in turn, so the order of every draw decides the
 * output. Each history tracks a wheel set (WheelSets) that wears linearly from its last repair,
 * renews it when a wheel reaches a limit, and may mirror readings of a turned carriage. Each pass
 * becomes a Draft that is good, outlier, duplicate, rejected or dropped, with a line that matches
 * that kind. The drafts are then sorted by time into file order.
 */
#include "tools/gen-measurements/generator.h"

#include <QSet>
#include <QStringList>
#include <QTextCodec>

#include <algorithm>
#include <cmath>
#include <random>

#include "lib/wear/measurexml.h"

namespace Axl::Tools {

using Axl::Wear::ErrMeasure;
using Axl::Wear::ErrMeasureList;
using Axl::Wear::LoadSession;
using Axl::Wear::Measure;
using Axl::Wear::MeasureList;
using Axl::Wear::kWearValueCount;
using Axl::Wear::wearValueIndex;

namespace {

const char *const kRailWays[] = {"Октябрьская", "Московская", "Горьковская", "Северная", "Юго-Восточная",
                                 "Северо-Кавказская", "Приволжская", "Куйбышевская", "Свердловская",
                                 "Западно-Сибирская"};
const char *const kSections[] = {"Москва - Тверь", "Санкт-Петербург - Бологое", "Орёл - Курск",
                                 "Депо «Южное» - Ростов-Главный", "Нижний Новгород - Киров",
                                 "Екатеринбург - Пермь", "Самара - Сызрань", "Новосибирск - Барабинск",
                                 "Воронеж - Лиски", "Ярославль - Данилов"};
const char *const kHeader[] = {
    "Номер вагона", "Время", "Участок", "Код начала", "Код окончания", "Железная дорога", "Достоверность",
    "Пробег", "Неопределённость", "Скорость", "Гребень Л1", "Гребень П1", "Гребень Л2", "Гребень П2",
    "Гребень Л3", "Гребень П3", "Гребень Л4", "Гребень П4", "Обод Л1", "Обод П1", "Обод Л2", "Обод П2",
    "Обод Л3", "Обод П3", "Обод Л4", "Обод П4"};
constexpr int kFieldCount = 26;
constexpr int kFirstValueField = 10;
const char kTimeFormat[] = "dd.MM.yyyy h:mm";

// Reproducible on every platform: the engine is fixed by the standard, the
// distributions are made here.
class Random
{
public:
    explicit Random(quint64 seed)
        : m_engine(seed)
    {
    }
    // The shift keeps the top 53 bits of the 64-bit output, and the factor scales them into [0,
    // 1), so 1.0 is never returned.
    double uniform() { return double(m_engine() >> 11) * (1.0 / 9007199254740992.0); }
    double uniform(double low, double high) { return low + (high - low) * uniform(); }
    // low..high inclusive
    int range(int low, int high) { return low + int(uniform() * (high - low + 1)); }
    bool chance(double p) { return uniform() < p; }
    double normal(double sd)
    {
        // 1 - uniform() lies in (0, 1], so the logarithm never sees 0; this is the Box-Muller
        // transform with zero mean.
        const double u = 1.0 - uniform();
        return sd * std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * M_PI * uniform());
    }

private:
    std::mt19937_64 m_engine;
};

QString decimal(double value)
{
    // Two decimals with a comma separator, as the CSV expects: 31.456 becomes "31,46".
    return QString::number(value, 'f', 2).replace(QLatin1Char('.'), QLatin1Char(','));
}

double rounded(double value)
{
    // Passing the value through the same text as decimal() makes the stored record hold exactly
    // the two-decimal value written on the line.
    return QString::number(value, 'f', 2).toDouble();
}

// One wheel set history: new values after the last repair and the wear per
// day of every wheel.
struct WheelSets
{
    double base[kWearValueCount] = {};
    double rate[kWearValueCount] = {};
    QDate repaired;

    void renew(Random &random, double carriageRate, const QDate &date)
    {
        for (int i = 0; i < kWearValueCount; ++i) {
            const bool flange = i < 8;
            // The first eight values are flanges, starting at 30 to 33; the rest are rims,
            // starting at 64 to 72.
            base[i] = flange ? random.uniform(30.0, 33.0) : random.uniform(64.0, 72.0);
            // Every wheel wears within 10% of the carriage's daily rate.
            rate[i] = carriageRate * random.uniform(0.9, 1.1);
        }
        repaired = date;
    }
    // True when a wheel would be past its wear limit on that date.
    bool worn(const QDate &date) const
    {
        const int days = int(repaired.daysTo(date));
        for (int i = 0; i < kWearValueCount; ++i) {
            // With rate 0.015 per day, a flange meets kFlangeLimit 3.5 after about 233.3 days, so
            // the set is worn from day 234.
            if (rate[i] * days >= (i < 8 ? kFlangeLimit : kRimLimit))
                return true;
        }
        return false;
    }
    // Linear wear from the repair date; dates before the repair would give values above base.
    double value(int index, const QDate &date) const { return base[index] - rate[index] * repaired.daysTo(date); }
};

// The wheel that a measurement of a turned carriage reports at index i: left
// and right swap, axles 1-4 become 4-1.
int mirroredIndex(int i)
{
    // The kind is kept while side 1 and 2 swap and axle a becomes 5 - a: index 0 (side 1, axle 1)
    // maps to side 2, axle 4.
    const int kind = i < 8 ? 1 : 0;
    const int side = (i % 2) + 1;
    const int axle = (i % 8) / 2 + 1;
    return wearValueIndex(kind, 3 - side, 5 - axle);
}

struct Draft
{
    GeneratedRow row;
    QDateTime time;
};

class CarriageHistory
{
public:
    CarriageHistory(const GeneratorOptions &options, Random &random, int index, const QString &number)
        : m_options(options)
        , m_random(random)
        , m_number(number)
    {
        // Slow, medium and fast wear in turn, so the carriages reach their
        // limits at different times and fall into every prognosis state.
        switch (index % 3) {
        // Rates of 0.002 to 0.008, 0.0125 to 0.0175 and 0.022 to 0.032 per day put a flange at its
        // 3.5 limit after roughly 440 to 1750, 200 to 280 and 110 to 160 days.
        case 0: m_rate = random.uniform(0.002, 0.008); break;
        case 1: m_rate = random.uniform(0.0125, 0.0175); break;
        default: m_rate = random.uniform(0.022, 0.032); break;
        }
        m_turning = random.chance(options.turningCarriages);
        m_railWay = QString::fromUtf8(kRailWays[random.range(0, std::size(kRailWays) - 1)]);
        m_section = QString::fromUtf8(kSections[random.range(0, std::size(kSections) - 1)]);
        // The drawn number times ten is a six-digit code from 100000 to 999990 that always ends in
        // 0.
        m_startCode = QStringLiteral("%1").arg(random.range(10000, 99999) * 10, 6, 10, QLatin1Char('0'));
        m_stopCode = QStringLiteral("%1").arg(random.range(10000, 99999) * 10, 6, 10, QLatin1Char('0'));
        m_mileage = random.range(100000, 900000);
    }

    void generate(QVector<Draft> &drafts, GeneratorSummary &summary)
    {
        const QVector<QDateTime> times = measurementTimes();
        // The last depot repair lies just before one of the first measurements.
        const int repairAt = times.size() > 1 ? m_random.range(1, std::min(3, int(times.size()) - 1)) : 0;
        // The first renewal dates the set 30 to 300 days before the start, so the earliest
        // measurements already show wear.
        m_wheels.renew(m_random, m_rate, m_options.start.addDays(-m_random.range(30, 300)));
        bool mirrored = false;
        QDate lastDate = times.first().date();
        for (int k = 0; k < times.size(); ++k) {
            const QDateTime time = times[k];
            if (k == repairAt || m_wheels.worn(time.date())) {
                // A renewal during the history is dated 0 to 2 days before the measurement that
                // needs it, so its values are still fresh.
                m_wheels.renew(m_random, m_rate, time.date().addDays(-m_random.range(0, 2)));
                ++summary.repairs;
            }
            // A turn can only happen between two measurements, and only for a turning carriage; it
            // flips the mirroring of every later pass until the next turn.
            if (k > 0 && m_turning && m_random.chance(m_options.turnRate)) {
                mirrored = !mirrored;
                ++summary.turns;
            }
            if (mirrored)
                ++summary.mirrored;
            // Mileage grows by 300 to 900 per elapsed day; two passes on the same day add nothing.
            m_mileage += int(lastDate.daysTo(time.date()) * m_random.uniform(300.0, 900.0));
            lastDate = time.date();

            Draft draft;
            draft.time = time;
            // The measure is filled before the row kind is drawn, so each pass takes the same
            // draws whatever kind it becomes.
            fillMeasure(draft.row.measure, time, mirrored);
            // One draw picks the kind from stacked shares: with the header defaults, below 0.02 is
            // dropped, below 0.05 rejected, below 0.08 an outlier, and the rest good.
            const double u = m_random.uniform();
            if (u < m_options.dropRate) {
                draft.row.kind = GeneratedRow::Dropped;
                draft.row.line = droppedLine(draft.row.measure);
                ++summary.dropped;
            } else if (u < m_options.dropRate + m_options.rejectRate) {
                draft.row.kind = GeneratedRow::Rejected;
                draft.row.line = rejectedLine(draft.row.measure);
                ++summary.rejected;
            } else {
                if (u < m_options.dropRate + m_options.rejectRate + m_options.outlierRate) {
                    draft.row.kind = GeneratedRow::Outlier;
                    makeOutlier(draft.row.measure);
                    ++summary.outliers;
                } else {
                    ++summary.good;
                }
                draft.row.line = line(draft.row.measure);
            }
            drafts.append(draft);
            // Only good rows get duplicates, and each copy keeps the original's time; it is
            // appended right after its original, so the stable sort keeps it there.
            if (draft.row.kind == GeneratedRow::Good && m_random.chance(m_options.duplicateRate)) {
                Draft copy = draft;
                copy.row.kind = GeneratedRow::Duplicate;
                remeasure(copy.row.measure);
                copy.row.line = line(copy.row.measure);
                drafts.append(copy);
                ++summary.duplicates;
            }
        }
    }

private:
    // Distinct minutes between 06:00 and 21:59, in time order.
    QVector<QDateTime> measurementTimes()
    {
        QSet<qint64> used;
        QVector<QDateTime> times;
        // Drawing repeats until m_options.measures distinct day-and-minute keys are found.
        while (times.size() < m_options.measures) {
            const int day = m_random.range(0, m_options.days - 1);
            // Minutes 360 to 1319 cover 06:00 to 21:59, and day * 1440 + minute is unique per
            // minute of the period.
            const int minute = m_random.range(6 * 60, 22 * 60 - 1);
            const qint64 key = qint64(day) * 1440 + minute;
            if (used.contains(key))
                continue;
            used.insert(key);
            times.append(QDateTime(m_options.start.addDays(day), QTime(minute / 60, minute % 60)));
        }
        std::sort(times.begin(), times.end());
        return times;
    }

    void fillMeasure(Measure &m, const QDateTime &time, bool mirrored)
    {
        m.setCrgNum(m_number);
        m.setTime(time);
        m.setName(m_section);
        m.setStartCode(m_startCode);
        m.setStopCode(m_stopCode);
        m.setRailWay(m_railWay);
        // About one pass in twenty has an empty confidence, and about one in ten is marked
        // uncertain.
        m.setVervalue(m_random.chance(0.05) ? QString() : QString::number(m_random.range(70, 100)));
        m.setMileage(m_mileage);
        m.setUncertain(m_random.chance(0.1) ? QStringLiteral("1") : QStringLiteral("0"));
        m.setSpeed(m_random.range(5, 60));
        for (int i = 0; i < kWearValueCount; ++i) {
            const int wheel = mirrored ? mirroredIndex(i) : i;
            // A mirrored pass reports, at index i, the wear of the wheel opposite it, plus noise
            // with a standard deviation of 0.03.
            m.setValue(i, rounded(m_wheels.value(wheel, time.date()) + m_random.normal(0.03)));
        }
    }

    // Values that belong to no trend of the carriage (a misread pass).
    void makeOutlier(Measure &m)
    {
        // Flange 26 to 33 and rim 60 to 72 are drawn without regard to the wheel set, so the row
        // fits no trend.
        for (int i = 0; i < kWearValueCount; ++i)
            m.setValue(i, rounded(i < 8 ? m_random.uniform(26.0, 33.0) : m_random.uniform(60.0, 72.0)));
    }

    // The same pass measured again in the same minute.
    void remeasure(Measure &m)
    {
        for (int i = 0; i < kWearValueCount; ++i)
            m.setValue(i, rounded(m.value(i) + m_random.normal(0.02)));
        m.setSpeed(m_random.range(5, 60));
    }

    static QStringList fields(const Measure &m)
    {
        // Ten leading fields in header order, then the wear values from kFirstValueField on.
        QStringList f{m.crgNum(),    m.time().toString(QLatin1String(kTimeFormat)),
                      m.name(),      m.startCode(),
                      m.stopCode(),  m.railWay(),
                      m.vervalue(),  QString::number(m.mileage()),
                      m.uncertain(), QString::number(m.speed())};
        for (int i = 0; i < kWearValueCount; ++i)
            f.append(decimal(m.value(i)));
        return f;
    }

    static QString line(const Measure &m) { return fields(m).join(QLatin1Char(';')); }

    // A line the loader rejects; the record gets 0 in the unreadable field.
    QString rejectedLine(Measure &m)
    {
        QStringList f = fields(m);
        // One wear value is chosen even when the damaged field is mileage or speed.
        const int index = m_random.range(0, kWearValueCount - 1);
        switch (m_random.range(0, 4)) {
        case 0: f[kFirstValueField + index].clear(); m.setValue(index, 0.0); break;
        // Adding ",5" gives a value such as "31,46,5", which has two separators.
        case 1: f[kFirstValueField + index] += QStringLiteral(",5"); m.setValue(index, 0.0); break;
        case 2: f[kFirstValueField + index] = QStringLiteral("н/д"); m.setValue(index, 0.0); break;
        // Mileage must be whole, so "123456.5" fails; the record keeps 0 there, as it does for
        // every failed field.
        case 3: f[7] += QStringLiteral(".5"); m.setMileage(0); break;
        default: f[9].clear(); m.setSpeed(0); break;
        }
        return f.join(QLatin1Char(';'));
    }

    // A line the loader cannot read at all.
    QString droppedLine(const Measure &m)
    {
        QStringList f = fields(m);
        switch (m_random.range(0, 4)) {
        // Each case departs from kTimeFormat or the field count: seconds, year first, a double
        // space, one field fewer or one more.
        case 0: f[1] = m.time().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")); break;
        case 1: f[1] = m.time().toString(QStringLiteral("yyyy-MM-dd h:mm")); break;
        case 2: f[1] = m.time().toString(QStringLiteral("dd.MM.yyyy  h:mm")); break;
        case 3: f.removeLast(); break;
        default: f.append(QString()); break;
        }
        return f.join(QLatin1Char(';'));
    }

    const GeneratorOptions &m_options;
    Random &m_random;
    QString m_number;
    double m_rate = 0.0;
    bool m_turning = false;
    QString m_railWay;
    QString m_section;
    QString m_startCode;
    QString m_stopCode;
    int m_mileage = 0;
    WheelSets m_wheels;
};

} // namespace

Generator::Generator(const GeneratorOptions &options)
    : m_options(options)
{
}

QVector<GeneratedRow> Generator::generate(GeneratorSummary *summary) const
{
    // All carriages share this one generator, so the same options always give the same rows.
    Random random(m_options.seed);
    GeneratorSummary counts;
    QVector<Draft> drafts;
    QSet<QString> numbers;
    for (int c = 0; c < m_options.carriages; ++c) {
        QString number;
        do {
            // A leading 0 and seven digits; a number already given is drawn again.
            number = QStringLiteral("0%1").arg(random.range(1000000, 9999999));
        } while (numbers.contains(number));
        numbers.insert(number);
        // The history holds references to m_options and random, which outlive the temporary it is
        // built as.
        CarriageHistory(m_options, random, c, number).generate(drafts, counts);
    }
    // A measuring station writes its passes in time order.
    std::stable_sort(drafts.begin(), drafts.end(),
                     [](const Draft &a, const Draft &b) { return a.time < b.time; });
    QVector<GeneratedRow> rows;
    rows.reserve(drafts.size());
    for (const Draft &draft : drafts)
        rows.append(draft.row);
    counts.carriages = m_options.carriages;
    // rows counts every line, rejected and dropped ones included.
    counts.rows = rows.size();
    if (summary)
        *summary = counts;
    return rows;
}

QString Generator::csvHeader()
{
    QStringList names;
    for (const char *name : kHeader)
        names.append(QString::fromUtf8(name));
    return names.join(QLatin1Char(';'));
}

QByteArray Generator::csvFile(const QVector<GeneratedRow> &rows)
{
    // CR LF also ends the last line.
    QString text = csvHeader() + QStringLiteral("\r\n");
    for (const GeneratedRow &row : rows)
        text += row.line + QStringLiteral("\r\n");
    return QTextCodec::codecForName("Windows-1251")->fromUnicode(text);
}

LoadSession Generator::session() const
{
    // The session is dated 09:00 on the first day after the measurement period, and the file name
    // and text include the seed.
    return LoadSession(-1, QDateTime(m_options.start.addDays(m_options.days), QTime(9, 0)),
                       QStringLiteral("measures-%1.csv").arg(m_options.seed),
                       QStringLiteral("Тестовые измерения: %1 вагонов, seed %2")
                           .arg(m_options.carriages)
                           .arg(m_options.seed));
}

void Generator::uploadDocuments(const LoadSession &session, const QVector<GeneratedRow> &rows,
                                QByteArray &measures, QByteArray &badMeasures)
{
    MeasureList good;
    ErrMeasureList bad;
    for (const GeneratedRow &row : rows) {
        switch (row.kind) {
        case GeneratedRow::Good:
        case GeneratedRow::Outlier:
        case GeneratedRow::Duplicate:
            // Accepted kinds go into measures.xml, and rejected rows are copied into ErrMeasure
            // records for bad_measures.xml; dropped rows appear in neither.
            good.append(new Measure(row.measure));
            break;
        case GeneratedRow::Rejected: {
            auto *err = new ErrMeasure;
            Axl::Wear::copyMeasureToErrMeasure(row.measure, *err);
            bad.append(err);
            break;
        }
        case GeneratedRow::Dropped:
            break;
        }
    }
    Axl::Wear::writeSessionXml(session, good, measures);
    Axl::Wear::writeErrMeasuresXml(session, bad, badMeasures);
    // The lists hold raw pointers, which are freed only after both documents are written.
    qDeleteAll(good);
    qDeleteAll(bad);
}

} // namespace Axl::Tools
