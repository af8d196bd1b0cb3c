#pragma once

#include "lib/wear/measure.h"

#include <QCoreApplication>
#include <QString>
#include <QVector>

namespace Axl::Wear {

class Carriage;
class CrgParameter;
class CrgParmList;
class Smoother;

// The wear prognosis of one carriage, apart from the database: the series
// that the correlation marked, its orientation, the day grid of every
// parameter, the smoothed curve, the wear rate and the days left.
class Prognoz
{
    Q_DECLARE_TR_FUNCTIONS(Prognoz)

public:
    // Wear limits in the units of the measured values.
    static constexpr double kFlangeLimit = 3.5;
    static constexpr double kRimLimit = 4.0;
    static constexpr double kSlowRate = 0.01;
    static constexpr double kFastRate = 0.02;
    static constexpr int kMinSeries = 4;

    // Takes the loaded measurements (ownership passes) and puts the
    // carriage's current series into its list: from the last measurement in
    // state 2 on, those in state 2, 3 or 4, in time order. Mirrored
    // measurements are turned round over that whole chain, then of several
    // measurements on one date only the last stays. The others are deleted.
    static void selectChain(MeasureList &loaded, Carriage &carriage);

    // Turns the values of every mirrored measurement of the series round in
    // memory (left wheel of axle k against the right wheel of axle 5 - k).
    static void normalizeOrientation(Carriage &carriage);

    // Of several measurements of the list on one date the last stays; the
    // others are deleted.
    static void dropSameDateDuplicates(Carriage &carriage);

    // The day offsets of the series from its first date; false when empty.
    static bool dayIntervals(const Carriage &carriage, QVector<int> &offsets);

    // The average fall per day over the last three days of the grid.
    static double wearRate(const CrgParameter &parameter, bool &ok);
    // The smoothed value at the last but one measured day minus that at
    // the last measured day.
    static double lastDecrease(const CrgParameter &parameter, bool &ok);

    // Days left and state of a parameter from its rate and last decrease.
    // A last decrease beyond the limit (no real square root) gives 0 days,
    // state 1.
    static void daysAndState(double rate, double lastDecrease, int parmType, int &days,
                             int &state);

    static int combineState(int carriageState, int parameterState);

    // The prognosis of a carriage whose list holds its series (at least
    // kMinSeries measurements, see selectChain): fills `list` with the
    // sixteen parameters and sets the carriage's days and state. False with
    // `error` set when the smoother fails or answers a wrong count.
    static bool prognoseCarriage(Carriage &carriage, Smoother &smoother, CrgParmList &list,
                                 QString &error);

    // The carriage without enough data: state 4, no day count.
    static void markNotEnoughData(Carriage &carriage);
};

} // namespace Axl::Wear
