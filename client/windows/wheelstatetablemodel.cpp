/*
 * Table model with one row per wheel parameter: a wheel label, a state text and a count of days.
 * The sort role gives numeric keys rather than the display text, so the columns sort by number and
 * not alphabetically.
 */
#include "client/windows/wheelstatetablemodel.h"

#include "client/shell/valuetext.h"

namespace Axl::Client {

const ColumnSpec WheelStateTableModel::kColumns[ColumnCount] = {
    {QT_TRANSLATE_NOOP("TableModel", "Колесо"), 30, Qt::AlignLeft},
    {QT_TRANSLATE_NOOP("TableModel", "Состояние"), 40, Qt::AlignLeft},
    {QT_TRANSLATE_NOOP("TableModel", "Дней до ремонта"), 30, Qt::AlignRight},
};

QVariant dayCountCell(int days)
{
    // A negative count gives an empty cell: -1 shows nothing, 12 shows "12".
    return days < 0 ? QVariant() : QVariant(QString::number(days));
}

WheelStateTableModel::WheelStateTableModel(QObject *parent)
    : RecordTableModel(kColumns, ColumnCount, Removal::Keep, parent)
{
}

QVariant WheelStateTableModel::recordData(const Wear::CrgParameter &parameter, int column, int role) const
{
    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case WheelColumn:
            return QStringLiteral("%1 %2").arg(parameter.number()).arg(wheelSideText(parameter.side()));
        case StateColumn:
            return wheelStateText(parameter.state());
        case DaysColumn:
            return dayCountCell(parameter.dayCount());
        }
        break;
    case kSortRole:
        switch (column) {
        case WheelColumn:
            // Packs axle number and side into one key, so rows sort by axle, then by side: axle 3,
            // side 1 gives 31.
            return parameter.number() * 10 + parameter.side();
        case StateColumn:
            return parameter.state();
        case DaysColumn:
            // Empty for negative counts, matching the empty display cell.
            return parameter.dayCount() < 0 ? QVariant() : QVariant(parameter.dayCount());
        }
        break;
    case Qt::TextAlignmentRole:
        return alignmentOf(column);
    }
    return QVariant();
}

} // namespace Axl::Client
