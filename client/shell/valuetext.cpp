/*
 * Turns codes from the server into display texts through three lookup tables, and converts JSON
 * values into dates, numbers and trimmed text, with fallbacks for missing or out-of-range values.
 * jsonToInt is built on jsonToInt64, and cReadingLocale is the locale the weight file reader uses
 * to parse its numbers.
 */
#include "client/shell/valuetext.h"

#include <QCoreApplication>
#include <QHash>

#include <cmath>
#include <limits>

namespace Axl::Client {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("ValueText", text);
}

// The tables are built once, on first use.
const QHash<int, QString> &wheelSides()
{
    // The texts are translated when a table is first built, so a translator installed after that
    // first use does not change them.
    static const QHash<int, QString> table{{1, tr("Л")}, {2, tr("П")}};
    return table;
}

const QHash<int, QString> &wheelStates()
{
    static const QHash<int, QString> table{{1, tr("Критическое")},
                                           {2, tr("На контроле")},
                                           {3, tr("Нормальное")},
                                           {4, tr("Недостаточно данных")}};
    return table;
}

const QHash<int, QString> &parmTypes()
{
    static const QHash<int, QString> table{{1, tr("Обод")}, {2, tr("Гребень")}};
    return table;
}

} // namespace

QString wheelSideText(int side)
{
    return wheelSides().value(side);
}

QString wheelStateText(int state)
{
    // Unlike the side and parameter-type tables, an unknown state gets a text instead of an empty
    // string.
    return wheelStates().value(state, tr("Неизвестно"));
}

QString parmTypeText(int parmType)
{
    return parmTypes().value(parmType);
}

const QLocale &cReadingLocale()
{
    static const QLocale locale = [] {
        QLocale c = QLocale::c();
        c.setNumberOptions(QLocale::RejectGroupSeparator);
        return c;
    }();
    return locale;
}

QString intToText(int value, const QString &defaultText)
{
    // A negative number marks a missing value, for example the -1 that jsonToInt returns by
    // default.
    return value < 0 ? defaultText : QString::number(value);
}

QVariant intToVariant(int value)
{
    return value < 0 ? QVariant() : QVariant(value);
}

QDate jsonToDate(const QJsonValue &value)
{
    return QDate::fromString(value.toString(), Qt::ISODate);
}

QString jsonDateToText(const QJsonValue &value)
{
    const QDate date = jsonToDate(value);
    return date.isValid() ? date.toString(QStringLiteral("dd.MM.yyyy")) : QString();
}

double jsonToDouble(const QJsonValue &value)
{
    return value.isDouble() ? value.toDouble() : 0.0;
}

int jsonToInt(const QJsonValue &value, int defaultValue)
{
    // The fallback, int's minimum minus 1, lies outside int's range, so a value that is not an
    // integer fails the range test below and yields defaultValue; 3000000000 fails it the same
    // way.
    const qint64 wide = jsonToInt64(value, qint64(std::numeric_limits<int>::min()) - 1);
    if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max())
        return defaultValue;
    return int(wide);
}

qint64 jsonToInt64(const QJsonValue &value, qint64 defaultValue)
{
    if (!value.isDouble())
        return defaultValue;
    // The parser keeps integers that fit in 64 bits exactly.
    const QVariant variant = value.toVariant();
    // A value the variant holds as a 64-bit integer is returned directly, without passing through
    // double.
    if (variant.userType() == QMetaType::LongLong)
        return variant.toLongLong();
    const double number = value.toDouble();
    // 2^63 is the first double beyond the range.
    if (!std::isfinite(number) || number != std::trunc(number) || number < -9223372036854775808.0
        || number >= 9223372036854775808.0)
        return defaultValue;
    return qint64(number);
}

QString jsonToTrimmedText(const QJsonValue &value)
{
    return value.toString().trimmed();
}

} // namespace Axl::Client
