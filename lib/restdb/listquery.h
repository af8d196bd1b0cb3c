#pragma once

#include "lib/restdb/restarguments.h"
#include "lib/restdb/restdatastruct.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <functional>
#include <utility>
#include <vector>

namespace Axl::RestDb {

// The column table of a record type: (column index, column name) pairs, the
// names being the field names of the route's data description.
using ListColumnTable = QList<QPair<int, QString>>;

// Orders two column values for the list engine: numbers numerically, dates
// and times in time order, texts without regard to letter case (texts equal
// but for case compare equal); a null value counts as an empty text, before
// any other. A strict weak ordering over any mix of values. Negative, 0 or
// positive.
int compareListValues(const QVariant &left, const QVariant &right);

// One in-memory filter on a column.
struct ListFilter
{
    int column = -1;
    QVariant value;
    QVariantList values;  // the items of the list types
    int type = FilterField::Eq;

    bool accepts(const QVariant &v) const;
};

// One in-memory order item on a column.
struct ListOrder
{
    enum Direction { Ascending = 1, Descending = 2 };
    int column = -1;
    int direction = Ascending;
};

// One column cursor: reads the column of the record the query stands on.
template <typename T>
class ListColumn
{
public:
    using ValueFunction = std::function<QVariant(const T *, int)>;

    ListColumn(int index, const QString &name, const ValueFunction *valueOf)
        : m_index(index), m_name(name), m_valueOf(valueOf) {}

    int index() const { return m_index; }
    QString name() const { return m_name; }
    const T *record() const { return m_record; }
    // The current record's value in this column; invalid without a record.
    QVariant value() const { return m_record ? (*m_valueOf)(m_record, m_index) : QVariant(); }

    void setRecord(const T *record) { m_record = record; }

private:
    int m_index;
    QString m_name;
    const ValueFunction *m_valueOf;
    const T *m_record = nullptr;
};

namespace ListQueryText {
QString noColumnForFilter(const QString &field);
QString noColumnForOrder(const QString &field);
QString noFilterValue(const QString &field);
QString badFilterValue(const QString &field, const QString &value, int dataType);
} // namespace ListQueryText

// Filters, orders and pages an in-memory list of records by the query
// parameters of a REST request (RestArguments), checking fields against the
// route's data description as the SQL clauses do. The record type supplies
// its column table and a function giving a record's value in a column.
//
// A query belongs to the one thread that builds it.
template <typename T>
class ListQuery
{
public:
    using ValueFunction = std::function<QVariant(const T *, int)>;

    ListQuery(const ListColumnTable &columnTable, ValueFunction valueOf)
        : m_columnTable(columnTable), m_valueOf(std::move(valueOf)) {}
    // A table from field name to column index.
    ListQuery(const QMap<QString, int> &columnIndexes, ValueFunction valueOf)
        : m_columnTable(tableOf(columnIndexes)), m_valueOf(std::move(valueOf)) {}
    ListQuery(const QHash<QString, int> &columnIndexes, ValueFunction valueOf)
        : m_columnTable(tableOf(columnIndexes)), m_valueOf(std::move(valueOf)) {}
    ~ListQuery()
    {
        if (m_ownsRows)
            qDeleteAll(m_allRows);
    }
    ListQuery(const ListQuery &) = delete;
    ListQuery &operator=(const ListQuery &) = delete;

    // Creates the column cursors from the column table.
    void buildColumns()
    {
        m_columns.clear();
        m_columns.reserve(size_t(m_columnTable.size()));
        for (const auto &entry : m_columnTable)
            m_columns.emplace_back(entry.first, entry.second, &m_valueOf);
        updateColumns();
    }

    // When set, the query deletes all its records when it is destroyed.
    void setOwnsRows(bool owns) { m_ownsRows = owns; }
    bool ownsRows() const { return m_ownsRows; }

    // Appends `rows` to all rows, the ones that pass the current filters to
    // the filtered rows, and moves to the first filtered row.
    void setRows(const QList<T *> &rows)
    {
        for (T *row : rows) {
            m_allRows.append(row);
            if (rowMatches(row)) {
                m_filteredRows.append(row);
                addToSums(row);
            }
        }
        first();
        if (m_pageSize < 1) {
            m_pageCount = -1;
            m_currentPage = -1;
        } else {
            m_pageCount = int((qint64(m_filteredRows.size()) + m_pageSize - 1) / m_pageSize);
            if (m_currentPage == -1 || m_currentPage >= m_pageCount)
                m_currentPage = 0;
        }
    }

