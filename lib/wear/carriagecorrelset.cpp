#include "lib/wear/carriagecorrelset.h"

#include "lib/wear/carriage.h"

namespace Axl::Wear {

CarriageCorrelSet::~CarriageCorrelSet()
{
    clear();
}

void CarriageCorrelSet::clear()
{
    qDeleteAll(m_records);
    qDeleteAll(m_toInsert);
    qDeleteAll(m_toDelete);
    m_records.clear();
    m_toInsert.clear();
    m_toDelete.clear();
    delete m_carriage;
    m_carriage = nullptr;
}

void CarriageCorrelSet::setCarriage(Carriage *carriage)
{
    if (carriage == m_carriage)
        return;
    delete m_carriage;
    m_carriage = carriage;
}

void CarriageCorrelSet::markDeleted(CorrelCoef *record)
{
    m_toDelete.append(record);
    m_records.removeOne(record);
}

void CarriageCorrelSet::addNew(CorrelCoef *record)
{
    m_toInsert.append(record);
}

} // namespace Axl::Wear
