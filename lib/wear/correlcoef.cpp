/*
 * Reads the carriage number and times through the linked measurements and keeps the stored key. It
 * also marks the record invalid once any coefficient setter receives NaN.
 */
#include "lib/wear/correlcoef.h"

#include <cmath>

#include "lib/wear/measure.h"

namespace Axl::Wear {

QString CorrelCoef::crgNum() const
{
    return m_current ? m_current->crgNum() : QString();
}

QDateTime CorrelCoef::currentTime() const
{
    return m_current ? m_current->time() : QDateTime();
}

QDateTime CorrelCoef::previousTime() const
{
    return m_previous ? m_previous->time() : QDateTime();
}

void CorrelCoef::setStoredKey(const QString &crgNum, const QDateTime &previousTime,
                              const QDateTime &currentTime)
{
    m_storedCrgNum = crgNum;
    m_storedPreviousTime = previousTime;
    m_storedCurrentTime = currentTime;
}

double CorrelCoef::checked(double value)
{
    // Only NaN clears validity; the -2.0 sentinel and infinities leave it unchanged.
    if (std::isnan(value))
        m_valid = false;
    return value;
}

} // namespace Axl::Wear
