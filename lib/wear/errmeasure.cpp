/*
 * Copies the shared MeasureData fields between accepted and rejected measurements through
 * copyDataFrom; fields outside MeasureData stay unchanged.
 */
#include "lib/wear/errmeasure.h"

#include "lib/wear/measure.h"

namespace Axl::Wear {

void copyMeasureToErrMeasure(const Measure &measure, ErrMeasure &errMeasure)
{
    errMeasure.copyDataFrom(measure);
}

void copyErrMeasureToMeasure(const ErrMeasure &errMeasure, Measure &measure)
{
    measure.copyDataFrom(errMeasure);
}

} // namespace Axl::Wear
