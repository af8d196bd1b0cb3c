/*
 * Lists the server's load sessions and owns the LoadSession objects in m_sessions, which
 * LoadSessionTableModel shows. New and edit go through LoadSessionEditor::editSession and patch
 * the list in place; delete asks first, calls the server and removes the row; refresh reloads the
 * whole list through refreshKeepingKey. Each slot that reaches the server first takes a
 * ServerCallGuard, and after every dialog or request checks a QPointer to return if the window is
 * gone. m_current follows the current row and enables the edit and delete actions.
 */
#include "client/windows/loadsessionslistwindow.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QPointer>
#include <QSortFilterProxyModel>
#include <QToolBar>

#include "client/shell/messages.h"
#include "client/shell/restwear.h"
#include "client/shell/servercallguard.h"
#include "client/shell/tablesetup.h"
#include "client/shell/waitcursor.h"
#include "client/windows/ldstableview.h"
#include "client/windows/loadsessioneditor.h"
#include "client/windows/loadsessiontablemodel.h"

namespace Axl::Client {

namespace {

const char kTitle[] = QT_TRANSLATE_NOOP("LoadSessionsListWindow", "Сеансы загрузки измерений");
const char kDeleteQuestion[] =
    QT_TRANSLATE_NOOP("LoadSessionsListWindow", "Сеанс загрузки измерений '%1' будет удален. Вы согласны?");

} // namespace

LoadSessionsListWindow::LoadSessionsListWindow(QWidget *parent)
    : ListWindowBase(LoadSessionsWindowTag, parent)
{
    setWindowTitle(tr(kTitle));

    m_model = new LoadSessionTableModel(this);
    m_model->setList(&m_sessions);
    m_view = new LdsTableView(this);
    m_view->setObjectName(QStringLiteral("sessionsView"));
    setupTable(m_view, m_model, true);

    m_newAction = makeAction(tr("Новый"), QStringLiteral(":new"), QKeySequence::New,
                             tr("Создать новый сеанс загрузки "));
    m_editAction = makeAction(tr("Изменить"), QStringLiteral(":edit"), QKeySequence::Open,
                              tr("Изменить выбранный сеанс загрузки"));
    m_deleteAction = makeAction(tr("Удалить"), QStringLiteral(":delete"), QKeySequence::Delete,
                                tr("Удалить выбранный сеанс загрузки "));
    m_refreshAction = makeAction(tr("Обновить"), QStringLiteral(":refresh"), QKeySequence::Refresh,
                                 tr("Обновить список сеансов загрузки "));
    connect(m_newAction, &QAction::triggered, this, &LoadSessionsListWindow::slotNew);
    connect(m_editAction, &QAction::triggered, this, &LoadSessionsListWindow::slotEdit);
    connect(m_deleteAction, &QAction::triggered, this, &LoadSessionsListWindow::slotDelete);
    connect(m_refreshAction, &QAction::triggered, this, &LoadSessionsListWindow::slotRefresh);

    m_view->setContextMenuPolicy(Qt::ActionsContextMenu);
    m_view->addAction(m_newAction);
    m_view->addAction(m_editAction);
    auto *separator = new QAction(this);
    separator->setSeparator(true);
    m_view->addAction(separator);
    m_view->addAction(m_deleteAction);

    QToolBar *bar = controlBar();
    bar->addAction(m_newAction);
    bar->addAction(m_editAction);
    bar->addSeparator();
    bar->addAction(m_deleteAction);
    bar->addSeparator();
    addFilterPanel();
    bar->addSeparator();
    bar->addAction(m_refreshAction);

    connect(selection(), &QItemSelectionModel::currentChanged, this, &LoadSessionsListWindow::slotSelectionChanged);
    connect(m_view, &QAbstractItemView::doubleClicked, this, &LoadSessionsListWindow::slotEdit);
    updateActions();
}

LoadSessionsListWindow::~LoadSessionsListWindow()
{
    m_model->setList(nullptr);
    qDeleteAll(m_sessions);
}

void LoadSessionsListWindow::clearSessions()
{
    // m_current points into m_sessions, so it is cleared before the sessions are deleted.
    m_current = nullptr;
    m_model->beginListChange();
    qDeleteAll(m_sessions);
    m_sessions.clear();
    m_model->endListChange();
}

bool LoadSessionsListWindow::loadData(QString &error)
{
    ServerCallGuard call(this);
    // When another server call is running, loading fails with the busy text instead of waiting.
    if (!call.isActive()) {
        error = ServerCallGuard::busyText();
        return false;
    }
    return reload(error);
}

bool LoadSessionsListWindow::reload(QString &error)
{
    QPointer<LoadSessionsListWindow> self(this);
    WaitCursor wait;
    // The list is emptied before the request, so it shows nothing while the request runs and stays
    // empty if it fails.
    clearSessions();
    Wear::LoadSessionList loaded;
    const bool ok = requestLoadSessions(loaded, error);
    if (!self) {
        qDeleteAll(loaded);
        return false;
    }
    // Sessions read before a failure are not shown: a failed load leaves
    // the list empty.
    if (!ok) {
        qDeleteAll(loaded);
        return false;
    }
    m_model->beginListChange();
    m_sessions = loaded;
    m_model->endListChange();
    return true;
}

void LoadSessionsListWindow::updateActions()
{
    // New and refresh are always enabled; edit and delete need a current session.
    m_newAction->setEnabled(true);
    m_editAction->setEnabled(m_current != nullptr);
    m_deleteAction->setEnabled(m_current != nullptr);
    m_refreshAction->setEnabled(true);
}

void LoadSessionsListWindow::slotNew()
{
    ServerCallGuard call(this);
    if (!beginCall(call))
        return;
    QPointer<LoadSessionsListWindow> self(this);
    // The session is passed to m_sessions only when the editor accepted it; otherwise it is
    // deleted here.
    auto *session = new Wear::LoadSession;
    const bool accepted = LoadSessionEditor::editSession(EditorWindow::CreateMode, nullptr, session, this);
    if (!self || !accepted) {
        delete session;
        return;
    }
    m_sessions.append(session);
    // The new session becomes the last source row: with five sessions it is inserted and selected
    // at row 5.
    m_model->insertRows(m_sessions.size() - 1, 1);
    selectViewRow(selection(), proxy(), m_model->index(m_sessions.size() - 1, 0));
    updateActions();
    emit signalDataChanged();
}

void LoadSessionsListWindow::slotEdit()
{
    if (!m_current)
        return;
    ServerCallGuard call(this);
    if (!beginCall(call))
        return;
    QPointer<LoadSessionsListWindow> self(this);
    // The id is taken before the editor runs its event loop, and the row is found again by id
    // afterwards instead of relying on m_current.
    const qint64 id = m_current->id();
    Wear::LoadSession result;
    const bool accepted = LoadSessionEditor::editSession(EditorWindow::EditMode, m_current, &result, this);
    if (!self || !accepted)
        return;
    const QModelIndex index = m_model->indexOfSession(id);
    if (!index.isValid())
        return;
    *m_model->recordAt(index.row()) = result;
    // The model is told the row changed so the view repaints the copied time and file name.
    m_model->updateRow(index.row());
    updateActions();
    emit signalDataChanged();
}

void LoadSessionsListWindow::slotDelete()
{
    if (!m_current)
        return;
    ServerCallGuard call(this);
    if (!beginCall(call))
        return;
    QPointer<LoadSessionsListWindow> self(this);
    // The id is kept so the row can be found again after the question and the request.
    const qint64 id = m_current->id();
    if (!askQuestion(tr(kDeleteQuestion).arg(m_current->filename()), this) || !self)
        return;
    QString error;
    const bool ok = requestDeleteLoadSession(id, error);
    if (!self)
        return;
    if (!ok) {
        showCriticalTo(error, this);
        return;
    }
    const QModelIndex index = m_model->indexOfSession(id);
    if (index.isValid()) {
        // The model deletes the session when its row is removed, so m_current must stop pointing
        // at it first.
        if (m_model->recordAt(index.row()) == m_current)
            m_current = nullptr;
        m_model->removeRows(index.row(), 1);
    }
    updateActions();
    emit signalDataChanged();
}

void LoadSessionsListWindow::slotSelectionChanged(const QModelIndex &index)
{
    // sourceRow maps the view's index through the proxy to the row in m_sessions.
    m_current = m_model->recordAt(sourceRow(index));
    updateActions();
}

void LoadSessionsListWindow::slotRefresh()
{
    // The actions are updated only when the reload succeeded.
    if (refreshKeepingKey([this](QString &error) { return reload(error); }))
        updateActions();
}

} // namespace Axl::Client
