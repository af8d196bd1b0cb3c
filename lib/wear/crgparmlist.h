/*
 * Holds one carriage's wear parameters during a prognosis. The list owns its CrgParameter objects
 * and deletes them on destruction. The carriage pointer is only stored and never deleted. Copying
 * is disabled so that no two lists delete the same parameters.
 */
#pragma once

#include "lib/wear/crgparameter.h"

#include <QList>

namespace Axl::Wear {

class Carriage;

// The wear parameters of one carriage during a prognosis; owns them.
class CrgParmList
{
public:
    explicit CrgParmList(Carriage *carriage = nullptr) : m_carriage(carriage) {}
    CrgParmList(const CrgParmList &) = delete;
    CrgParmList &operator=(const CrgParmList &) = delete;
    virtual ~CrgParmList() { qDeleteAll(m_parameters); }

    Carriage *carriage() const { return m_carriage; }
    void setCarriage(Carriage *carriage) { m_carriage = carriage; }
    QList<CrgParameter *> &parameters() { return m_parameters; }
    const QList<CrgParameter *> &parameters() const { return m_parameters; }

private:
    Carriage *m_carriage = nullptr;
    QList<CrgParameter *> m_parameters;
};

} // namespace Axl::Wear
