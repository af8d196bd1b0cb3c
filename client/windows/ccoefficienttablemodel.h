#pragma once

#include "client/windows/recordtablemodel.h"

namespace Axl::Wear {
class CorrelCoef;
}

namespace Axl::Client {

// One row of the coefficient table; the value's type decides its text.
struct CoefficientItem
{
    int row;
    QString label;
    QVariant value;
};

// The correlation coefficients of a measurement with its predecessor, the
// record's validity and its class. The model owns its rows and rebuilds
// them on every fill.
class CCoefficientTableModel : public RecordTableModel<CoefficientItem>
{
    Q_OBJECT

public:
    enum Column { LabelColumn, ValueColumn, ColumnCount };
    static const ColumnSpec kColumns[ColumnCount];

    explicit CCoefficientTableModel(QObject *parent = nullptr);
    ~CCoefficientTableModel() override;

    // Rows of the record; without one, eight coefficients 0, not valid and
    // class 0. A coefficient the server left empty (NaN) shows empty.
    void fill(const Wear::CorrelCoef *coef);

    // Text of a value: integer in decimal, boolean "Да"/"Нет", a number
    // with three decimals, empty for NaN.
    static QString valueText(const QVariant &value);

protected:
    QVariant recordData(const CoefficientItem &item, int column, int role) const override;

private:
    void clearItems();

    QList<CoefficientItem *> m_items;
};

} // namespace Axl::Client
