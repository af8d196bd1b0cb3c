/*
 * Parses a Windows-1251 measurement file, line by line, into good and rejected measurements.
 * loadFile skips the header and hands each line to parseLine, which splits on ";", reads the time
 * through parseTime and the numeric fields in the C locale. A null result drops the line; a
 * flagged result is copied into an ErrMeasure for the rejected list. The counters are reset at
 * each load, and every file-derived text goes through forLog before it is logged.
 */
#include "client/windows/loader.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextCodec>
#include <QTextStream>
#include <QVector>
#include <QtDebug>

#include <cmath>
#include <limits>

#include "client/shell/valuetext.h"

namespace Axl::Client {

using Axl::Wear::ErrMeasure;
using Axl::Wear::Measure;

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("Loader", text);
}

const char *const kLoadStart = "Начало загрузки измерений файла %1";
const char *const kOpenFailed = "Ошибка открытия файла %1";
const char *const kLineDropped = "Ошибка преобразования строки в измерение: %1 (%2)";
const char *const kBadFieldCount = "Ошибка создания измерения из строки. Количество элементов = %1, ожидалось %2 (%3)!";
const char *const kBadTime = "Ошибка преобразования строки '%1' во время измерения!";
// Logged as written, not translated.
const char *const kLineRejected = "Измерение помещено в отбракованные: %1";

const char *const kCodec = "Windows-1251";

// A line of the file as it goes into the log: control characters become
// \xHH, so a line cannot forge log lines or drive a terminal.
QString forLog(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

int digit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9') ? c.unicode() - '0' : -1;
}

// Two decimal digits at `at`; -1 when they are not.
int twoDigits(QStringView text, int at)
{
    const int high = digit(text.at(at));
    const int low = digit(text.at(at + 1));
    // Either digit failing fails both, so "1x" gives -1.
    return high < 0 || low < 0 ? -1 : high * 10 + low;
}

// "dd.MM.yyyy"
QDate readDate(QStringView text)
{
    // Checked up front so that every twoDigits index below lies inside the text.
    if (text.size() != 10 || text.at(2) != QLatin1Char('.') || text.at(5) != QLatin1Char('.'))
        return QDate();
    const int day = twoDigits(text, 0);
    const int month = twoDigits(text, 3);
    const int century = twoDigits(text, 6);
    const int year = twoDigits(text, 8);
    if (day < 0 || month < 0 || century < 0 || year < 0)
        return QDate();
    // The digit pairs 12 and 34 give the year 1234; an impossible day such as 31 in month 2 yields
    // an invalid QDate.
    return QDate(century * 100 + year, month, day);
}

// "h:mm": hour of one or two digits, minute of two.
QTime readTime(QStringView text)
{
    const int colon = text.indexOf(QLatin1Char(':'));
    // "7:05" has the colon at 1 and length 4, and "07:05" has it at 2 and length 5; "7:5" and
    // ":05" fail.
    if (colon < 1 || colon > 2 || text.size() != colon + 3)
        return QTime();
    const int hour = colon == 1 ? digit(text.at(0)) : twoDigits(text, 0);
    const int minute = twoDigits(text, colon + 1);
    if (hour < 0 || minute < 0)
        return QTime();
    // An hour above 23 or a minute above 59 yields an invalid QTime.
    return QTime(hour, minute);
}

// A C-locale number; "," counts as the decimal point. False for text that
// is not a finite number.
bool readNumber(QStringView field, double &value)
{
    bool ok = false;
    // The text is copied only when a comma has to be replaced; otherwise the view is parsed
    // directly.
    if (field.contains(QLatin1Char(','))) {
        QString text = field.toString();
        text.replace(QLatin1Char(','), QLatin1Char('.'));
        value = cReadingLocale().toDouble(text, &ok);
    } else {
        value = cReadingLocale().toDouble(field, &ok);
    }
    // Infinity or NaN fail as well, so a stored value is always finite, and a failure stores 0.
    if (!ok || !std::isfinite(value)) {
        value = 0.0;
        return false;
    }
    return true;
}

} // namespace

Loader::Loader(Axl::Wear::MeasureList *measures, Axl::Wear::ErrMeasureList *errMeasures)
    : m_measures(measures)
    , m_errMeasures(errMeasures)
{
}

Loader::~Loader() = default;

bool Loader::load(const QString &fileName)
{
    return loadFile(fileName);
}

