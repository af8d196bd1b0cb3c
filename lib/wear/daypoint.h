#pragma once

#include <QDate>
#include <QString>
#include <QVector>

namespace Axl::Wear {

class CrgParameter;
class Measure;

// One calendar day of a wear parameter's day grid.
class DayPoint
{
public:
    DayPoint() = default;
    DayPoint(CrgParameter *parameter, int dayNum, double smoothValue, double value, const QDate &date);

    // Day number from the grid's first day (0); -1 until set.
    int dayNum() const { return m_dayNum; }
    void setDayNum(int dayNum) { m_dayNum = dayNum; }
    double smoothValue() const { return m_smoothValue; }
    void setSmoothValue(double value) { m_smoothValue = value; }
    // Measured value; 0 on days without a measurement.
    double value() const { return m_value; }
    void setValue(double value) { m_value = value; }
    // The measurement of the day, null without one; not owned.
    Measure *measure() const { return m_measure; }
    void setMeasure(Measure *measure) { m_measure = measure; }
    // The owning parameter.
    CrgParameter *parameter() const { return m_parameter; }
    void setParameter(CrgParameter *parameter) { m_parameter = parameter; }
    QDate date() const { return m_date; }
    void setDate(const QDate &date) { m_date = date; }

    // Id of the owning parameter, -1 without one.
    int parameterId() const;
    // Carriage number of the owning parameter, empty without one.
    QString carriageNumber() const;

private:
    int m_dayNum = -1;
    double m_smoothValue = 0.0;
    double m_value = 0.0;
    Measure *m_measure = nullptr;
    CrgParameter *m_parameter = nullptr;
    QDate m_date;
};

using DayPointList = QVector<DayPoint *>;

} // namespace Axl::Wear
