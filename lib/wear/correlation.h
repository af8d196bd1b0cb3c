#pragma once

#include <QVector>

namespace Axl::Wear {

class CarriageCorrelSet;
class CorrelCoef;
class Measure;

// The correlation of consecutive measurements of one carriage: the eight
// coefficients of a pair, its class and the states of the measurements.

// Value kinds of axleVector.
enum AxleValueKind { RimValues = 0, FlangeValues = 1 };

// Variants of axleVector: which wheels, in which axle order.
enum AxleVariant {
    LeftForward = 0,   // left wheels of axles 1, 2, 3, 4
    RightForward = 1,  // right wheels of axles 1, 2, 3, 4
    RightBackward = 2, // right wheels of axles 4, 3, 2, 1
    LeftBackward = 3   // left wheels of axles 4, 3, 2, 1
};

// Pair classes (cls_id).
enum PairClass {
    ClassNotComputed = -1,
    ClassUndecided = 0,
    ClassDirect = 1,
    ClassMirrored = 2,
    ClassInvalid = 5,
    ClassDirectBestThree = 41,
    ClassMirroredBestThree = 42,
    ClassDirectBestTwo = 51,
    ClassMirroredBestTwo = 52
};

// Measurement states (stt_id).
enum MeasureState {
    StateNotDetermined = 0,
    StateNotIdentified = 1,
    StateSeriesStart = 2,
    StateSameOrientation = 3,
    StateMirrored = 4,
    StateOutlier = 5
};

// Empties `values` and fills it with four values of the measurement; an
// unknown kind or variant leaves it unchanged.
void axleVector(const Measure &measure, int kind, int variant, QVector<double> &values);

// The Pearson coefficient of two axle vectors; -2.0 when it could not be
// computed.
double correlationCoefficient(int kind, int currentVariant, const Measure &current,
                              int previousVariant, const Measure &previous);

// A new record of the pair with its eight coefficients and class; owned by
// the caller.
CorrelCoef *makeCorrelCoef(Measure *current, Measure *previous);

int classifyPair(const CorrelCoef &coef);

// Whether a fresh record of the pair has class 1, 2, 41, 42, 51 or 52.
bool isClassifiablePair(const Measure &current, const Measure &previous);

// True with `direct` set when a fresh record of the pair has class 1 or 41
// (direct) or 2 or 42 (mirrored); false for any other class.
bool pairDirection(const Measure &current, const Measure &previous, bool &direct);

// When both have state 1 and the pair (later, earlier) has a direction:
// earlier starts a series, later follows it (3 direct, 4 mirrored).
void relinkAroundOutlier(Measure &earlier, Measure &later);

// The states of the set's measurements (in time order) from their links.
void assignMeasureStates(CarriageCorrelSet &set);

} // namespace Axl::Wear
