/*
 * Turns a carriage's measurement history into a wear prognosis. selectChain runs first: it keeps
 * the current series in time order, turns mirrored measurements round and leaves one measurement
 * per date. prognoseCarriage then builds, for each of the sixteen wheel parameters, a day grid, a
 * Smoother curve, a wear rate and a last decrease. It turns these into days left and a state, and
 * gives the carriage the smallest day count and the state folded by combineState.
 */
#include "lib/wear/prognoz.h"

#include "lib/wear/carriage.h"
#include "lib/wear/correlation.h"
#include "lib/wear/crgparameter.h"
#include "lib/wear/crgparmlist.h"
#include "lib/wear/daypoint.h"
#include "lib/wear/smoother.h"

#include <algorithm>
#include <cmath>

namespace Axl::Wear {

namespace {

const char kIntervalsFailed[] = "Ошибка инициализации массива интервалов!";
const char kSplineCount[] =
    "Ошибка назначения значений сплайна: количество прогнозых точек = %1, элементов сплайна = %2";

// Left wheel of axle k against the right wheel of axle 5 - k, for the
// flange values (0..7) and the rim values (8..15).
void mirrorValues(Measure &m)
{
    // Pairs (0,7), (2,5), (4,3), (6,1), and the same pairs plus 8, are each swapped once, so no
    // value is swapped back.
    for (int base : {0, 8}) {
        for (int axle = 1; axle <= 4; ++axle) {
            const int left = base + (axle - 1) * 2;
            const int right = base + (4 - axle) * 2 + 1;
            const double a = m.value(left);
            m.setValue(left, m.value(right));
            m.setValue(right, a);
        }
    }
}

} // namespace

void Prognoz::selectChain(MeasureList &loaded, Carriage &carriage)
{
    // Stable, so measurements with equal times keep their loaded order; every later step relies on
    // time order.
    std::stable_sort(loaded.begin(), loaded.end(), measureTimeLess);
    // Stays -1 when there is no series start; then every loaded measurement is deleted.
    int start = -1;
    for (int i = loaded.size() - 1; i >= 0; --i) {
        if (loaded.at(i)->sttId() == StateSeriesStart) {
            start = i;
            break;
        }
    }
    MeasureList &series = carriage.measures();
    for (int i = 0; i < loaded.size(); ++i) {
        Measure *m = loaded.at(i);
        const int state = m->sttId();
        if (start >= 0 && i >= start
            && (state == StateSeriesStart || state == StateSameOrientation || state == StateMirrored))
            series.append(m);
        else
            delete m;
    }
    // Each pointer now lives in the series or has been deleted.
    loaded.clear();
    normalizeOrientation(carriage);
    dropSameDateDuplicates(carriage);
}

void Prognoz::normalizeOrientation(Carriage &carriage)
{
    const MeasureList &series = carriage.measures();
    if (series.isEmpty())
        return;
    const auto stateAt = [&series](int k) {
        const int state = series.at(k)->sttId();
        // A first measurement that starts the series counts as same orientation.
        return k == 0 && state == StateSeriesStart ? int(StateSameOrientation) : state;
    };
    const int first = stateAt(0);
    // Flips at each measurement whose state differs from the first one's; measurements are turned
    // round while it is set, and the first one never is.
    bool flag = false;
    for (int k = 1; k < series.size(); ++k) {
        if (stateAt(k) != first)
            flag = !flag;
        if (flag)
            mirrorValues(*series.at(k));
    }
}

void Prognoz::dropSameDateDuplicates(Carriage &carriage)
{
    MeasureList &series = carriage.measures();
    MeasureList kept;
    kept.reserve(series.size());
    for (int k = 0; k < series.size(); ++k) {
        Measure *m = series.at(k);
        // Relies on time order: a measurement is dropped when the next one shares its date, so of
        // dates d, d, d+1 the second and third stay.
        if (k + 1 < series.size() && series.at(k + 1)->time().date() == m->time().date())
            delete m;
        else
            kept.append(m);
    }
    series = kept;
}

bool Prognoz::dayIntervals(const Carriage &carriage, QVector<int> &offsets)
{
    const MeasureList &series = carriage.measures();
    if (series.isEmpty())
        return false;
    offsets.clear();
    const QDate first = series.first()->time().date();
    for (const Measure *m : series)
        offsets.append(int(first.daysTo(m->time().date())));
    return true;
}

double Prognoz::wearRate(const CrgParameter &parameter, bool &ok)
{
    const int count = parameter.days().size();
    ok = count >= 4;
    if (!ok)
        return 0.0;
    const int last = count - 1;
    // Needs four grid days. A smoothed 10.06 three steps before the last and 10.00 at the last
    // give 0.06 / 3 = 0.02.
    return (parameter.smoothValueAt(last - 3) - parameter.smoothValueAt(last)) / 3.0;
}

double Prognoz::lastDecrease(const CrgParameter &parameter, bool &ok)
{
    bool found = false;
    const int a = parameter.lastMeasuredIndex(found);
    if (!found) {
        ok = false;
        return 0.0;
    }
    const int b = parameter.previousMeasuredIndex(a, found);
    if (!found) {
        ok = false;
        return 0.0;
    }
    ok = true;
    return parameter.smoothValueAt(b) - parameter.smoothValueAt(a);
}

void Prognoz::daysAndState(double rate, double lastDecrease, int parmType, int &days, int &state)
{
    // Outside the kSlowRate..kFastRate band no days are derived: too slow is normal, too fast is
    // critical.
    if (rate < kSlowRate) {
        state = CrgParameter::StateNormal;
        days = CrgParameter::kNoDayLimit;
        return;
    }
    if (rate > kFastRate) {
        state = CrgParameter::StateCritical;
        days = CrgParameter::kNoDayLimit;
        return;
    }
    const double limit = parmType == CrgParameter::Flange ? kFlangeLimit : kRimLimit;
    // From limit - decrease = rate * days² / 2. Flange, decrease 0.5, rate 0.015: square = 2 * 3.0
    // / 0.015 = 400, which gives 20 days and critical.
    const double square = 2.0 * (limit - lastDecrease) / rate;
    if (!(square >= 0.0)) {
        // The last decrease alone passed the limit: no days left.
        days = 0;
    } else {
        const double root = std::sqrt(square);
        // Capped below kNoDayLimit so that a long prognosis still counts in the carriage's
        // minimum.
        days = root >= double(CrgParameter::kNoDayLimit - 1) ? CrgParameter::kNoDayLimit - 1
                                                             : int(root);
    }
    if (days <= 20)
        state = CrgParameter::StateCritical;
    else if (days <= 40)
        state = CrgParameter::StateUnderControl;
    else
        state = CrgParameter::StateNormal;
}

int Prognoz::combineState(int carriageState, int parameterState)
{
    // States 1 and 4 hold once reached, 2 yields only to 1, and 3 yields to 1 or 2; from 0 the
    // parameter's state is taken.
    switch (carriageState) {
    case 0:
        return parameterState;
    case 1:
        return 1;
    case 2:
        return parameterState == 1 ? 1 : 2;
    case 3:
        return parameterState == 1 || parameterState == 2 ? parameterState : 3;
    case 4:
        return 4;
    default:
        return 0;
    }
}

void Prognoz::markNotEnoughData(Carriage &carriage)
{
    carriage.setState(CrgParameter::StateNotEnoughData);
    carriage.setDays(CrgParameter::kNoDayLimit);
}

bool Prognoz::prognoseCarriage(Carriage &carriage, Smoother &smoother, CrgParmList &list,
                               QString &error)
{
    QVector<int> offsets;
    if (!dayIntervals(carriage, offsets)) {
        error.prepend(tr(kIntervalsFailed));
        return false;
    }
    int carriageState = 0;
    int smallest = CrgParameter::kNoDayLimit;
    QVector<double> measured;
    QVector<double> smoothed;
    for (int parmType : {CrgParameter::Rim, CrgParameter::Flange}) {
        for (int side : {CrgParameter::Left, CrgParameter::Right}) {
            for (int axle = 1; axle <= 4; ++axle) {
                // Appended before any step that can fail, so a failed run leaves every parameter
                // made so far in the list.
                auto *parameter = new CrgParameter(&carriage, axle, parmType, side, 0);
                list.parameters().append(parameter);
                parameter->buildDays();
                measured.clear();
                parameter->measuredValues(measured);
                smoothed.clear();
                if (!smoother.smooth(offsets, measured, smoothed, error))
                    return false;
                if (!parameter->setSmoothValues(smoothed)) {
                    error = tr(kSplineCount).arg(parameter->days().size()).arg(smoothed.size());
                    return false;
                }
                bool ok = false;
                const double rate = wearRate(*parameter, ok);
                if (!ok)
                    return false;
                int days = CrgParameter::kNoDayLimit;
                int state = 0;
                double decrease = 0.0;
                // daysAndState uses the decrease only inside the band.
                if (rate >= kSlowRate && rate <= kFastRate) {
                    decrease = lastDecrease(*parameter, ok);
                    if (!ok)
                        return false;
                }
                daysAndState(rate, decrease, parmType, days, state);
                parameter->setDayCount(days);
                parameter->setState(state);
                // kNoDayLimit means no prognosis and stays out of the minimum.
                if (days != CrgParameter::kNoDayLimit)
                    smallest = std::min(smallest, days);
                carriageState = combineState(carriageState, state);
            }
        }
        // Runs after each type, but smallest is not reset, so the last call sets the minimum over
        // all sixteen.
        carriage.setDays(smallest);
    }
    carriage.setState(carriageState);
    return true;
}

} // namespace Axl::Wear
