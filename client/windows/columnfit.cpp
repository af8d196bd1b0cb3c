/*
 * Sizes table columns as percent shares of a width: fitColumns does it once per call, and
 * ColumnFitTableView does it on every resize.
 */
#include "client/windows/columnfit.h"

#include <QResizeEvent>

#include "client/windows/tablemodelbase.h"

namespace Axl::Client {

void fitColumns(QTableView *view, int width)
{
    if (!view || !view->model())
        return;
    const QAbstractItemModel *model = view->model();
    const int columns = model->columnCount();
    for (int column = 0; column < columns; ++column) {
        const QVariant share = model->headerData(column, Qt::Horizontal, TableModelBase::kWidthShareRole);
        if (share.isValid())
            view->setColumnWidth(column, int(qint64(width) * share.toInt() / 100));
    }
}

ColumnFitTableView::ColumnFitTableView(QWidget *parent) : QTableView(parent)
{
}

void ColumnFitTableView::resizeEvent(QResizeEvent *event)
{
    QTableView::resizeEvent(event);
    // The base class handles the resize first. The columns then follow the new width from the
    // event, or the current width when there is no event.
    fitColumns(this, event ? event->size().width() : width());
}

} // namespace Axl::Client
