/*
 * Compares two consecutive measurements through eight Pearson coefficients. Each coefficient
 * correlates four per-axle values: flange or rim, left or right wheels, with the earlier
 * measurement taken either directly or with opposite wheels in reverse axle order. makeCorrelCoef
 * computes the coefficients and stores the class from classifyPair. assignMeasureStates turns each
 * measurement's class into a state. For measurements still unidentified, it builds throwaway
 * records through freshClass to test the next or the earlier neighbour.
 */
#include "lib/wear/correlation.h"

#include "lib/wear/carriage.h"
#include "lib/wear/carriagecorrelset.h"
#include "lib/wear/correlcoef.h"
#include "lib/wear/measure.h"
#include "lib/wear/pearsoncorrelation.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

namespace Axl::Wear {

namespace {

// Index of a wear value in record order: flange values 0..7, rim values
// 8..15, left and right wheel of each axle in turn.
int valueIndex(int kind, bool left, int axle)
{
    const int base = kind == FlangeValues ? 0 : 8;
    // Example: flange, right wheel, axle 3 gives 0 + 4 + 1 = 5; rim, left wheel, axle 1 gives 8.
    return base + (axle - 1) * 2 + (left ? 0 : 1);
}

// keep is how many of the highest coefficients are averaged, level is the mean one side must
// exceed, gap is the least distance between the two means, and direct and mirrored are the classes
// returned.
struct Stage
{
    int keep;
    double level;
    double gap;
    int direct;
    int mirrored;
};

// The three stages of the class: all four, the best three, the best two.
const Stage kStages[] = {
    {4, 0.8, 0.2, ClassDirect, ClassMirrored},
    {3, 0.85, 0.15, ClassDirectBestThree, ClassMirroredBestThree},
    {2, 0.9, 0.1, ClassDirectBestTwo, ClassMirroredBestTwo},
};

double meanOfFirst(const double *values, int count)
{
    double sum = 0.0;
    for (int i = 0; i < count; ++i)
        sum += values[i];
    // count must be positive; the callers pass only 4, 3 or 2.
    return sum / count;
}

int freshClass(const Measure &current, const Measure &previous)
{
    // The record only points at the measurements; it is discarded here.
    std::unique_ptr<CorrelCoef> coef(
        makeCorrelCoef(const_cast<Measure *>(&current), const_cast<Measure *>(&previous)));
    return coef->clsId();
}

// Any direct class maps to state 3 and any mirrored class to 4; undecided, invalid and uncomputed
// classes map to 1.
int stateOfClass(int cls)
{
    switch (cls) {
    case ClassDirect:
    case ClassDirectBestThree:
    case ClassDirectBestTwo:
        return StateSameOrientation;
    case ClassMirrored:
    case ClassMirroredBestThree:
    case ClassMirroredBestTwo:
        return StateMirrored;
    default:
        return StateNotIdentified;
    }
}

} // namespace

void axleVector(const Measure &measure, int kind, int variant, QVector<double> &values)
{
    if (kind != RimValues && kind != FlangeValues)
        return;
    bool left = true;
    bool forward = true;
    switch (variant) {
    case LeftForward: left = true; forward = true; break;
    case RightForward: left = false; forward = true; break;
    case RightBackward: left = false; forward = false; break;
    case LeftBackward: left = true; forward = false; break;
    default: return;
    }
    values.clear();
    for (int i = 0; i < 4; ++i) {
        // Backward variants read from axle 4 down: i = 0 gives axle 4 and i = 3 gives axle 1.
        const int axle = forward ? i + 1 : 4 - i;
        values.append(measure.value(valueIndex(kind, left, axle)));
    }
}

double correlationCoefficient(int kind, int currentVariant, const Measure &current,
                              int previousVariant, const Measure &previous)
{
    QVector<double> x;
    QVector<double> y;
    axleVector(current, kind, currentVariant, x);
    axleVector(previous, kind, previousVariant, y);
    PearsonCorrelation pearson;
    if (!pearson.calculate(x, y))
        return PearsonCorrelation::kNotComputed;
    return pearson.result();
}

CorrelCoef *makeCorrelCoef(Measure *current, Measure *previous)
{
    auto *coef = new CorrelCoef;
    coef->setCurrent(current);
    coef->setPrevious(previous);
    // With a null measurement all eight coefficients stay at -2.0, and classifyPair then returns
    // class 0, because no mean can exceed a level.
    if (current && previous) {
        const Measure &c = *current;
        const Measure &p = *previous;
        coef->setGrLeft(correlationCoefficient(FlangeValues, LeftForward, c, LeftForward, p));
        coef->setGrRight(correlationCoefficient(FlangeValues, RightForward, c, RightForward, p));
        // Current left wheels of axles 1 to 4 against previous right wheels of axles 4 to 1.
        coef->setGrLeftMirr(correlationCoefficient(FlangeValues, LeftForward, c, RightBackward, p));
        coef->setGrRightMirr(correlationCoefficient(FlangeValues, RightForward, c, LeftBackward, p));
        coef->setObLeft(correlationCoefficient(RimValues, LeftForward, c, LeftForward, p));
        coef->setObRight(correlationCoefficient(RimValues, RightForward, c, RightForward, p));
        coef->setObLeftMirr(correlationCoefficient(RimValues, LeftForward, c, RightBackward, p));
        coef->setObRightMirr(correlationCoefficient(RimValues, RightForward, c, LeftBackward, p));
    }
    coef->setClsId(classifyPair(*coef));
    return coef;
}

int classifyPair(const CorrelCoef &coef)
{
    // A NaN passed to any coefficient setter makes the record invalid, giving class 5.
    if (!coef.isValid())
        return ClassInvalid;
    double direct[4] = {coef.grLeft(), coef.grRight(), coef.obLeft(), coef.obRight()};
    double mirrored[4] = {coef.grLeftMirr(), coef.grRightMirr(), coef.obLeftMirr(), coef.obRightMirr()};
    // Sorted descending, so the first keep entries are the highest coefficients.
    std::sort(std::begin(direct), std::end(direct), std::greater<double>());
    std::sort(std::begin(mirrored), std::end(mirrored), std::greater<double>());
    for (const Stage &stage : kStages) {
        const double d = meanOfFirst(direct, stage.keep);
        const double m = meanOfFirst(mirrored, stage.keep);
        // Example: direct {0.95, 0.9, 0.6, 0.5} and mirrored {0.5, 0.4, 0.3, 0.2}. The direct
        // means are 0.7375 for four and 0.8167 for three, both under their levels. The means of
        // two are 0.925 and 0.45, with a gap of 0.475, so the class is 51.
        if ((d > stage.level || m > stage.level) && std::fabs(d - m) > stage.gap)
            return d > m ? stage.direct : stage.mirrored;
    }
    return ClassUndecided;
}

bool isClassifiablePair(const Measure &current, const Measure &previous)
{
    // Recomputes the class from the measurements rather than reading any stored clsId.
    switch (freshClass(current, previous)) {
    case ClassDirect:
    case ClassMirrored:
    case ClassDirectBestThree:
    case ClassMirroredBestThree:
    case ClassDirectBestTwo:
    case ClassMirroredBestTwo:
        return true;
    default:
        return false;
    }
}

bool pairDirection(const Measure &current, const Measure &previous, bool &direct)
{
    // Classes 51 and 52 give no direction here, although isClassifiablePair accepts them.
    switch (freshClass(current, previous)) {
    case ClassDirect:
    case ClassDirectBestThree:
        direct = true;
        return true;
    case ClassMirrored:
    case ClassMirroredBestThree:
        direct = false;
        return true;
    default:
        return false;
    }
}

void relinkAroundOutlier(Measure &earlier, Measure &later)
{
    if (earlier.sttId() != StateNotIdentified || later.sttId() != StateNotIdentified)
        return;
    bool direct = false;
    // The later measurement is passed as current and the earlier one as previous.
    if (!pairDirection(later, earlier, direct))
        return;
    earlier.setSttId(StateSeriesStart);
    later.setSttId(direct ? StateSameOrientation : StateMirrored);
}

void assignMeasureStates(CarriageCorrelSet &set)
{
    if (!set.carriage())
        return;
    const MeasureList &measures = set.carriage()->measures();
    const int n = measures.size();
    if (n < 1)
        return;
    // The first measurement has no predecessor, so it starts unidentified.
    measures.at(0)->setSttId(StateNotIdentified);
    for (int i = 1; i < n; ++i)
        measures.at(i)->setSttId(stateOfClass(measures.at(i)->clsId()));
    // m is measurement k counted from one, x is the one after it and index k - 2 is the one before
    // it.
    for (int k = 2; k <= n; ++k) {
        Measure *m = measures.at(k - 1);
        if (m->sttId() != StateNotIdentified)
            continue;
        // The last measurement has no successor to test, so it stays unidentified.
        if (k == n)
            break;
        Measure *x = measures.at(k);
        if (x->sttId() != StateNotIdentified) {
            m->setSttId(StateSeriesStart);
        } else if (isClassifiablePair(*m, *x)) {
            m->setSttId(StateSeriesStart);
        } else if (isClassifiablePair(*x, *measures.at(k - 2))) {
            m->setSttId(StateOutlier);
            // When relinking gives x state 3 or 4, the next iteration skips x; otherwise x is
            // tested in turn.
            relinkAroundOutlier(*measures.at(k - 2), *x);
        }
    }
}

} // namespace Axl::Wear
