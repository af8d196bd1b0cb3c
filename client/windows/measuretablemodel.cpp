/*
 * Presents each measurement of a load session as four cells: time, carriage, section and mileage.
 * The column specs go to the base model, and recordData answers the display, sort and alignment
 * roles for each column.
 */
#include "client/windows/measuretablemodel.h"

#include "client/windows/measurecolumns.h"

namespace Axl::Client {

const ColumnSpec MeasureTableModel::kColumns[ColumnCount] = {
    {QT_TRANSLATE_NOOP("TableModel", "Время"), 18, Qt::AlignRight},
    {QT_TRANSLATE_NOOP("TableModel", "Вагон"), 18, Qt::AlignRight},
    {QT_TRANSLATE_NOOP("TableModel", "Участок"), 42, Qt::AlignLeft},
    {QT_TRANSLATE_NOOP("TableModel", "Пробег"), 18, Qt::AlignRight},
};

MeasureTableModel::MeasureTableModel(QObject *parent)
    : RecordTableModel(kColumns, ColumnCount, Removal::Keep, parent)
{
}

QVariant MeasureTableModel::recordData(const Wear::Measure &measure, int column, int role) const
{
    // Maps each column to the field it shows, so the order must follow the Column enum; column 2
    // (SectionColumn), for example, reads MeasureField::Section.
    static const MeasureField kFields[ColumnCount] = {MeasureField::Time, MeasureField::Carriage,
                                                      MeasureField::Section, MeasureField::Mileage};
    if (column < 0 || column >= ColumnCount)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        return measureFieldText(measure, kFields[column], QString::fromLatin1(kTimeFormat));
    // Sorting uses the field's own sort value, not the displayed text.
    case kSortRole:
        return measureFieldSortValue(measure, kFields[column]);
    case Qt::TextAlignmentRole:
        return alignmentOf(column);
    }
    return QVariant();
}

} // namespace Axl::Client
