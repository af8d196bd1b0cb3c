#pragma once

#include <QColor>

class QAbstractItemModel;
class QItemSelectionModel;
class QModelIndex;
class QObject;
class QSortFilterProxyModel;
class QTableView;
class QWidget;

namespace Axl::Client {

// Alternating row colour of every table view of the client.
QColor alternateRowColor();

// Gives the widget its own bold font.
void setBoldFont(QWidget *widget);

// Common look of the client's table views: alternating rows, compact rows
// without a vertical header, selection colours kept when the view loses the
// focus (a lighter shade then).
void setupTableView(QTableView *view);

// Table set-up plus a sort/filter proxy (case-insensitive, all columns) over
// the source model and a selection model of its own; single whole-row
// selection; sorted by column 0 when sortable.
void attachSortFilterProxy(QTableView *view, QAbstractItemModel *source, QSortFilterProxyModel *&proxy,
                           QItemSelectionModel *&selection, bool sortable, QObject *parent);

// Table set-up plus a sorting proxy; the view keeps its own selection model.
void attachSortedProxy(QTableView *view, QAbstractItemModel *source, QSortFilterProxyModel *&proxy,
                       QObject *parent);

// Selects the row of a source index (mapped through the proxy) and makes it
// the current one.
void selectViewRow(QItemSelectionModel *selection, QSortFilterProxyModel *proxy, const QModelIndex &sourceIndex);

} // namespace Axl::Client
