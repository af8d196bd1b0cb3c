#pragma once

#include <functional>

#include <QKeySequence>
#include <QVariant>

#include "client/shell/childbasewindow.h"

class QAction;
class QItemSelectionModel;
class QSortFilterProxyModel;
class QTableView;
class QToolBar;

namespace Axl::Client {

class FilterPanel;
class ServerCallGuard;
class TableModelBase;

// What the client's list windows share: a table view on a model through a
// sorting and filtering proxy with a selection model, the table alone in
// the central widget, the tool bar "Панель управления", actions whose
// status tip names their shortcut, and the refresh that re-selects the row
// of the same record key afterwards.
class ListWindowBase : public ChildBaseWindow
{
    Q_OBJECT

protected:
    ListWindowBase(int tag, QWidget *parent);

    // Attaches the model to the view (through the proxy; sorting by the
    // model's typed sort values) and puts the view into the central widget.
    void setupTable(QTableView *view, TableModelBase *model, bool sortable);

    QTableView *tableView() const { return m_view; }
    QSortFilterProxyModel *proxy() const { return m_proxy; }
    QItemSelectionModel *selection() const { return m_selection; }

    // The tool bar "Панель управления", made on first use.
    QToolBar *controlBar();
    // A filter panel on the control bar that filters every column.
    FilterPanel *addFilterPanel();

    // An action; its status tip is `statusTip` followed by the shortcut in
    // portable text. QKeySequence::UnknownKey: no shortcut.
    QAction *makeAction(const QString &text, const QString &icon, QKeySequence::StandardKey key,
                        const QString &statusTip);

    // Source row of a proxy index, -1 for none.
    int sourceRow(const QModelIndex &proxyIndex) const;
    // Source row of the current index, -1 when none.
    int currentSourceRow() const;
    // Key of the current row, invalid when there is none.
    QVariant currentKey() const;
    // Selects (through the proxy) the first row with the key; with no such
    // row nothing is selected.
    void selectKey(const QVariant &key);

    // Starts a server call of this window; false, after telling the user,
    // when one is running already (the guard then stays inactive).
    bool beginCall(ServerCallGuard &call);

    // Refresh: runs `reload` as this window's server call, then re-selects
    // the row of the key that was current before, or shows the error in a
    // box. False when nothing more is to be done: a call was running
    // already (the user was told) or the window was closed meanwhile.
    bool refreshKeepingKey(const std::function<bool(QString &error)> &reload);

private:
    QTableView *m_view = nullptr;
    TableModelBase *m_model = nullptr;
    QSortFilterProxyModel *m_proxy = nullptr;
    QItemSelectionModel *m_selection = nullptr;
    QToolBar *m_controlBar = nullptr;
};

} // namespace Axl::Client
