/*
 * Builds the day grid of one wear parameter from its carriage's measurements. buildDays makes one
 * owned DayPoint per calendar day. measuredValues and the index lookups pick out the measured
 * days. setSmoothValues stores a smoothed series of exactly the grid's length. The grid is deleted
 * on rebuild and destruction. The code mappers turn stored codes into values.
 */
#include "lib/wear/crgparameter.h"

#include "lib/wear/carriage.h"
#include "lib/wear/measure.h"

#include <QHash>

namespace Axl::Wear {

namespace {

int fromTable(const QHash<int, int> &table, int code)
{
    // A code missing from the table gives 0.
    return table.value(code, 0);
}

} // namespace

CrgParameter::CrgParameter(Carriage *carriage, int number, int parmType, int side, int state)
    : m_carriage(carriage)
    , m_number(number)
    , m_parmType(parmType)
    , m_side(side)
    , m_state(state)
{
}

CrgParameter::~CrgParameter()
{
    clearDays();
}

void CrgParameter::clearDays()
{
    qDeleteAll(m_days);
    m_days.clear();
}

QString CrgParameter::carriageNumber() const
{
    return m_carriage ? m_carriage->number() : QString();
}

double CrgParameter::measureValue(const Measure &measure, int parmType, int side, int axle)
{
    // An axle outside 1 to 4, or a side other than 1 or 2, gives 0.0, as does an unknown type
    // below.
    if (axle < 1 || axle > 4 || (side != Left && side != Right))
        return 0.0;
    int base = 0;
    if (parmType == Flange)
        base = 0;
    else if (parmType == Rim)
        base = 8;
    else
        return 0.0;
    // Example: rim, right wheel, axle 2 reads index 8 + 2 + 1 = 11.
    return measure.value(base + (axle - 1) * 2 + (side == Left ? 0 : 1));
}

void CrgParameter::buildDays()
{
    clearDays();
    if (!m_carriage || m_carriage->measures().isEmpty())
        return;
    const MeasureList &measures = m_carriage->measures();
    // Only the first and last entries set the range, so the list must be in time order; a reversed
    // list gives a negative span and no grid.
    const QDate first = measures.first()->time().date();
    const QDate last = measures.last()->time().date();
    const qint64 span = first.daysTo(last);
    if (span < 0)
        return;
    // Example: a first measurement on the 1st and a last on the 4th give span 3 and four day
    // points, numbered 0 to 3.
    m_days.reserve(int(span) + 1);
    for (qint64 day = 0; day <= span; ++day)
        m_days.append(new DayPoint(this, int(day), 0.0, 0.0, first.addDays(day)));
    for (Measure *measure : measures) {
        const qint64 day = first.daysTo(measure->time().date());
        // Skips dates outside the first-to-last range, which only an unsorted list can produce.
        if (day < 0 || day > span)
            continue;
        DayPoint *point = m_days.at(int(day));
        point->setMeasure(measure);
        point->setValue(measureValue(*measure, m_parmType, m_side, m_number));
    }
}

void CrgParameter::measuredValues(QVector<double> &values) const
{
    for (const DayPoint *point : m_days)
        if (point->measure())
            values.append(point->value());
}

int CrgParameter::lastMeasuredIndex(bool &found) const
{
    return previousMeasuredIndex(m_days.size(), found);
}

int CrgParameter::previousMeasuredIndex(int index, bool &found) const
{
    // qMin clamps an index past the grid to its end; an index of 0 or below finds nothing.
    for (int i = qMin(index, m_days.size()) - 1; i >= 0; --i) {
        if (m_days.at(i)->measure()) {
            found = true;
            return i;
        }
    }
    found = false;
    // 0 is also a valid day index, so callers must check found.
    return 0;
}

bool CrgParameter::setSmoothValues(const QVector<double> &values)
{
    if (values.size() != m_days.size())
        return false;
    for (int i = 0; i < values.size(); ++i)
        m_days.at(i)->setSmoothValue(values.at(i));
    return true;
}

double CrgParameter::smoothValueAt(int index) const
{
    return index >= 0 && index < m_days.size() ? m_days.at(index)->smoothValue() : 0.0;
}

// Known codes map to themselves; the tables only turn unknown codes into 0.
int sideFromCode(int code)
{
    static const QHash<int, int> table{{1, 1}, {2, 2}};
    return fromTable(table, code);
}

int parmTypeFromCode(int code)
{
    static const QHash<int, int> table{{1, 1}, {2, 2}};
    return fromTable(table, code);
}

int stateFromCode(int code)
{
    static const QHash<int, int> table{{1, 1}, {2, 2}, {3, 3}, {4, 4}};
    return fromTable(table, code);
}

} // namespace Axl::Wear