    // Turns the request's filters, order items and paging into the query's
    // state and applies them. `fieldColumns` maps a request field name to a
    // column name (may be empty). False with `error` filled on a field the
    // description refuses or the record type has no column for, a filter
    // value that does not convert to the field's type, or a refused page.
    bool applyArguments(const RestArguments &arguments, const QMap<QString, QString> &fieldColumns,
                        const RestDataStruct &description, QString &error)
    {
        if (!arguments.checkPaging(error))
            return false;
        if (m_columns.empty())
            buildColumns();

        QVector<ListFilter> filters;
        const QList<FilterField> requestFilters = arguments.filterFields();
        for (const FilterField &request : requestFilters) {
            const QString name = columnNameOf(request.field(), fieldColumns);
            const RestDataItem *item = RestArguments::checkFilterField(name, description, error);
            if (!item)
                return false;
            const int column = columnIndexOf(name);
            if (column < 0) {
                error = ListQueryText::noColumnForFilter(name);
                return false;
            }
            ListFilter filter;
            filter.column = column;
            filter.type = request.type() >= FilterField::Eq && request.type() <= FilterField::InLike
                              ? request.type()
                              : int(FilterField::Eq);
            if (filter.type != FilterField::IsNull && filter.type != FilterField::NotNull
                && !convertValue(request, item->dataType(), filter, error))
                return false;
            filters.append(filter);
        }

        QVector<ListOrder> orders;
        const QList<OrderField> requestOrders = arguments.orderFields();
        for (const OrderField &request : requestOrders) {
            const QString name = columnNameOf(request.field(), fieldColumns);
            if (!RestArguments::checkOrderField(name, description, error))
                return false;
            const int column = columnIndexOf(name);
            if (column < 0) {
                error = ListQueryText::noColumnForOrder(name);
                return false;
            }
            ListOrder order;
            order.column = column;
            order.direction = request.descending() ? ListOrder::Descending : ListOrder::Ascending;
            orders.append(order);
        }

        if (!filters.isEmpty()) {
            m_filters += filters;
            applyFilters();
        }
        if (!orders.isEmpty()) {
            m_orders += orders;
            sortRows();
            first();
        }

        // Paging: a page beyond the last one is empty.
        m_pageSize = arguments.perPage() >= 1 ? arguments.perPage() : m_allRows.size();
        m_pageCount = m_pageSize < 1
                          ? -1
                          : int((qint64(m_filteredRows.size()) + m_pageSize - 1) / m_pageSize);
        if (m_currentPage == -1 || m_currentPage >= m_pageCount)
            m_currentPage = 0;
        const int pageIndex = arguments.pageIndex();
        const qint64 start = qint64(pageIndex) * qMax(m_pageSize, 0);
        m_currentPage = pageIndex;
        m_currentRowIndex = start < 0 || start >= m_filteredRows.size() ? m_filteredRows.size() : int(start);
        updateColumns();
        return true;
    }

    // Rebuilds the filtered rows (and the sums) from all rows.
    void applyFilters()
    {
        m_filteredRows.clear();
        for (auto it = m_sums.begin(); it != m_sums.end(); ++it)
            it.value() = 0.0;
        for (T *row : qAsConst(m_allRows)) {
            if (rowMatches(row)) {
                m_filteredRows.append(row);
                addToSums(row);
            }
        }
        first();
    }

    // Orders the filtered rows by the order items (not stable).
    void sortRows()
    {
        if (m_orders.isEmpty() || m_filteredRows.isEmpty())
            return;
        // The sort keys are read once per row.
        const int keyCount = m_orders.size();
        std::vector<QVariant> keys(size_t(m_filteredRows.size()) * size_t(keyCount));
        std::vector<int> order(size_t(m_filteredRows.size()));
        for (int row = 0; row < m_filteredRows.size(); ++row) {
            order[size_t(row)] = row;
            for (int k = 0; k < keyCount; ++k)
                keys[size_t(row) * size_t(keyCount) + size_t(k)] =
                    m_valueOf(m_filteredRows.at(row), m_orders.at(k).column);
        }
        auto less = [&](int a, int b) {
            for (int k = 0; k < keyCount; ++k) {
                const int c = compareListValues(keys[size_t(a) * size_t(keyCount) + size_t(k)],
                                                keys[size_t(b) * size_t(keyCount) + size_t(k)]);
                if (c != 0)
                    return m_orders.at(k).direction == ListOrder::Descending ? c > 0 : c < 0;
            }
            return false;
        };
        quickSort(order, less);
        QList<T *> sorted;
        sorted.reserve(m_filteredRows.size());
        for (int index : order)
            sorted.append(m_filteredRows.at(index));
        m_filteredRows = sorted;
    }

    // Whether `row` passes every filter.
    bool rowMatches(const T *row) const
    {
        for (const ListFilter &filter : m_filters) {
            if (!filter.accepts(m_valueOf(row, filter.column)))
                return false;
        }
        return true;
    }

    // Cursor over the filtered rows.
    void first()
    {
        m_currentRowIndex = 0;
        updateColumns();
    }
    bool next()
    {
        if (m_currentRowIndex < m_filteredRows.size())
            ++m_currentRowIndex;
        updateColumns();
        return m_currentRow != nullptr;
    }
    T *currentRow() const { return m_currentRow; }
    int currentRowIndex() const { return m_currentRowIndex; }
    int currentPage() const { return m_currentPage; }
    int pageSize() const { return m_pageSize; }
    int pageCount() const { return m_pageCount; }
    // One past the last row of the current page.
    int pageEndIndex() const
    {
        if (m_pageSize < 1 || m_currentPage < 0)
            return m_filteredRows.size();
        const qint64 end = (qint64(m_currentPage) + 1) * m_pageSize;
        return int(qMin<qint64>(end, m_filteredRows.size()));
    }
    // The rows from the current position to the end of the page.
    QList<T *> pageRows() const
    {
        const int end = pageEndIndex();
        return m_currentRowIndex >= end ? QList<T *>() : m_filteredRows.mid(m_currentRowIndex, end - m_currentRowIndex);
    }
    const QList<T *> &filteredRows() const { return m_filteredRows; }
    int rowCount() const { return m_filteredRows.size(); }
    const QList<T *> &allRows() const { return m_allRows; }

