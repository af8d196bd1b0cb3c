#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

namespace Axl::Wear {

class Measure;

// The correlation record of one pair of consecutive measurements of a
// carriage: eight coefficients of their wear values, taken directly and
// mirrored, and the pair class.
class CorrelCoef
{
public:
    // A coefficient that has not been computed.
    static constexpr double kNotComputed = -2.0;

    CorrelCoef() = default;

    // The later measurement of the pair; not owned.
    Measure *current() const { return m_current; }
    void setCurrent(Measure *measure) { m_current = measure; }
    // The earlier measurement; not owned.
    Measure *previous() const { return m_previous; }
    void setPrevious(Measure *measure) { m_previous = measure; }

    // Carriage number and time of the current measurement, time of the
    // previous one: empty or null without the measurement.
    QString crgNum() const;
    QDateTime currentTime() const;
    QDateTime previousTime() const;

    // A setter given NaN clears the validity; nothing sets it back.
    double grLeft() const { return m_grLeft; }
    void setGrLeft(double value) { m_grLeft = checked(value); }
    double grRight() const { return m_grRight; }
    void setGrRight(double value) { m_grRight = checked(value); }
    double grLeftMirr() const { return m_grLeftMirr; }
    void setGrLeftMirr(double value) { m_grLeftMirr = checked(value); }
    double grRightMirr() const { return m_grRightMirr; }
    void setGrRightMirr(double value) { m_grRightMirr = checked(value); }
    double obLeft() const { return m_obLeft; }
    void setObLeft(double value) { m_obLeft = checked(value); }
    double obRight() const { return m_obRight; }
    void setObRight(double value) { m_obRight = checked(value); }
    double obLeftMirr() const { return m_obLeftMirr; }
    void setObLeftMirr(double value) { m_obLeftMirr = checked(value); }
    double obRightMirr() const { return m_obRightMirr; }
    void setObRightMirr(double value) { m_obRightMirr = checked(value); }

    // The key the record is stored under (carriage, previous and current
    // time), kept from loading so that a record whose measurements are
    // gone can still be deleted; empty for a record never stored.
    void setStoredKey(const QString &crgNum, const QDateTime &previousTime,
                      const QDateTime &currentTime);
    bool hasStoredKey() const { return !m_storedCrgNum.isEmpty(); }
    QString storedCrgNum() const { return m_storedCrgNum; }
    QDateTime storedPreviousTime() const { return m_storedPreviousTime; }
    QDateTime storedCurrentTime() const { return m_storedCurrentTime; }
    // The stored key when there is one, else the key of the measurements.
    QString keyCrgNum() const { return hasStoredKey() ? m_storedCrgNum : crgNum(); }
    QDateTime keyPreviousTime() const { return hasStoredKey() ? m_storedPreviousTime : previousTime(); }
    QDateTime keyCurrentTime() const { return hasStoredKey() ? m_storedCurrentTime : currentTime(); }

    bool isValid() const { return m_valid; }
    void setValid(bool valid) { m_valid = valid; }
    // Pair class; -1 until classified.
    int clsId() const { return m_clsId; }
    void setClsId(int clsId) { m_clsId = clsId; }

private:
    double checked(double value);

    Measure *m_current = nullptr;
    Measure *m_previous = nullptr;
    double m_grLeft = kNotComputed;
    double m_grRight = kNotComputed;
    double m_grLeftMirr = kNotComputed;
    double m_grRightMirr = kNotComputed;
    double m_obLeft = kNotComputed;
    double m_obRight = kNotComputed;
    double m_obLeftMirr = kNotComputed;
    double m_obRightMirr = kNotComputed;
    bool m_valid = true;
    int m_clsId = -1;
    QString m_storedCrgNum;
    QDateTime m_storedPreviousTime;
    QDateTime m_storedCurrentTime;
};

using CorrelCoefList = QList<CorrelCoef *>;

} // namespace Axl::Wear
