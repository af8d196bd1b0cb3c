#pragma once

#include <QList>

#include "lib/wear/measuredata.h"

namespace Axl::Wear {

class Measure;

// One rejected measurement; restored once the restore procedure has filled
// its unreadable values.
class ErrMeasure : public MeasureData
{
public:
    ErrMeasure() = default;
    ErrMeasure(const ErrMeasure &) = default;
    ErrMeasure &operator=(const ErrMeasure &) = default;

    bool isRestored() const { return m_restored; }
    void setRestored(bool restored) { m_restored = restored; }

private:
    bool m_restored = false;
};

using ErrMeasureList = QList<ErrMeasure *>;

// Copy the shared fields (carriage number through tor4); the restored flag,
// the state and the correlation link of the target keep their values.
void copyMeasureToErrMeasure(const Measure &measure, ErrMeasure &errMeasure);
void copyErrMeasureToMeasure(const ErrMeasure &errMeasure, Measure &measure);

} // namespace Axl::Wear
