/*
 * Gives list windows their common scaffolding. setupTable must run first, because the proxy and
 * selection model it stores are what filtering, row mapping and key selection use; until then the
 * lookups give -1 or an invalid key. Rows are mapped from proxy to source rows, and records are
 * found by key through the model. refreshKeepingKey ties these together: it takes this window's
 * server call guard, remembers the current key, runs the reload, and then either re-selects that
 * key or shows the error.
 */
#include "client/windows/listwindowbase.h"

#include <QAction>
#include <QIcon>
#include <QItemSelectionModel>
#include <QPointer>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>

#include "client/shell/filterpanel.h"
#include "client/shell/messages.h"
#include "client/shell/servercallguard.h"
#include "client/shell/tablesetup.h"
#include "client/windows/tablemodelbase.h"

namespace Axl::Client {

ListWindowBase::ListWindowBase(int tag, QWidget *parent) : ChildBaseWindow(tag, parent)
{
}

void ListWindowBase::setupTable(QTableView *view, TableModelBase *model, bool sortable)
{
    m_view = view;
    m_model = model;
    // The next line dereferences m_proxy, so this call is what must set it, together with
    // m_selection.
    attachSortFilterProxy(view, model, m_proxy, m_selection, sortable, this);
    // Sorting uses kSortRole, so numbers and times sort by value rather than by their display
    // text.
    m_proxy->setSortRole(TableModelBase::kSortRole);

    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(view);
    setCentralWidget(central);
}

QToolBar *ListWindowBase::controlBar()
{
    // Created on first use, so the filter panel and every action share one bar.
    if (!m_controlBar) {
        m_controlBar = addToolBar(tr("Панель управления"));
        m_controlBar->setObjectName(QStringLiteral("controlBar"));
    }
    return m_controlBar;
}

FilterPanel *ListWindowBase::addFilterPanel()
{
    auto *panel = new FilterPanel(this);
    panel->setObjectName(QStringLiteral("filterPanel"));
    controlBar()->addWidget(panel);
    connect(panel, &FilterPanel::signalSetFilter, this,
            [this](const QString &text) { m_proxy->setFilterFixedString(text); });
    return panel;
}

QAction *ListWindowBase::makeAction(const QString &text, const QString &icon, QKeySequence::StandardKey key,
                                    const QString &statusTip)
{
    auto *action = new QAction(QIcon(icon), text, this);
    if (key != QKeySequence::UnknownKey)
        action->setShortcuts(key);
    // Nothing is put between the tip and the shortcut, so statusTip must carry its own trailing
    // separator; with no shortcut an empty string is appended.
    action->setStatusTip(statusTip + action->shortcut().toString(QKeySequence::PortableText));
    return action;
}

int ListWindowBase::sourceRow(const QModelIndex &proxyIndex) const
{
    if (!m_proxy || !proxyIndex.isValid())
        return -1;
    const QModelIndex source = m_proxy->mapToSource(proxyIndex);
    return source.isValid() ? source.row() : -1;
}

int ListWindowBase::currentSourceRow() const
{
    return m_selection ? sourceRow(m_selection->currentIndex()) : -1;
}

QVariant ListWindowBase::currentKey() const
{
    const int row = currentSourceRow();
    // The row is a source row, so the key comes from the model without going through the proxy.
    return row >= 0 && m_model ? m_model->keyAt(row) : QVariant();
}

void ListWindowBase::selectKey(const QVariant &key)
{
    if (!m_model)
        return;
    const QModelIndex index = m_model->indexOfKey(key);
    // An unknown key leaves the selection untouched.
    if (index.isValid())
        selectViewRow(m_selection, m_proxy, index);
}

bool ListWindowBase::beginCall(ServerCallGuard &call)
{
    // An inactive guard means another call of this window is running.
    if (call.isActive())
        return true;
    showWarningTo(ServerCallGuard::busyText(), this);
    return false;
}

bool ListWindowBase::refreshKeepingKey(const std::function<bool(QString &error)> &reload)
{
    ServerCallGuard call(this);
    if (!beginCall(call))
        return false;
    // The reload can outlast the window, so the QPointer tells whether it is safe to touch members
    // afterwards.
    QPointer<ListWindowBase> self(this);
    // The key is taken before the reload because the reload replaces the rows.
    const QVariant key = currentKey();
    QString error;
    const bool ok = reload(error);
    if (!self)
        return false;
    if (!ok)
        showCriticalTo(error, this);
    else
        selectKey(key);
    // True even after a failed reload, since the error has already been shown.
    return true;
}

} // namespace Axl::Client
