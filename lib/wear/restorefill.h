#pragma once

#include <QList>
#include <QString>
#include <QVector>

namespace Axl::Wear {

class CrgParameter;
class ErrMeasure;

// One missing value (0.0) of a rejected measurement and what restores it.
struct RestoreFill
{
    int parmType = 0;
    int side = 0;
    int axle = 0;
    double value = 0.0;  // 0.0 until found
    QString column;      // erm_ column of the value
};

// The fill entries of the measurement's values that are 0.0, in record
// order (flange values of axles 1 to 4, left then right, then rim values).
QVector<RestoreFill> restoreFillEntries(const ErrMeasure &measure);

// Gives every entry the smoothed value of its parameter (axle, type, side)
// on the measurement's date. True when every entry found a finite value
// other than 0.0; a day whose smoothed value is 0.0 or not finite counts
// as not found.
bool findRestoreValues(const ErrMeasure &measure, const QList<CrgParameter *> &parameters,
                       QVector<RestoreFill> &entries);

} // namespace Axl::Wear
