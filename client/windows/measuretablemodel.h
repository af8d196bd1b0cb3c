#pragma once

#include "client/windows/recordtablemodel.h"
#include "lib/wear/measure.h"

namespace Axl::Client {

// The measurements of a load session in the editor: time, carriage, line
// section and mileage. The editor owns the measurements.
class MeasureTableModel : public RecordTableModel<Wear::Measure>
{
    Q_OBJECT

public:
    enum Column { TimeColumn, CarriageColumn, SectionColumn, MileageColumn, ColumnCount };
    static const ColumnSpec kColumns[ColumnCount];
    static constexpr char kTimeFormat[] = "dd.MM.yyyy hh:mm";

    explicit MeasureTableModel(QObject *parent = nullptr);

protected:
    QVariant recordData(const Wear::Measure &measure, int column, int role) const override;
};

} // namespace Axl::Client
