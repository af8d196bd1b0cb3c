/*
 * Reads a measurement's class id through its correlation link and orders measurements by time,
 * nulls last.
 */
#include "lib/wear/measure.h"

#include "lib/wear/correlcoef.h"

namespace Axl::Wear {

int Measure::clsId() const
{
    return m_correlCoef ? m_correlCoef->clsId() : -1;
}

bool measureTimeLess(const Measure *a, const Measure *b)
{
    if (!a || !b)
        return a && !b;
    return a->time() < b->time();
}

} // namespace Axl::Wear
