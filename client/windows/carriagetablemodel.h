#pragma once

#include "client/windows/recordtablemodel.h"
#include "lib/wear/carriage.h"

namespace Axl::Client {

// The carriage numbers offered by the carriage selector. Removing a row
// deletes its carriage; the key of a row is its number.
class CarriageTableModel : public RecordTableModel<Wear::Carriage>
{
    Q_OBJECT

public:
    enum Column { NumberColumn, ColumnCount };
    static const ColumnSpec kColumns[ColumnCount];

    explicit CarriageTableModel(QObject *parent = nullptr);

protected:
    QVariant recordData(const Wear::Carriage &carriage, int column, int role) const override;
    QVariant keyOf(const Wear::Carriage &carriage) const override;
};

} // namespace Axl::Client
