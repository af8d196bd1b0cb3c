/*
 * Builds the minute-precision key of a measurement from carriage number and time; seconds are
 * dropped.
 */
#include "lib/wear/measuredata.h"

namespace Axl::Wear {

QString MeasureData::key() const
{
    return measureKey(m_crgNum, m_time);
}

QString measureKey(const QString &crgNum, const QDateTime &time)
{
    return QStringLiteral("%1-%2").arg(crgNum, time.toString(QStringLiteral("yyyy.MM.dd hh:mm")));
}

} // namespace Axl::Wear
