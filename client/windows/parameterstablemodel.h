#pragma once

#include "client/windows/recordtablemodel.h"

namespace Axl::Wear {
class MeasureData;
}

namespace Axl::Client {

// One row of a parameters table.
struct ParameterItem
{
    int row;
    QString label;
    double value;
};

// Eight wear values of one measurement, flange or rim, as label and value
// (one decimal). The model owns its rows and rebuilds them on every fill.
class ParametersTableModel : public RecordTableModel<ParameterItem>
{
    Q_OBJECT

public:
    enum Column { LabelColumn, ValueColumn, ColumnCount };
    static const ColumnSpec kColumns[ColumnCount];
    enum class Kind { Flange, Rim };

    explicit ParametersTableModel(Kind kind, QObject *parent = nullptr);
    ~ParametersTableModel() override;

    Kind kind() const { return m_kind; }
    // Rows of the measurement's eight values of the model's kind.
    void fill(const Wear::MeasureData &measure);

protected:
    QVariant recordData(const ParameterItem &item, int column, int role) const override;

private:
    void clearItems();

    Kind m_kind;
    QList<ParameterItem *> m_items;
};

} // namespace Axl::Client
