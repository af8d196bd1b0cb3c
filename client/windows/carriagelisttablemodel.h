#pragma once

#include "client/windows/recordtablemodel.h"
#include "lib/wear/carriage.h"

namespace Axl::Client {

// The carriages of the server: number, days to the wear limit (empty when
// there is no count), prognosis state and whether the carriage is
// published. Removing a row deletes its carriage; the key of a row is its
// number.
class CarriageListTableModel : public RecordTableModel<Wear::Carriage>
{
    Q_OBJECT

public:
    enum Column { NumberColumn, DaysColumn, StateColumn, PublishedColumn, ColumnCount };
    static const ColumnSpec kColumns[ColumnCount];

    explicit CarriageListTableModel(QObject *parent = nullptr);

    // Index (column 0) of the first carriage with that number, invalid when
    // there is none.
    QModelIndex indexOfCarriage(const QString &number) const;

protected:
    QVariant recordData(const Wear::Carriage &carriage, int column, int role) const override;
    QVariant keyOf(const Wear::Carriage &carriage) const override;
};

} // namespace Axl::Client