    const std::vector<ListColumn<T>> &columns() const { return m_columns; }
    const ListColumn<T> *column(const QString &name) const
    {
        for (const ListColumn<T> &column : m_columns) {
            if (column.name() == name)
                return &column;
        }
        return nullptr;
    }
    // The current record's value in the named column; invalid when none.
    QVariant value(const QString &columnName) const
    {
        const ListColumn<T> *c = column(columnName);
        return c ? c->value() : QVariant();
    }

    // Columns whose sums over the filtered rows are kept.
    void setSumColumns(const QStringList &names)
    {
        m_sums.clear();
        for (const QString &name : names)
            m_sums.insert(name, 0.0);
    }
    QHash<QString, double> sums() const { return m_sums; }

    QVector<ListFilter> filters() const { return m_filters; }
    QVector<ListOrder> orderItems() const { return m_orders; }

private:
    template <typename Map>
    static ListColumnTable tableOf(const Map &indexes)
    {
        ListColumnTable table;
        for (auto it = indexes.cbegin(); it != indexes.cend(); ++it)
            table.append({it.value(), it.key()});
        return table;
    }

    static QString columnNameOf(const QString &field, const QMap<QString, QString> &fieldColumns)
    {
        const QString mapped = fieldColumns.value(field);
        return mapped.isEmpty() ? field : mapped;
    }

    int columnIndexOf(const QString &name) const
    {
        for (const ListColumn<T> &column : m_columns) {
            if (column.name() == name)
                return column.index();
        }
        return -1;
    }

    static bool convertValue(const FilterField &request, int dataType, ListFilter &filter, QString &error)
    {
        bool ok = true;
        if (FilterField::isListType(filter.type))
            filter.values = request.parseValueList(dataType, &ok);
        else
            filter.value = request.parseValue(dataType, &ok);
        if (ok)
            return true;
        if (!request.value().isValid())
            error = ListQueryText::noFilterValue(request.field());
        else
            error = ListQueryText::badFilterValue(request.field(), QString::fromUtf8(request.value().toByteArray()),
                                                  dataType);
        return false;
    }

    void addToSums(const T *row)
    {
        if (m_sums.isEmpty())
            return;
        for (const ListColumn<T> &column : m_columns) {
            auto it = m_sums.find(column.name());
            if (it != m_sums.end())
                it.value() += m_valueOf(row, column.index()).toDouble();
        }
    }

    void updateColumns()
    {
        m_currentRow = m_currentRowIndex >= 0 && m_currentRowIndex < m_filteredRows.size()
                           ? m_filteredRows.at(m_currentRowIndex)
                           : nullptr;
        for (ListColumn<T> &column : m_columns)
            column.setRecord(m_currentRow);
    }

    // In-place quicksort whose pending ranges wait on an explicit stack; the
    // larger part waits, so the stack stays logarithmic.
    template <typename Less>
    static void quickSort(std::vector<int> &items, Less less)
    {
        std::vector<std::pair<int, int>> stack;
        stack.emplace_back(0, int(items.size()) - 1);
        while (!stack.empty()) {
            int lo = stack.back().first;
            int hi = stack.back().second;
            stack.pop_back();
            while (lo < hi) {
                const int pivot = items[size_t(lo + (hi - lo) / 2)];
                int i = lo;
                int j = hi;
                while (i <= j) {
                    while (less(items[size_t(i)], pivot))
                        ++i;
                    while (less(pivot, items[size_t(j)]))
                        --j;
                    if (i <= j) {
                        std::swap(items[size_t(i)], items[size_t(j)]);
                        ++i;
                        --j;
                    }
                }
                if (j - lo > hi - i) {
                    if (lo < j)
                        stack.emplace_back(lo, j);
                    lo = i;
                } else {
                    if (i < hi)
                        stack.emplace_back(i, hi);
                    hi = j;
                }
            }
        }
    }

    ListColumnTable m_columnTable;
    ValueFunction m_valueOf;
    std::vector<ListColumn<T>> m_columns;
    QVector<ListFilter> m_filters;
    QList<T *> m_allRows;
    QList<T *> m_filteredRows;
    T *m_currentRow = nullptr;
    QVector<ListOrder> m_orders;
    QHash<QString, double> m_sums;
    bool m_ownsRows = false;
    int m_currentRowIndex = 0;
    int m_pageSize = -1;
    int m_pageCount = -1;
    int m_currentPage = -1;
};

} // namespace Axl::RestDb
