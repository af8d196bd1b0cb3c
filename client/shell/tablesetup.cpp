/*
 * Gives the client's table views a shared look and connects them to a sort/filter proxy over a
 * source model. Both attach functions go through makeProxy, which applies setupTableView, creates
 * the proxy with `parent` as its parent and makes it the view's model. attachSortFilterProxy then
 * swaps in a selection model of its own and hands it back to the caller. selectViewRow later uses
 * that proxy and selection model to select a row given by a source index.
 */
#include "client/shell/tablesetup.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QSortFilterProxyModel>
#include <QTableView>

namespace Axl::Client {

QColor alternateRowColor()
{
    return QColor(222, 222, 222);
}

void setBoldFont(QWidget *widget)
{
    QFont font = widget->font();
    // 75 is the bold weight on the Qt 5 font weight scale.
    font.setWeight(75);
    widget->setFont(font);
}

void setupTableView(QTableView *view)
{
    view->setAlternatingRowColors(true);

    QHeaderView *header = view->horizontalHeader();
    header->setStretchLastSection(false);
    header->setDefaultAlignment(Qt::AlignLeft);
    header->setHighlightSections(false);

    QHeaderView *rows = view->verticalHeader();
    rows->hide();
    // Rows are as short as the header allows: its minimum section size becomes the height of every
    // row.
    rows->setDefaultSectionSize(rows->minimumSectionSize());

    view->setTabKeyNavigation(false);
    view->setCornerButtonEnabled(false);
    view->setWordWrap(true);

    // The active highlight colour is read once, when the view is set up; the inactive rule uses it
    // 1.5 times lighter (lighter(150)), so the selection stays visible after the view loses the
    // focus.
    const QColor highlight = view->palette().color(QPalette::Active, QPalette::Highlight);
    view->setStyleSheet(
        QStringLiteral("QTableView::item:selected:active{background-color: %1;} ").arg(highlight.name())
        + QStringLiteral("QTableView::item:selected:!active{background-color: %1;} ")
              .arg(highlight.lighter(150).name())
        + QStringLiteral("QTableView {alternate-background-color: %1;};").arg(alternateRowColor().name()));
}

namespace {

QSortFilterProxyModel *makeProxy(QTableView *view, QAbstractItemModel *source, QObject *parent)
{
    setupTableView(view);
    auto *proxy = new QSortFilterProxyModel(parent);
    proxy->setDynamicSortFilter(true);
    proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
    // Key column -1 makes the filter test every column of a row.
    proxy->setFilterKeyColumn(-1);
    proxy->setSourceModel(source);
    view->setModel(proxy);
    return proxy;
}

void setRowSelection(QTableView *view)
{
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
}

} // namespace

void attachSortFilterProxy(QTableView *view, QAbstractItemModel *source, QSortFilterProxyModel *&proxy,
                           QItemSelectionModel *&selection, bool sortable, QObject *parent)
{
    proxy = makeProxy(view, source, parent);
    if (sortable) {
        view->setSortingEnabled(true);
        // Sortable tables start sorted ascending on column 0; other tables keep the source order.
        view->sortByColumn(0, Qt::AscendingOrder);
    } else {
        view->setSortingEnabled(false);
    }
    setRowSelection(view);

    // setModel gave the view a selection model over the proxy; it is replaced so that `selection`
    // has `parent` as its parent and can be returned to the caller.
    QItemSelectionModel *old = view->selectionModel();
    selection = new QItemSelectionModel(proxy, parent);
    view->setSelectionModel(selection);
    // The selection model that setModel made belongs to nobody else.
    if (old && old != selection && old->parent() == view)
        old->deleteLater();
}

void attachSortedProxy(QTableView *view, QAbstractItemModel *source, QSortFilterProxyModel *&proxy,
                       QObject *parent)
{
    proxy = makeProxy(view, source, parent);
    view->setSortingEnabled(true);
    view->sortByColumn(0, Qt::AscendingOrder);
    setRowSelection(view);
}

void selectViewRow(QItemSelectionModel *selection, QSortFilterProxyModel *proxy, const QModelIndex &sourceIndex)
{
    if (!selection || !proxy)
        return;
    // A source index that is invalid or filtered out maps to an invalid proxy index, which selects
    // nothing.
    const QModelIndex index = proxy->mapFromSource(sourceIndex);
    selection->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // ClearAndSelect drops any other selected row, so the single-row selection holds even after
    // the Select above.
    selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

} // namespace Axl::Client
