#pragma once

#include <QList>

#include "lib/wear/measuredata.h"

namespace Axl::Wear {

class CorrelCoef;

// One accepted measurement of a carriage's wheel sets.
class Measure : public MeasureData
{
public:
    Measure() = default;
    Measure(const Measure &) = default;
    Measure &operator=(const Measure &) = default;

    // Correlation record of this measurement and its predecessor; not owned.
    CorrelCoef *correlCoef() const { return m_correlCoef; }
    void setCorrelCoef(CorrelCoef *coef) { m_correlCoef = coef; }
    // Class id of the linked correlation record, -1 without one.
    int clsId() const;

    // Measurement state 0 to 5.
    int sttId() const { return m_sttId; }
    void setSttId(int sttId) { m_sttId = sttId; }

private:
    CorrelCoef *m_correlCoef = nullptr;
    int m_sttId = 0;
};

using MeasureList = QList<Measure *>;

// a before b when a's time is earlier; null records come last.
bool measureTimeLess(const Measure *a, const Measure *b);

} // namespace Axl::Wear
