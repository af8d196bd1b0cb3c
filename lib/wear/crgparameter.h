#pragma once

#include <QString>
#include <QVector>

#include "lib/wear/daypoint.h"

namespace Axl::Wear {

class Carriage;

// One wear parameter of one carriage (axle, rim or flange, side) with its
// day grid, the days left to the wear limit and its state.
class CrgParameter
{
public:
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

} // namespace Axl::Wear
