#include "lib/wear/crgparameter.h"

#include "lib/wear/carriage.h"

namespace Axl::Wear {

CrgParameter::CrgParameter(Carriage *carriage, int number, int parmType, int side, int state)
    : m_carriage(carriage)
    , m_number(number)
    , m_parmType(parmType)
    , m_side(side)
    , m_state(state)
{
}

CrgParameter::~CrgParameter()
{
    qDeleteAll(m_days);
}

QString CrgParameter::carriageNumber() const
{
    return m_carriage ? m_carriage->number() : QString();
}

} // namespace Axl::Wear
