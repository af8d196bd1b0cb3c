#pragma once

#include <QDate>
#include <QJsonValue>
#include <QLocale>
#include <QString>
#include <QVariant>

// Value-to-text tables and value helpers of the client's windows and forms.
namespace Axl::Client {

// 1 "Л", 2 "П"; any other code empty.
QString wheelSideText(int side);
// 1 "Критическое", 2 "На контроле", 3 "Нормальное", 4 "Недостаточно данных";
// any other code "Неизвестно".
QString wheelStateText(int state);
// 1 "Обод", 2 "Гребень"; any other code empty.
QString parmTypeText(int parmType);

// A negative value gives `defaultText`, any other its decimal form.
QString intToText(int value, const QString &defaultText);
// A negative value gives an invalid QVariant (an empty cell), any other the
// integer.
QVariant intToVariant(int value);

// The C locale for reading numbers from files: "." is the decimal point and
// a group separator makes the text no number, so "0,125" or "1,000" is
// refused rather than read as 125 or 1000.
const QLocale &cReadingLocale();

// The value's text read as an ISO 8601 date (invalid when it is not one).
QDate jsonToDate(const QJsonValue &value);
// That date as "dd.MM.yyyy", empty when it is not valid.
QString jsonDateToText(const QJsonValue &value);
// The number, 0.0 when the value is not one.
double jsonToDouble(const QJsonValue &value);
// The integer, `defaultValue` (normally -1) when the value is not a whole
// number within 32 bits.
int jsonToInt(const QJsonValue &value, int defaultValue = -1);
// The integer, `defaultValue` when the value is not a whole number within
// 64 bits; exact for integers the reply spells out, beyond 2^53 too.
qint64 jsonToInt64(const QJsonValue &value, qint64 defaultValue);
// The text trimmed; empty for anything but a string.
QString jsonToTrimmedText(const QJsonValue &value);

} // namespace Axl::Client
