/*
 * Converts JSON request values to a 64-bit integer or a load time, with a sentinel result for
 * anything unusable.
 */
#include "modules/wear/wearargs.h"

#include <cmath>

namespace Axl::Wear {

qint64 jsonToInt64(const QJsonValue &value)
{
    if (!value.isDouble())
        return -1;
    const double number = value.toDouble();
    constexpr double kExact = 9007199254740992.0; // 2^53
    // 3.0 gives 3; 2.5, NaN or 1e20 give -1.
    if (!std::isfinite(number) || std::trunc(number) != number || std::fabs(number) > kExact)
        return -1;
    return qint64(number);
}

QDateTime jsonToSessionTime(const QJsonValue &value)
{
    const QString text = value.toString().trimmed();
    // A non-string value reads as empty and gives the invalid time.
    if (text.isEmpty())
        return QDateTime();
    const QDateTime dotted = QDateTime::fromString(text, QStringLiteral("yyyy.MM.dd HH:mm:ss"));
    if (dotted.isValid())
        return dotted;
    return QDateTime::fromString(text, Qt::ISODate);
}

} // namespace Axl::Wear
