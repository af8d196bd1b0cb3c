/*
 * Presents ErrMeasure records as Time, Section, Mileage and Restored columns. The first three come
 * through the shared measure-field helpers, and the last is a check mark. A row is found again by
 * its measurement time.
 */
#include "client/windows/restoremsrtablemodel.h"

#include "client/windows/measurecolumns.h"

namespace Axl::Client {

const ColumnSpec RestoreMsrTableModel::kColumns[ColumnCount] = {
    {QT_TRANSLATE_NOOP("TableModel", "Время"), 33, Qt::AlignLeft},
    {QT_TRANSLATE_NOOP("TableModel", "Участок"), 40, Qt::AlignLeft},
    {QT_TRANSLATE_NOOP("TableModel", "Пробег"), 15, Qt::AlignRight},
    {QT_TRANSLATE_NOOP("TableModel", "Восстановлено"), 10, Qt::AlignLeft},
};

RestoreMsrTableModel::RestoreMsrTableModel(QObject *parent)
    : RecordTableModel(kColumns, ColumnCount, Removal::Keep, parent)
{
}

QModelIndex RestoreMsrTableModel::indexOfTime(const QDateTime &time) const
{
    return indexOfKey(QVariant(time));
}

QVariant RestoreMsrTableModel::recordData(const Wear::ErrMeasure &errMeasure, int column, int role) const
{
    // Indexed by Column; the Restored column has no measure field and takes its content from
    // isRestored instead.
    static const MeasureField kFields[ColumnCount] = {MeasureField::Time, MeasureField::Section,
                                                      MeasureField::Mileage, MeasureField::None};
    if (column < 0 || column >= ColumnCount)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        return measureFieldText(errMeasure, kFields[column]);
    // Restored sorts by the bool, so in ascending order unrestored rows (false) come before
    // restored ones.
    case kSortRole:
        return column == RestoredColumn ? QVariant(errMeasure.isRestored())
                                        : measureFieldSortValue(errMeasure, kFields[column]);
    case Qt::CheckStateRole:
        // Only the Restored column carries a check state; other columns fall through to an invalid
        // QVariant.
        if (column == RestoredColumn)
            return errMeasure.isRestored() ? Qt::Checked : Qt::Unchecked;
        break;
    case Qt::TextAlignmentRole:
        return alignmentOf(column);
    }
    return QVariant();
}

QVariant RestoreMsrTableModel::keyOf(const Wear::ErrMeasure &errMeasure) const
{
    // indexOfTime wraps its argument the same way, so keys compare as QDateTime values.
    return QVariant(errMeasure.time());
}

} // namespace Axl::Client
