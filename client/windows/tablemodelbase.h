#pragma once

#include <QAbstractTableModel>
#include <QVariant>

namespace Axl::Client {

// One column of a client table: its header text (translated in the
// "TableModel" context), its share of the view's width in percent and the
// horizontal alignment of its cells. Each model keeps an array of these
// beside its column enum, so a new column is one line.
struct ColumnSpec
{
    const char *title;
    int share;
    Qt::Alignment alignment;
};

// Common behaviour of the client's table models: the header from the column
// table, rows announced by the owner of the record list, re-selection by a
// record key. Cells are vertically centred.
class TableModelBase : public QAbstractTableModel
{
    Q_OBJECT

public:
    // What a sorting proxy orders by: the typed value of a cell (date-time,
    // integer), while the display role carries the formatted text.
    static constexpr int kSortRole = Qt::UserRole;
    // Header role: the column's share of the view's width in percent.
    static constexpr int kWidthShareRole = Qt::UserRole + 1;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Announces rows the owner has already appended to its list.
    bool insertRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;
    // Reports a change of every column of a row.
    void updateRow(int row);

    // The key that identifies the record of a row across a reload (invalid
    // when the model has none or the row does not exist), and the index
    // (column 0) of the first row with that key, invalid when there is none.
    virtual QVariant keyAt(int row) const;
    QModelIndex indexOfKey(const QVariant &key) const;

    int widthShare(int column) const;

protected:
    TableModelBase(const ColumnSpec *columns, int columnCount, QObject *parent);

    // Number of records, 0 while no list is set.
    virtual int recordCount() const = 0;
    // The alignment role of a column: its alignment, vertically centred.
    QVariant alignmentOf(int column) const;
    // True for an index of an existing row and column.
    bool isCell(const QModelIndex &index) const;

private:
    const ColumnSpec *m_columns;
    int m_columnCount;
};

} // namespace Axl::Client
