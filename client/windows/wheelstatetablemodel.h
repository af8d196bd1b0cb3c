#pragma once

#include "client/windows/recordtablemodel.h"
#include "lib/wear/crgparameter.h"

namespace Axl::Client {

// The rim or flange parameters of a carriage in the prognosis viewer: the
// wheel (axle number and side), the parameter's state and its days to the
// wear limit (empty when there is no count). The viewer owns the
// parameters.
class WheelStateTableModel : public RecordTableModel<Wear::CrgParameter>
{
    Q_OBJECT

public:
    enum Column { WheelColumn, StateColumn, DaysColumn, ColumnCount };
    static const ColumnSpec kColumns[ColumnCount];

    explicit WheelStateTableModel(QObject *parent = nullptr);

protected:
    QVariant recordData(const Wear::CrgParameter &parameter, int column, int role) const override;
};

// A day count as a cell: its decimal text, nothing when it is negative.
QVariant dayCountCell(int days);

} // namespace Axl::Client
