/*
 * A ten-row parameter and value table for one CorrelCoef: eight coefficients, a validity flag and
 * a class id. fill rebuilds every row from the record, and the model owns the CoefficientItem
 * objects. valueText picks the text by the stored value's type, so the type put in each row
 * decides how it looks.
 */
#include "client/windows/ccoefficienttablemodel.h"

#include <QCoreApplication>

#include <cmath>

#include "client/windows/formatlocale.h"
#include "lib/wear/correlcoef.h"

namespace Axl::Client {

namespace {

const char *const kLabels[] = {
    QT_TRANSLATE_NOOP("CCoefficientTableModel", "Высота левых гребней"),
    QT_TRANSLATE_NOOP("CCoefficientTableModel", "Высота правых гребней"),
    QT_TRANSLATE_NOOP("CCoefficientTableModel", "Высота левых и зеркальных гребней"),
    QT_TRANSLATE_NOOP("CCoefficientTableModel", "Высота правых и зеркальных гребней"),
    QT_TRANSLATE_NOOP("CCoefficientTableModel", "Ширина левых ободов"),
    QT_TRANSLATE_NOOP("CCoefficientTableModel", "Ширина правых ободов"),
    QT_TRANSLATE_NOOP("CCoefficientTableModel", "Ширина левых и зеркальных ободов"),
    QT_TRANSLATE_NOOP("CCoefficientTableModel", "Ширина правых и зеркальных ободов"),
    QT_TRANSLATE_NOOP("CCoefficientTableModel", "признак валидности"),
    QT_TRANSLATE_NOOP("CCoefficientTableModel", "Класс измерения"),
};
// The row count follows kLabels. fill puts the eight coefficients in rows 0 to 7 and the flag and
// class in rows 8 and 9, so the labels must stay in that order.
constexpr int kRowCount = int(sizeof(kLabels) / sizeof(kLabels[0]));

const char kYes[] = QT_TRANSLATE_NOOP("CCoefficientTableModel", "Да");
const char kNo[] = QT_TRANSLATE_NOOP("CCoefficientTableModel", "Нет");

// The lookup uses the same context the labels and the yes/no texts were marked with.
QString translated(const char *text)
{
    return QCoreApplication::translate("CCoefficientTableModel", text);
}

} // namespace

const ColumnSpec CCoefficientTableModel::kColumns[ColumnCount] = {
    {QT_TRANSLATE_NOOP("TableModel", "Параметр"), 70, Qt::AlignLeft},
    {QT_TRANSLATE_NOOP("TableModel", "Значение"), 30, Qt::AlignRight},
};

CCoefficientTableModel::CCoefficientTableModel(QObject *parent)
    : RecordTableModel(kColumns, ColumnCount, Removal::Keep, parent)
{
    setList(&m_items);
}

CCoefficientTableModel::~CCoefficientTableModel()
{
    qDeleteAll(m_items);
}

void CCoefficientTableModel::clearItems()
{
    qDeleteAll(m_items);
    m_items.clear();
}

void CCoefficientTableModel::fill(const Wear::CorrelCoef *coef)
{
    QVariant values[kRowCount];
    if (coef) {
        const double coefficients[] = {coef->grLeft(), coef->grRight(), coef->grLeftMirr(), coef->grRightMirr(),
                                       coef->obLeft(), coef->obRight(), coef->obLeftMirr(), coef->obRightMirr()};
        // Coefficients are stored as doubles, so valueText formats them with three decimals; the
        // flag is stored as a bool and shows as yes or no.
        for (int row = 0; row < 8; ++row)
            values[row] = coefficients[row];
        values[8] = coef->isValid();
        values[9] = coef->clsId();
    } else {
        for (int row = 0; row < 8; ++row)
            values[row] = 0.0;
        values[8] = false;
        values[9] = 0;
    }
    // The list change starts before the old items are deleted, so the view does not read freed
    // rows.
    beginListChange();
    clearItems();
    for (int row = 0; row < kRowCount; ++row)
        m_items.append(new CoefficientItem{row, translated(kLabels[row]), values[row]});
    endListChange();
}

QString CCoefficientTableModel::valueText(const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
        return QString::number(value.toLongLong());
    case QMetaType::Bool:
        return translated(value.toBool() ? kYes : kNo);
    default: {
        const double number = value.toDouble();
        // NaN is checked first, so a coefficient the server left empty shows as an empty cell
        // instead of formatted text.
        return std::isnan(number) ? QString() : formatLocale().toString(number, 'f', 3);
    }
    }
}

QVariant CCoefficientTableModel::recordData(const CoefficientItem &item, int column, int role) const
{
    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case LabelColumn:
            return item.label;
        case ValueColumn:
            return valueText(item.value);
        }
        break;
    case Qt::TextAlignmentRole:
        return alignmentOf(column);
    }
    return QVariant();
}

} // namespace Axl::Client
