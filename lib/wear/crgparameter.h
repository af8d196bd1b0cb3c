#pragma once

#include <QString>
#include <QVector>

#include "lib/wear/daypoint.h"

namespace Axl::Wear {

class Carriage;
class Measure;

// One wear parameter of one carriage (axle, rim or flange, side) with its
// day grid, the days left to the wear limit and its state.
class CrgParameter
{
public:
    // Parameter types, sides and states as stored.
    enum ParmType { Rim = 1, Flange = 2 };
    enum Side { Left = 1, Right = 2 };
    enum State {
        StateNone = 0,
        StateCritical = 1,
        StateUnderControl = 2,
        StateNormal = 3,
        StateNotEnoughData = 4
    };
    // Day count when no limit is in sight.
    static constexpr int kNoDayLimit = 2147483647;

    CrgParameter(Carriage *carriage, int number, int parmType, int side, int state);
    CrgParameter(const CrgParameter &) = delete;
    CrgParameter &operator=(const CrgParameter &) = delete;
    // Deletes the day points.
    virtual ~CrgParameter();

    // cgp_id; -1 until set.
    int id() const { return m_id; }
    void setId(int id) { m_id = id; }
    // Not owned.
    Carriage *carriage() const { return m_carriage; }
    void setCarriage(Carriage *carriage) { m_carriage = carriage; }
    // Number of the owning carriage, empty without one.
    QString carriageNumber() const;
    // Axle 1 to 4.
    int number() const { return m_number; }
    void setNumber(int number) { m_number = number; }
    // The day grid in day order; owned.
    DayPointList &days() { return m_days; }
    const DayPointList &days() const { return m_days; }
    // 1 rim, 2 flange.
    int parmType() const { return m_parmType; }
    void setParmType(int parmType) { m_parmType = parmType; }
    // 1 left, 2 right.
    int side() const { return m_side; }
    void setSide(int side) { m_side = side; }
    // Days left to the wear limit; kNoDayLimit for none.
    int dayCount() const { return m_dayCount; }
    void setDayCount(int dayCount) { m_dayCount = dayCount; }
    // 1 to 4; 0 before the prognosis.
    int state() const { return m_state; }
    void setState(int state) { m_state = state; }

    // The measurement's value of that type, side and axle; 0.0 for any
    // other combination.
    static double measureValue(const Measure &measure, int parmType, int side, int axle);

    // The grid of every calendar day from the carriage's first to its last
    // measurement (the carriage's list in time order); each measurement
    // sets the value of its date, a later one on the same date replacing
    // an earlier one.
    void buildDays();
    // Appends the measured value of every day that has a measurement.
    void measuredValues(QVector<double> &values) const;
    // The last day with a measurement; found false and 0 without one.
    int lastMeasuredIndex(bool &found) const;
    // The last day with a measurement before `index`; found false and 0
    // without one.
    int previousMeasuredIndex(int index, bool &found) const;
    // False, setting nothing, when the count differs from the days.
    bool setSmoothValues(const QVector<double> &values);
    // The smoothed value of day `index`; 0.0 outside the grid.
    double smoothValueAt(int index) const;
    // Deletes the day points.
    void clearDays();

private:
    int m_id = -1;
    Carriage *m_carriage = nullptr;
    int m_number = 0;
    DayPointList m_days;
    int m_parmType = 0;
    int m_side = 0;
    int m_dayCount = kNoDayLimit;
    int m_state = 0;
};

using CrgParameterList = QList<CrgParameter *>;

// Stored codes to values in memory; 0 for a code outside the table.
int sideFromCode(int code);
int parmTypeFromCode(int code);
int stateFromCode(int code);

} // namespace Axl::Wear