bool Loader::loadFile(const QString &fileName)
{
    // The file name is also passed through forLog, since it could contain control characters.
    qInfo().noquote() << forLog(tr(kLoadStart).arg(fileName));
    // Only these counters are reset; the caller's lists keep earlier records.
    m_dropped = 0;
    m_rejected = 0;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        m_errorText = tr(kOpenFailed).arg(fileName);
        return false;
    }
    QTextStream stream(&file);
    stream.setCodec(kCodec);
    // The first line is discarded unread; if the file is empty, the loop below simply ends at
    // once.
    stream.readLine();  // the header, whatever it holds

    // Local to this load, so duplicates are only sought within one file.
    QSet<QString> seen;
    QString line;
    while (stream.readLineInto(&line)) {
        bool flagged = false;
        QString error;
        Measure *measure = parseLine(line, flagged, error);
        // A null result drops the line whatever flagged says.
        if (!measure) {
            ++m_dropped;
            qWarning().noquote() << forLog(tr(kLineDropped).arg(line, error));
            continue;
        }
        if (flagged) {
            auto *errMeasure = new ErrMeasure;
            // The data is copied into the ErrMeasure and the Measure is deleted, so the rejected
            // list receives a new record that the caller's list now holds.
            Axl::Wear::copyMeasureToErrMeasure(*measure, *errMeasure);
            delete measure;
            m_errMeasures->append(errMeasure);
            ++m_rejected;
            qWarning().noquote() << forLog(QString::fromUtf8(kLineRejected).arg(line));
            continue;
        }
        m_measures->append(measure);
        const QString key = measure->key();
        // The first occurrence goes to seen, a second adds the key to m_duplicates, and later ones
        // change nothing; every copy is still appended.
        if (seen.contains(key))
            m_duplicates.insert(key);
        else
            seen.insert(key);
    }
    return true;
}

Measure *Loader::parseLine(const QString &line, bool &flagged, QString &error)
{
    flagged = false;
    // KeepEmptyParts makes empty fields count, so "a;;b" is three parts.
    const QVector<QStringRef> parts = line.splitRef(QLatin1Char(';'), Qt::KeepEmptyParts);
    if (parts.size() != kFieldCount) {
        error = tr(kBadFieldCount).arg(parts.size()).arg(kFieldCount).arg(line);
        flagged = true;
        return nullptr;
    }
    const QDateTime time = parseTime(parts.at(1));
    if (!time.isValid()) {
        error = tr(kBadTime).arg(parts.at(1).toString());
        flagged = true;
        return nullptr;
    }

    auto *measure = new Measure;
    // Only the carriage number is trimmed; the other text fields keep their blanks.
    measure->setCrgNum(parts.at(0).trimmed().toString());
    measure->setTime(time);
    measure->setName(parts.at(2).toString());
    measure->setStartCode(parts.at(3).toString());
    measure->setStopCode(parts.at(4).toString());
    measure->setRailWay(parts.at(5).toString());
    measure->setVervalue(parts.at(6).toString());

    // Mileage and speed are plain base-10 integers: "1,234" is no 1234.
    bool ok = false;
    const qint64 mileage = cReadingLocale().toLongLong(parts.at(7), &ok);
    // Read as 64 bits and then range-checked, so "3000000000" is flagged with 0 instead of
    // wrapping.
    if (ok && mileage >= std::numeric_limits<int>::min() && mileage <= std::numeric_limits<int>::max()) {
        measure->setMileage(int(mileage));
    } else {
        flagged = true;
        measure->setMileage(0);
    }

    measure->setUncertain(parts.at(8).toString());

    // ok is reused here; toInt sets it again.
    const int speed = cReadingLocale().toInt(parts.at(9), &ok);
    measure->setSpeed(ok ? speed : 0);
    if (!ok)
        flagged = true;

    // The values start at field 10. A failed value still stores 0 and the loop goes on, so every
    // value is set.
    for (int i = 0; i < Axl::Wear::kWearValueCount; ++i) {
        double value = 0.0;
        if (!readNumber(parts.at(10 + i), value))
            flagged = true;
        measure->setValue(i, value);
    }
    return measure;
}

QDateTime Loader::parseTime(QStringView text)
{
    const int blank = text.indexOf(QLatin1Char(' '));
    // Exactly one blank is required; "05.03.xxxx  7:05", with two blanks, fails here.
    if (blank < 0 || text.indexOf(QLatin1Char(' '), blank + 1) >= 0)
        return QDateTime();
    const QDate date = readDate(text.left(blank).trimmed());
    const QTime time = readTime(text.mid(blank + 1).trimmed());
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    // Built as local time, so the same text can name a different instant on a machine in another
    // time zone.
    return QDateTime(date, time, Qt::LocalTime);
}

} // namespace Axl::Client
