/*
 * Restores the zero values of a rejected measurement from smoothed curves. restoreFillEntries
 * makes one entry, with its parameter key and erm_ column, for each value that is 0.0.
 * findRestoreValues then looks up each entry's smoothed value on the measurement's date.
 */
#include "lib/wear/restorefill.h"

#include "lib/wear/crgparameter.h"
#include "lib/wear/daypoint.h"
#include "lib/wear/errmeasure.h"

#include <cmath>

namespace Axl::Wear {

namespace {

constexpr int kValueCount = 16;

} // namespace

QVector<RestoreFill> restoreFillEntries(const ErrMeasure &measure)
{
    QVector<RestoreFill> entries;
    for (int i = 0; i < kValueCount; ++i) {
        if (measure.value(i) != 0.0)
            continue;
        RestoreFill fill;
        const bool flange = i < 8;
        fill.parmType = flange ? CrgParameter::Flange : CrgParameter::Rim;
        fill.side = i % 2 == 0 ? CrgParameter::Left : CrgParameter::Right;
        // Index 11 gives rim, right (odd), axle 11 % 8 / 2 + 1 = 2, and column erm_tor2.
        fill.axle = (i % 8) / 2 + 1;
        fill.column = QStringLiteral("erm_%1%2%3")
                          .arg(flange ? QStringLiteral("tg") : QStringLiteral("to"),
                               fill.side == CrgParameter::Left ? QStringLiteral("l") : QStringLiteral("r"))
                          .arg(fill.axle);
        entries.append(fill);
    }
    return entries;
}

bool findRestoreValues(const ErrMeasure &measure, const QList<CrgParameter *> &parameters,
                       QVector<RestoreFill> &entries)
{
    const QDate date = measure.time().date();
    bool all = true;
    for (RestoreFill &fill : entries) {
        const CrgParameter *parameter = nullptr;
        for (const CrgParameter *p : parameters) {
            // The first parameter matching axle, type and side is used; an entry without one keeps
            // 0.0 and makes the result false.
            if (p->number() == fill.axle && p->parmType() == fill.parmType && p->side() == fill.side) {
                parameter = p;
                break;
            }
        }
        if (parameter) {
            for (const DayPoint *day : parameter->days()) {
                const double smooth = day->smoothValue();
                // The first day on the date that has a usable value wins.
                if (day->date() == date && smooth != 0.0 && std::isfinite(smooth)) {
                    fill.value = smooth;
                    break;
                }
            }
        }
        if (fill.value == 0.0)
            all = false;
    }
    return all;
}

} // namespace Axl::Wear
