#pragma once

#include <QIcon>

#include "client/windows/recordtablemodel.h"
#include "lib/wear/measure.h"

namespace Axl::Client {

// The measurements of one carriage with their state (stt_id) as an icon and
// a tool tip. The window owns the measurements; the key of a row is its
// measurement time.
class CrgMeasureTableModel : public RecordTableModel<Wear::Measure>
{
    Q_OBJECT

public:
    enum Column { TimeColumn, SectionColumn, MileageColumn, StateColumn, ColumnCount };
    static const ColumnSpec kColumns[ColumnCount];

    explicit CrgMeasureTableModel(QObject *parent = nullptr);

    // Column 0 of the first measurement taken exactly at `time`.
    QModelIndex indexOfTime(const QDateTime &time) const;

    // Resource name and tool tip of a state; empty for an unknown state.
    static QString stateIconName(int sttId);
    static QString stateToolTip(int sttId);

protected:
    QVariant recordData(const Wear::Measure &measure, int column, int role) const override;
    QVariant keyOf(const Wear::Measure &measure) const override;

private:
    QIcon stateIcon(int sttId) const;

    QList<QIcon> m_stateIcons;
};

} // namespace Axl::Client
