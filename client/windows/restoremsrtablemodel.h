#pragma once

#include "client/windows/recordtablemodel.h"
#include "lib/wear/errmeasure.h"

namespace Axl::Client {

// The rejected measurements of one carriage with their restored flag as a
// check mark. The window owns the records; the key of a row is its time.
class RestoreMsrTableModel : public RecordTableModel<Wear::ErrMeasure>
{
    Q_OBJECT

public:
    enum Column { TimeColumn, SectionColumn, MileageColumn, RestoredColumn, ColumnCount };
    static const ColumnSpec kColumns[ColumnCount];

    explicit RestoreMsrTableModel(QObject *parent = nullptr);

    // Column 0 of the first record taken exactly at `time`.
    QModelIndex indexOfTime(const QDateTime &time) const;

protected:
    QVariant recordData(const Wear::ErrMeasure &errMeasure, int column, int role) const override;
    QVariant keyOf(const Wear::ErrMeasure &errMeasure) const override;
};

} // namespace Axl::Client
