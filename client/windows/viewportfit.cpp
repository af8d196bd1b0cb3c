/*
 * Keeps a table view's columns fitted to its viewport's width: they are fitted once at install and
 * again on each resize of the viewport.
 */
#include "client/windows/viewportfit.h"

#include <QEvent>
#include <QTableView>

#include "client/windows/columnfit.h"

namespace Axl::Client {

namespace {

class ViewportFitter : public QObject
{
public:
    // Parented to the viewport, so the filter is deleted with it.
    ViewportFitter(QTableView *view, QWidget *viewport) : QObject(viewport), m_view(view), m_viewport(viewport) {}

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Resize && watched == m_viewport)
            fitColumns(m_view, m_viewport->width());
        // Returns false so the resize still reaches the viewport.
        return false;
    }

private:
    QTableView *m_view;
    QWidget *m_viewport;
};

} // namespace

void fitColumnsToViewport(QTableView *view)
{
    if (!view)
        return;
    view->viewport()->installEventFilter(new ViewportFitter(view, view->viewport()));
    fitColumns(view, view->viewport()->width());
}

} // namespace Axl::Client
