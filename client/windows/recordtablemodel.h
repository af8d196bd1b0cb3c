#pragma once

#include <QList>

#include "client/windows/tablemodelbase.h"

namespace Axl::Client {

// A table model over a list of record pointers that belongs to a window or
// dialog. Setting the list, and every wholesale change of it, happens
// inside a model reset (resetList, or beginListChange/endListChange around
// the change). removeRows takes the records out of the list and, for the
// models made with Removal::Delete, deletes them.
template <typename Record>
class RecordTableModel : public TableModelBase
{
public:
    using List = QList<Record *>;
    enum class Removal { Keep, Delete };

    void setList(List *list)
    {
        beginResetModel();
        m_list = list;
        endResetModel();
    }
    List *list() const { return m_list; }

    // A reset around a change the owner makes to the list it has set.
    void beginListChange() { beginResetModel(); }
    void endListChange() { endResetModel(); }
    void resetList()
    {
        beginResetModel();
        endResetModel();
    }

    Record *recordAt(int row) const
    {
        return m_list && row >= 0 && row < m_list->size() ? m_list->at(row) : nullptr;
    }
    Record *recordAt(const QModelIndex &index) const
    {
        return isCell(index) ? recordAt(index.row()) : nullptr;
    }
    int rowOf(const Record *record) const { return m_list && record ? m_list->indexOf(const_cast<Record *>(record)) : -1; }

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override
    {
        const Record *record = recordAt(index);
        return record ? recordData(*record, index.column(), role) : QVariant();
    }

    bool removeRows(int row, int count, const QModelIndex &parent = QModelIndex()) override
    {
        if (parent.isValid() || !m_list || count <= 0 || row < 0 || row + count > m_list->size())
            return false;
        beginRemoveRows(QModelIndex(), row, row + count - 1);
        for (int i = 0; i < count; ++i) {
            Record *record = m_list->takeAt(row);
            if (m_removal == Removal::Delete)
                delete record;
        }
        endRemoveRows();
        return true;
    }

    QVariant keyAt(int row) const override
    {
        const Record *record = recordAt(row);
        return record ? keyOf(*record) : QVariant();
    }

protected:
    RecordTableModel(const ColumnSpec *columns, int columnCount, Removal removal, QObject *parent)
        : TableModelBase(columns, columnCount, parent), m_removal(removal)
    {
    }

    int recordCount() const override { return m_list ? m_list->size() : 0; }

    // The value of one cell of an existing record for a role: a switch over
    // the role, and within it over the model's column enum.
    virtual QVariant recordData(const Record &record, int column, int role) const = 0;
    // The re-selection key of a record; none by default.
    virtual QVariant keyOf(const Record &) const { return QVariant(); }

private:
    List *m_list = nullptr;
    Removal m_removal;
};

} // namespace Axl::Client
