/*
 * A one-column model of carriage numbers for the selector: the number is the display text, the
 * sort value and the row key.
 */
#include "client/windows/carriagetablemodel.h"

namespace Axl::Client {

const ColumnSpec CarriageTableModel::kColumns[ColumnCount] = {
    {QT_TRANSLATE_NOOP("TableModel", "Номер вагона"), 100, Qt::AlignLeft},
};

CarriageTableModel::CarriageTableModel(QObject *parent)
    : RecordTableModel(kColumns, ColumnCount, Removal::Delete, parent)
{
}

QVariant CarriageTableModel::recordData(const Wear::Carriage &carriage, int column, int role) const
{
    switch (role) {
    case Qt::DisplayRole:
    // Display and sorting share the number string, so the sort is by text: "100" comes before
    // "99".
    case kSortRole:
        if (column == NumberColumn)
            return carriage.number();
        break;
    case Qt::TextAlignmentRole:
        return alignmentOf(column);
    }
    return QVariant();
}

QVariant CarriageTableModel::keyOf(const Wear::Carriage &carriage) const
{
    return carriage.number();
}

} // namespace Axl::Client
