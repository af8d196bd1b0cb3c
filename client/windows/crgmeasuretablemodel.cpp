/*
 * Turns measurements into table cells: time, section and mileage come from the shared measure
 * field helpers, and the state column shows an icon and a tool tip taken from kStates by the
 * measurement's sttId. The constructor builds the icons once, in the same order as kStates, so an
 * icon's list position is its state id. Each row's key is its measurement time, which is also what
 * indexOfTime looks up. Any sttId outside the table gets no icon, no tool tip and an empty
 * resource name.
 */
#include "client/windows/crgmeasuretablemodel.h"

#include <QCoreApplication>

#include "client/windows/measurecolumns.h"

namespace Axl::Client {

namespace {

struct StateSpec
{
    const char *icon;
    const char *toolTip;
};

// Measurement states 0 to 5, as the correlation run sets them.
const StateSpec kStates[] = {
    {":state_undef", QT_TRANSLATE_NOOP("CrgMeasureTableModel", "Не определен")},
    {":state_not_identified", QT_TRANSLATE_NOOP("CrgMeasureTableModel", "Не идентифицировано")},
    {":state_start_series", QT_TRANSLATE_NOOP("CrgMeasureTableModel", "Начало серии")},
    {":state_direct_mov", QT_TRANSLATE_NOOP("CrgMeasureTableModel", "Прямое движение")},
    {":state_reverse_mov", QT_TRANSLATE_NOOP("CrgMeasureTableModel", "Обратное движение")},
    {":state_enjection", QT_TRANSLATE_NOOP("CrgMeasureTableModel", "Выброс")},
};
// Derived from the array, so adding a state to kStates also widens the range that isKnownState
// accepts.
constexpr int kStateCount = int(sizeof(kStates) / sizeof(kStates[0]));

bool isKnownState(int sttId)
{
    // Every lookup by sttId checks this first; for example, -1 or 6 gives an empty result instead
    // of reading past kStates.
    return sttId >= 0 && sttId < kStateCount;
}

} // namespace

const ColumnSpec CrgMeasureTableModel::kColumns[ColumnCount] = {
    {QT_TRANSLATE_NOOP("TableModel", "Время"), 33, Qt::AlignLeft},
    {QT_TRANSLATE_NOOP("TableModel", "Участок"), 40, Qt::AlignLeft},
    {QT_TRANSLATE_NOOP("TableModel", "Пробег"), 15, Qt::AlignRight},
    {QT_TRANSLATE_NOOP("TableModel", "Состояние"), 10, Qt::AlignLeft},
};

CrgMeasureTableModel::CrgMeasureTableModel(QObject *parent)
    : RecordTableModel(kColumns, ColumnCount, Removal::Keep, parent)
{
    // The appends follow kStates order, which keeps m_stateIcons.at(sttId) in step with
    // kStates[sttId].
    for (const StateSpec &state : kStates)
        m_stateIcons.append(QIcon(QString::fromLatin1(state.icon)));
}

QModelIndex CrgMeasureTableModel::indexOfTime(const QDateTime &time) const
{
    return indexOfKey(QVariant(time));
}

QString CrgMeasureTableModel::stateIconName(int sttId)
{
    return isKnownState(sttId) ? QString::fromLatin1(kStates[sttId].icon) : QString();
}

QString CrgMeasureTableModel::stateToolTip(int sttId)
{
    // The context string must be the same one given to QT_TRANSLATE_NOOP above, or the lookup
    // finds no translation and returns the source text.
    return isKnownState(sttId) ? QCoreApplication::translate("CrgMeasureTableModel", kStates[sttId].toolTip)
                               : QString();
}

QIcon CrgMeasureTableModel::stateIcon(int sttId) const
{
    return isKnownState(sttId) ? m_stateIcons.at(sttId) : QIcon();
}

QVariant CrgMeasureTableModel::recordData(const Wear::Measure &measure, int column, int role) const
{
    // Maps each column to its measure field; the state column uses MeasureField::None because the
    // cases below handle it separately.
    static const MeasureField kFields[ColumnCount] = {MeasureField::Time, MeasureField::Section,
                                                      MeasureField::Mileage, MeasureField::None};
    // Checked before kFields is indexed, so a stray column cannot read past the four entries.
    if (column < 0 || column >= ColumnCount)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        return measureFieldText(measure, kFields[column]);
    case kSortRole:
        // The state column sorts by its numeric id; the other columns sort by the field's typed
        // sort value rather than by its display text.
        return column == StateColumn ? QVariant(measure.sttId()) : measureFieldSortValue(measure, kFields[column]);
    case Qt::DecorationRole:
        if (column == StateColumn && isKnownState(measure.sttId()))
            return stateIcon(measure.sttId());
        // A non-state column, or an unknown state, falls through to the empty QVariant at the end.
        break;
    case Qt::ToolTipRole:
        if (column == StateColumn && isKnownState(measure.sttId()))
            return stateToolTip(measure.sttId());
        break;
    case Qt::TextAlignmentRole:
        return alignmentOf(column);
    }
    return QVariant();
}

QVariant CrgMeasureTableModel::keyOf(const Wear::Measure &measure) const
{
    // indexOfTime wraps its time in a QVariant in the same way, so the two keys compare equal for
    // the same instant.
    return QVariant(measure.time());
}

} // namespace Axl::Client
