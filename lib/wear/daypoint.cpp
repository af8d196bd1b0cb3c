/*
 * Builds a day point of one parameter and reads that parameter's id and carriage number through
 * its back pointer. Without a parameter it gives -1 or an empty string.
 */
#include "lib/wear/daypoint.h"

#include "lib/wear/crgparameter.h"

namespace Axl::Wear {

DayPoint::DayPoint(CrgParameter *parameter, int dayNum, double smoothValue, double value, const QDate &date)
    : m_dayNum(dayNum)
    , m_smoothValue(smoothValue)
    , m_value(value)
    , m_parameter(parameter)
    , m_date(date)
{
}

int DayPoint::parameterId() const
{
    return m_parameter ? m_parameter->id() : -1;
}

QString DayPoint::carriageNumber() const
{
    return m_parameter ? m_parameter->carriageNumber() : QString();
}

} // namespace Axl::Wear
