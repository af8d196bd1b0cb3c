#pragma once

#include "lib/wear/correlcoef.h"

#include <QString>

namespace Axl::Wear {

class Carriage;

// The working set of one carriage for the correlation: the carriage with
// its measurements, its stored correlation records, the new records to
// insert and the stored records to delete. It owns the carriage and the
// records of all three lists; a record lives in at most one of them.
class CarriageCorrelSet
{
public:
    CarriageCorrelSet() = default;
    CarriageCorrelSet(const CarriageCorrelSet &) = delete;
    CarriageCorrelSet &operator=(const CarriageCorrelSet &) = delete;
    ~CarriageCorrelSet();

    // Deletes the carriage and the records of all three lists.
    void clear();

    Carriage *carriage() const { return m_carriage; }
    // Takes ownership; a carriage held before is deleted.
    void setCarriage(Carriage *carriage);

    CorrelCoefList &records() { return m_records; }
    const CorrelCoefList &records() const { return m_records; }
    CorrelCoefList &recordsToInsert() { return m_toInsert; }
    const CorrelCoefList &recordsToInsert() const { return m_toInsert; }
    CorrelCoefList &recordsToDelete() { return m_toDelete; }
    const CorrelCoefList &recordsToDelete() const { return m_toDelete; }

    // Moves a stored record to the records to delete.
    void markDeleted(CorrelCoef *record);
    // Appends a new record to the records to insert; the set owns it.
    void addNew(CorrelCoef *record);

    // Pairs every measurement of the carriage (in time order, records
    // loaded and linked) with its predecessor: a stored record of exactly
    // that pair stays, any other stored record of the measurement is
    // deleted and a new record takes its place. Stored records whose
    // measurements no longer exist are deleted. False (with `error`) only
    // when the set has no carriage.
    bool pairMeasures(QString &error);

private:
    Carriage *m_carriage = nullptr;
    CorrelCoefList m_records;
    CorrelCoefList m_toInsert;
    CorrelCoefList m_toDelete;
};

} // namespace Axl::Wear
