#pragma once

#include <QDateTime>
#include <QString>

#include "lib/wear/wearnames.h"

namespace Axl::Wear {

// The fields that an accepted and a rejected measurement share: carriage,
// time, the texts of the line section, mileage, speed and the sixteen wear
// values. Not used on its own.
class MeasureData
{
public:
    QString crgNum() const { return m_crgNum; }
    void setCrgNum(const QString &crgNum) { m_crgNum = crgNum; }
    QDateTime time() const { return m_time; }
    void setTime(const QDateTime &time) { m_time = time; }
    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    QString startCode() const { return m_startCode; }
    void setStartCode(const QString &code) { m_startCode = code; }
    QString stopCode() const { return m_stopCode; }
    void setStopCode(const QString &code) { m_stopCode = code; }
    QString railWay() const { return m_railWay; }
    void setRailWay(const QString &railWay) { m_railWay = railWay; }
    QString vervalue() const { return m_vervalue; }
    void setVervalue(const QString &vervalue) { m_vervalue = vervalue; }
    int mileage() const { return m_mileage; }
    void setMileage(int mileage) { m_mileage = mileage; }
    QString uncertain() const { return m_uncertain; }
    void setUncertain(const QString &uncertain) { m_uncertain = uncertain; }
    int speed() const { return m_speed; }
    void setSpeed(int speed) { m_speed = speed; }

    // Wear value by index in record order (wearValueIndex); 0.0 outside.
    double value(int index) const { return index >= 0 && index < kWearValueCount ? m_values[index] : 0.0; }
    void setValue(int index, double value)
    {
        if (index >= 0 && index < kWearValueCount)
            m_values[index] = value;
    }

    double tgl1() const { return m_values[0]; }
    void setTgl1(double v) { m_values[0] = v; }
    double tgr1() const { return m_values[1]; }
    void setTgr1(double v) { m_values[1] = v; }
    double tgl2() const { return m_values[2]; }
    void setTgl2(double v) { m_values[2] = v; }
    double tgr2() const { return m_values[3]; }
    void setTgr2(double v) { m_values[3] = v; }
    double tgl3() const { return m_values[4]; }
    void setTgl3(double v) { m_values[4] = v; }
    double tgr3() const { return m_values[5]; }
    void setTgr3(double v) { m_values[5] = v; }
    double tgl4() const { return m_values[6]; }
    void setTgl4(double v) { m_values[6] = v; }
    double tgr4() const { return m_values[7]; }
    void setTgr4(double v) { m_values[7] = v; }
    double tol1() const { return m_values[8]; }
    void setTol1(double v) { m_values[8] = v; }
    double tor1() const { return m_values[9]; }
    void setTor1(double v) { m_values[9] = v; }
    double tol2() const { return m_values[10]; }
    void setTol2(double v) { m_values[10] = v; }
    double tor2() const { return m_values[11]; }
    void setTor2(double v) { m_values[11] = v; }
    double tol3() const { return m_values[12]; }
    void setTol3(double v) { m_values[12] = v; }
    double tor3() const { return m_values[13]; }
    void setTor3(double v) { m_values[13] = v; }
    double tol4() const { return m_values[14]; }
    void setTol4(double v) { m_values[14] = v; }
    double tor4() const { return m_values[15]; }
    void setTor4(double v) { m_values[15] = v; }

    // "%1-%2": carriage number and time to the minute (measureKey).
    QString key() const;

    // Copies every shared field (carriage number through tor4).
    void copyDataFrom(const MeasureData &other) { *this = other; }

protected:
    MeasureData() = default;
    MeasureData(const MeasureData &) = default;
    MeasureData &operator=(const MeasureData &) = default;
    ~MeasureData() = default;

private:
    QString m_crgNum;
    QDateTime m_time;
    QString m_name;
    QString m_startCode;
    QString m_stopCode;
    QString m_railWay;
    QString m_vervalue;
    int m_mileage = 0;
    QString m_uncertain;
    int m_speed = 0;
    double m_values[kWearValueCount] = {};
};

// "%1-%2" with the carriage number and the time as "yyyy.MM.dd hh:mm":
// two measurements of one carriage in the same minute share the key.
QString measureKey(const QString &crgNum, const QDateTime &time);

} // namespace Axl::Wear
