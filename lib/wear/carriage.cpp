/*
 * Builds a carriage from its number, deletes the measurements it owns on destruction, and sorts
 * them stably by time.
 */
#include "lib/wear/carriage.h"

#include <algorithm>

namespace Axl::Wear {

Carriage::Carriage(const QString &number)
    : m_number(number)
{
}

Carriage::~Carriage()
{
    qDeleteAll(m_measures);
}

void Carriage::sortMeasures()
{
    std::stable_sort(m_measures.begin(), m_measures.end(), measureTimeLess);
}

} // namespace Axl::Wear
