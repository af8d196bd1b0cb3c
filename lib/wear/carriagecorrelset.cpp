/*
 * Keeps one carriage's correlation records in step with its measurements. pairMeasures walks
 * adjacent pairs of the carriage's time-ordered measurements. A stored record of exactly that pair
 * is kept. Otherwise the stored record is moved to the delete list, and a fresh record from
 * makeCorrelCoef goes to the insert list and is linked to the measurement. clear and the
 * destructor delete the carriage and the records of all three lists.
 */
#include "lib/wear/carriagecorrelset.h"

#include "lib/wear/carriage.h"
#include "lib/wear/correlation.h"

#include <QCoreApplication>
#include <QHash>

namespace Axl::Wear {

CarriageCorrelSet::~CarriageCorrelSet()
{
    clear();
}

void CarriageCorrelSet::clear()
{
    qDeleteAll(m_records);
    qDeleteAll(m_toInsert);
    qDeleteAll(m_toDelete);
    m_records.clear();
    m_toInsert.clear();
    m_toDelete.clear();
    delete m_carriage;
    m_carriage = nullptr;
}

void CarriageCorrelSet::setCarriage(Carriage *carriage)
{
    // Passing in the pointer already held must return here, or the new carriage would be deleted
    // at once.
    if (carriage == m_carriage)
        return;
    delete m_carriage;
    m_carriage = carriage;
}

void CarriageCorrelSet::markDeleted(CorrelCoef *record)
{
    m_toDelete.append(record);
    // After the move the record is owned through the delete list only, so clear deletes it exactly
    // once.
    m_records.removeOne(record);
}

void CarriageCorrelSet::addNew(CorrelCoef *record)
{
    m_toInsert.append(record);
}

bool CarriageCorrelSet::pairMeasures(QString &error)
{
    if (!m_carriage) {
        error = QCoreApplication::translate("CarriageCorrelSet", "Не задан вагон для расчёта корреляции.");
        return false;
    }
    // Records whose current measurement is gone can only be deleted.
    QHash<QDateTime, CorrelCoef *> byTime;
    // Iterates over a copy because markDeleted removes entries from m_records during the loop.
    const CorrelCoefList stored = m_records;
    for (CorrelCoef *record : stored) {
        if (!record->current())
            markDeleted(record);
        else
            byTime.insert(record->current()->time(), record);
    }
    const MeasureList &measures = m_carriage->measures();
    for (int i = 1; i < measures.size(); ++i) {
        Measure *current = measures.at(i);
        Measure *previous = measures.at(i - 1);
        // Records are found by the time of their current measurement, so a record at that time
        // that links a different pair is replaced.
        CorrelCoef *record = byTime.value(current->time(), nullptr);
        if (record && record->current() == current && record->previous() == previous)
            continue;
        if (record) {
            // Unlinks the measurement before its old record is queued, so the measurement never
            // points at a record marked for deletion.
            if (current->correlCoef() == record)
                current->setCorrelCoef(nullptr);
            markDeleted(record);
        }
        CorrelCoef *fresh = makeCorrelCoef(current, previous);
        byTime.insert(current->time(), fresh);
        addNew(fresh);
        current->setCorrelCoef(fresh);
    }
    // The first measurement keeps its record only while the record's
    // earlier measurement still exists.
    if (!measures.isEmpty()) {
        Measure *first = measures.first();
        CorrelCoef *record = first->correlCoef();
        // The loop above starts at index 1, so the first measurement never gets a fresh record;
        // its stored record is dropped only if it has lost its earlier measurement.
        if (record && m_records.contains(record) && !record->previous()) {
            first->setCorrelCoef(nullptr);
            markDeleted(record);
        }
    }
    return true;
}

} // namespace Axl::Wear
