/*
 * Maps each carriage record to the four columns of the carriage list: the text to show, a sort
 * value for each column, a check mark for the published flag and each column's alignment. The row
 * key is the carriage number, the same value indexOfCarriage looks up.
 */
#include "client/windows/carriagelisttablemodel.h"

#include "client/shell/valuetext.h"
#include "client/windows/wheelstatetablemodel.h"

namespace Axl::Client {

// The second numbers of the four columns add up to 100.
const ColumnSpec CarriageListTableModel::kColumns[ColumnCount] = {
    {QT_TRANSLATE_NOOP("TableModel", "Номер вагона"), 40, Qt::AlignLeft},
    {QT_TRANSLATE_NOOP("TableModel", "Количество дней до ремонта"), 30, Qt::AlignRight},
    {QT_TRANSLATE_NOOP("TableModel", "Состояние"), 20, Qt::AlignLeft},
    {QT_TRANSLATE_NOOP("TableModel", "Опубликовано"), 10, Qt::AlignLeft},
};

CarriageListTableModel::CarriageListTableModel(QObject *parent)
    : RecordTableModel(kColumns, ColumnCount, Removal::Delete, parent)
{
}

QModelIndex CarriageListTableModel::indexOfCarriage(const QString &number) const
{
    return indexOfKey(QVariant(number));
}

QVariant CarriageListTableModel::recordData(const Wear::Carriage &carriage, int column, int role) const
{
    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case NumberColumn:
            return carriage.number();
        case DaysColumn:
            return dayCountCell(carriage.days());
        case StateColumn:
            // The state is shown as its text and also sorts by that text, so states order by their
            // wording and not by their code.
            return wheelStateText(carriage.state());
        }
        break;
    case kSortRole:
        switch (column) {
        case NumberColumn:
            return carriage.number();
        case DaysColumn:
            // A negative day count, which stands for no count, gives an empty sort value instead
            // of the negative number.
            return carriage.days() < 0 ? QVariant() : QVariant(carriage.days());
        case StateColumn:
            return wheelStateText(carriage.state());
        // The published column has no display text; it shows only as a check mark, and it sorts by
        // the boolean.
        case PublishedColumn:
            return carriage.published();
        }
        break;
    case Qt::CheckStateRole:
        if (column == PublishedColumn)
            return carriage.published() ? Qt::Checked : Qt::Unchecked;
        break;
    case Qt::TextAlignmentRole:
        return alignmentOf(column);
    }
    return QVariant();
}

QVariant CarriageListTableModel::keyOf(const Wear::Carriage &carriage) const
{
    return QVariant(carriage.number());
}

} // namespace Axl::Client
