/*
 * Implements a flat QAbstractTableModel whose columns come from a ColumnSpec array held by
 * pointer, so that array must outlive the model. Subclasses supply recordCount and may supply
 * keyAt. Rows are announced with insertRows or updateRow after the owner has changed its list.
 * Header text, width share and cell alignment are all read from the same array.
 */
#include "client/windows/tablemodelbase.h"

#include <QCoreApplication>

namespace Axl::Client {

TableModelBase::TableModelBase(const ColumnSpec *columns, int columnCount, QObject *parent)
    : QAbstractTableModel(parent), m_columns(columns), m_columnCount(columnCount)
{
}

int TableModelBase::rowCount(const QModelIndex &parent) const
{
    // A flat table: a valid parent never has children.
    return parent.isValid() ? 0 : recordCount();
}

int TableModelBase::columnCount(const QModelIndex &) const
{
    return m_columnCount;
}

QModelIndex TableModelBase::index(int row, int column, const QModelIndex &parent) const
{
    if (parent.isValid())
        return QModelIndex();
    // No range check happens here; isCell is the check for an existing cell.
    return createIndex(row, column);
}

QVariant TableModelBase::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return QVariant();
    const bool known = section >= 0 && section < m_columnCount;
    switch (role) {
    case Qt::DisplayRole:
        // Titles are translated in the "TableModel" context, the one the models' kColumns arrays
        // mark with QT_TRANSLATE_NOOP.
        return known ? QCoreApplication::translate("TableModel", m_columns[section].title) : QString();
    case kWidthShareRole:
        return known ? QVariant(m_columns[section].share) : QVariant();
    default:
        return QVariant();
    }
}

bool TableModelBase::insertRows(int row, int count, const QModelIndex &parent)
{
    if (parent.isValid() || count <= 0)
        return false;
    // This only notifies views. Example: row 5 with count 2 announces rows 5 and 6.
    beginInsertRows(QModelIndex(), row, row + count - 1);
    endInsertRows();
    return true;
}

void TableModelBase::updateRow(int row)
{
    // With no columns, index(row, -1) would be requested, so nothing is emitted.
    if (row < 0 || row >= recordCount() || m_columnCount == 0)
        return;
    emit dataChanged(index(row, 0), index(row, m_columnCount - 1));
}

QVariant TableModelBase::keyAt(int) const
{
    // Without an override no row has a key, so indexOfKey never finds a match.
    return QVariant();
}

QModelIndex TableModelBase::indexOfKey(const QVariant &key) const
{
    if (!key.isValid())
        return QModelIndex();
    const int rows = recordCount();
    // A linear search; when keys are duplicated, the first row wins.
    for (int row = 0; row < rows; ++row) {
        if (keyAt(row) == key)
            return index(row, 0);
    }
    return QModelIndex();
}

int TableModelBase::widthShare(int column) const
{
    return column >= 0 && column < m_columnCount ? m_columns[column].share : 0;
}

QVariant TableModelBase::alignmentOf(int column) const
{
    const Qt::Alignment horizontal =
        column >= 0 && column < m_columnCount ? m_columns[column].alignment : Qt::AlignLeft;
    // Example: a column aligned right yields AlignRight | AlignVCenter, returned as an int.
    return QVariant::fromValue(int(horizontal | Qt::AlignVCenter));
}

bool TableModelBase::isCell(const QModelIndex &index) const
{
    // Also rejects indexes that belong to another model.
    return index.isValid() && index.model() == this && !index.parent().isValid()
        && index.row() >= 0 && index.row() < recordCount()
        && index.column() >= 0 && index.column() < m_columnCount;
}

} // namespace Axl::Client
