/*
 * Turns one measurement into eight labelled wear values of one kind, flange or rim. The model
 * shows its own item list, set on construction, deletes the items on destruction and rebuilds them
 * inside a model reset on every fill.
 */
#include "client/windows/parameterstablemodel.h"

#include "client/windows/formatlocale.h"
#include "lib/wear/measuredata.h"

namespace Axl::Client {

const ColumnSpec ParametersTableModel::kColumns[ColumnCount] = {
    {QT_TRANSLATE_NOOP("TableModel", "Параметр"), 70, Qt::AlignLeft},
    {QT_TRANSLATE_NOOP("TableModel", "Значение"), 30, Qt::AlignRight},
};

ParametersTableModel::ParametersTableModel(Kind kind, QObject *parent)
    : RecordTableModel(kColumns, ColumnCount, Removal::Keep, parent), m_kind(kind)
{
    setList(&m_items);
}

ParametersTableModel::~ParametersTableModel()
{
    qDeleteAll(m_items);
}

void ParametersTableModel::clearItems()
{
    // Deletes the items and then empties the list, so it never holds freed pointers.
    qDeleteAll(m_items);
    m_items.clear();
}

void ParametersTableModel::fill(const Wear::MeasureData &measure)
{
    // Values in record order: the flange values first, then the rim values;
    // each kind left and right wheel of axles 1 to 4.
    const int first = m_kind == Kind::Flange ? 0 : 8;
    const QString prefix = QLatin1String(m_kind == Kind::Flange ? "TG" : "TO");
    // The old rows are deleted inside the reset, so no view reads them afterwards.
    beginListChange();
    clearItems();
    // Example: for the rim, row 5 reads value index 8 + 5 = 13 and is labelled TOR-3, because an
    // odd row is the right wheel and 5 / 2 + 1 gives axle 3.
    for (int row = 0; row < 8; ++row) {
        const QString label = QStringLiteral("%1%2-%3")
                                  .arg(prefix, QLatin1String(row % 2 == 0 ? "L" : "R"))
                                  .arg(row / 2 + 1);
        m_items.append(new ParameterItem{row, label, measure.value(first + row)});
    }
    endListChange();
}

QVariant ParametersTableModel::recordData(const ParameterItem &item, int column, int role) const
{
    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case LabelColumn:
            return item.label;
        case ValueColumn:
            return formatLocale().toString(item.value, 'f', 1);
        }
        // An unknown column, or a role other than display and alignment, yields an empty value.
        break;
    case Qt::TextAlignmentRole:
        return alignmentOf(column);
    }
    return QVariant();
}

} // namespace Axl::Client
