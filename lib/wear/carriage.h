#pragma once

#include <QList>
#include <QString>

#include "lib/wear/measure.h"

namespace Axl::Wear {

// One railway carriage with its measurements, which it owns.
class Carriage
{
public:
    // crg_days when no wear limit is in sight.
    static constexpr int kNoDayLimit = 2147483647;

    Carriage() = default;
    explicit Carriage(const QString &number);
    Carriage(const Carriage &) = delete;
    Carriage &operator=(const Carriage &) = delete;
    virtual ~Carriage();

    // The measurements; the carriage deletes them.
    MeasureList &measures() { return m_measures; }
    const MeasureList &measures() const { return m_measures; }
    // Puts the measurements in time order, earliest first (measureTimeLess).
    void sortMeasures();

    QString number() const { return m_number; }
    void setNumber(const QString &number) { m_number = number; }
    void copyNumber(const Carriage &other) { m_number = other.m_number; }
    // Days until the wear limit: -1 until a prognosis, kNoDayLimit when
    // no limit is in sight.
    int days() const { return m_days; }
    void setDays(int days) { m_days = days; }
    // Prognosis state 1 to 4, 0 before any prognosis.
    int state() const { return m_state; }
    void setState(int state) { m_state = state; }
    bool published() const { return m_published; }
    void setPublished(bool published) { m_published = published; }

private:
    MeasureList m_measures;
    QString m_number;
    int m_days = -1;
    int m_state = 0;
    bool m_published = false;
};

using CarriageList = QList<Carriage *>;

} // namespace Axl::Wear
