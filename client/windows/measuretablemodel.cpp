#include "client/windows/measuretablemodel.h"

#include "client/windows/formatlocale.h"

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
    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case TimeColumn:
            return formatLocale().toString(measure.time(), QString::fromLatin1(kTimeFormat));
        case CarriageColumn:
            return measure.crgNum();
        case SectionColumn:
            return measure.name();
        case MileageColumn:
            return formatLocale().toString(measure.mileage());
        }
        break;
    case kSortRole:
        switch (column) {
        case TimeColumn:
            return measure.time();
        case CarriageColumn:
            return measure.crgNum();
        case SectionColumn:
            return measure.name();
        case MileageColumn:
            return measure.mileage();
        }
        break;
    case Qt::TextAlignmentRole:
        return alignmentOf(column);
    }
    return QVariant();
}

} // namespace Axl::Client
