/*
 * Lists the server's user accounts in a table and lets the user create, edit, delete and reload
 * them. The window owns the UserAccount objects in m_users, and the table model only points at
 * that list, so every change to the list is wrapped in the model's list-change or row calls.
 * m_current holds the model row of the current account and is reset to -1 whenever the list is
 * rebuilt; updateActions reads it through currentAccount to enable the actions. Each slot that
 * talks to the server first takes a ServerCallGuard. After each call that waits on a dialog or the
 * server, it checks a QPointer to the window before touching members.
 */
#include "client/windows/userslistwindow.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QPointer>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QToolBar>

#include "client/shell/clientsession.h"
#include "client/shell/messages.h"
#include "client/shell/restusers.h"
#include "client/shell/servercallguard.h"
#include "client/shell/tablesetup.h"
#include "client/shell/waitcursor.h"
#include "client/windows/columnfit.h"
#include "client/windows/usereditor.h"
#include "client/windows/userslisttablemodel.h"
#include "client/windows/viewportfit.h"

namespace Axl::Client {

using Accounts::UserAccount;

namespace {

const char kTitle[] = QT_TRANSLATE_NOOP("UsersListWindow", "Пользователи");
const char kDeleteQuestion[] = QT_TRANSLATE_NOOP("UsersListWindow", "Пользователь '%1' будет удален. Вы уверены?");

} // namespace

UsersListWindow::UsersListWindow(QWidget *parent)
    : ListWindowBase(UsersWindowTag, parent)
{
    setWindowTitle(tr(kTitle));

    // The model gets a pointer to m_users, not a copy of it, so the destructor detaches the model
    // before deleting the accounts.
    m_model = new UsersListTableModel(this);
    m_model->setList(&m_users);
    m_view = new QTableView(this);
    m_view->setObjectName(QStringLiteral("usersView"));
    setupTable(m_view, m_model, true);
    fitColumnsToViewport(m_view);

    // Builds one action whose tooltip and status-bar text are the same string; the shortcuts come
    // from the platform's standard key.
    const auto action = [this](const QString &text, const char *icon, QKeySequence::StandardKey key,
                               const QString &tip) {
        auto *result = new QAction(QIcon(QLatin1String(icon)), text, this);
        result->setShortcuts(key);
        result->setToolTip(tip);
        result->setStatusTip(tip);
        return result;
    };
    m_newAction = action(tr("Новая"), ":new", QKeySequence::New, tr("Создать нового пользователя"));
    m_openAction = action(tr("Открыть"), ":edit", QKeySequence::Open, tr("Открыть для редактирования"));
    m_deleteAction = action(tr("Удалить"), ":delete", QKeySequence::Delete,
                            tr("Удалить выбранного пользователя из базы данных"));
    // The refresh action has no text, only its icon and tip; it goes on the tool bar but not into
    // the context menu.
    m_refreshAction = action(QString(), ":refresh", QKeySequence::Refresh, tr("Обновить список пользователей"));
    connect(m_newAction, &QAction::triggered, this, &UsersListWindow::slotNew);
    connect(m_openAction, &QAction::triggered, this, &UsersListWindow::slotEdit);
    connect(m_deleteAction, &QAction::triggered, this, &UsersListWindow::slotDelete);
    connect(m_refreshAction, &QAction::triggered, this, &UsersListWindow::slotRefresh);

    // With ActionsContextMenu, right-clicking the view shows the actions added to it below, in the
    // order they are added.
    m_view->setContextMenuPolicy(Qt::ActionsContextMenu);
    m_view->addAction(m_newAction);
    m_view->addAction(m_openAction);
    auto *separator = new QAction(this);
    separator->setSeparator(true);
    m_view->addAction(separator);
    m_view->addAction(m_deleteAction);

    QToolBar *bar = controlBar();
    bar->addAction(m_newAction);
    bar->addAction(m_openAction);
    bar->addSeparator();
    bar->addAction(m_deleteAction);
    bar->addSeparator();
    addFilterPanel();
    bar->addSeparator();
    bar->addAction(m_refreshAction);

    connect(selection(), &QItemSelectionModel::currentChanged, this, &UsersListWindow::slotSelectionChanged);
    connect(m_view, &QAbstractItemView::doubleClicked, this, &UsersListWindow::slotEdit);
    // Sets the initial action states: nothing is current yet, so open and delete start disabled.
    updateActions();
}

UsersListWindow::~UsersListWindow()
{
    // Detached first so the model never points at a list of freed accounts.
    m_model->setList(nullptr);
    qDeleteAll(m_users);
}

bool UsersListWindow::isProtected(const UserAccount &account)
{
    // The session login is compared exactly; the admin check is left to UserEditor.
    return UserEditor::isAdminLogin(account.login()) || account.login() == clientSession().login();
}

UserAccount *UsersListWindow::currentAccount() const
{
    // m_current is -1 when no row is current.
    return m_model->recordAt(m_current);
}

void UsersListWindow::clearList()
{
    // Current is cleared before the rows go, so nothing reads a deleted account in between.
    m_current = -1;
    m_model->beginListChange();
    qDeleteAll(m_users);
    m_users.clear();
    m_model->endListChange();
}

bool UsersListWindow::loadData(QString &error)
{
    // loadData takes its own guard. While another server call is running, it reports the busy text
    // instead of waiting.
    ServerCallGuard call(this);
    if (!call.isActive()) {
        error = ServerCallGuard::busyText();
        return false;
    }
    return reload(error);
}

bool UsersListWindow::reload(QString &error)
{
    // The fresh list is built apart from m_users. It is swapped in only if both the window and the
    // request survive; otherwise it is freed here.
    QPointer<UsersListWindow> self(this);
    WaitCursor wait;
    QList<UserAccount *> loaded;
    const bool ok = requestUsers(loaded, error);
    if (!self || !ok) {
        qDeleteAll(loaded);
        return false;
    }
    m_model->beginListChange();
    qDeleteAll(m_users);
    m_users = loaded;
    // Old row numbers mean nothing in the new list; slotRefresh reselects by login afterwards.
    m_current = -1;
    m_model->endListChange();
    return true;
}

void UsersListWindow::updateActions()
{
    const bool connected = clientSession().isConnected();
    const UserAccount *current = currentAccount();
    m_newAction->setEnabled(connected);
    m_openAction->setEnabled(connected && current);
    // Delete also needs an unprotected account, the same rule slotDelete checks again before
    // acting.
    m_deleteAction->setEnabled(connected && current && !isProtected(*current));
    // Refresh stays enabled even while disconnected.
    m_refreshAction->setEnabled(true);
}

void UsersListWindow::slotSelectionChanged(const QModelIndex &index)
{
    // sourceRow turns the view's index into a row of m_users.
    m_current = sourceRow(index);
    updateActions();
}

void UsersListWindow::slotRefresh()
{
    // A delete or an edit still waiting for the server keeps the list as it
    // is: its row is updated once the reply is in.
    ServerCallGuard call(this);
    // When the guard cannot start, the list stays as it is and only the action states are
    // refreshed.
    if (!beginCall(call)) {
        updateActions();
        return;
    }
    const UserAccount *current = currentAccount();
    // The login is kept because the rows are about to be deleted and rebuilt.
    const QString login = current ? current->login() : QString();
    // The list is emptied before the request, so during the wait, and after a failure, the table
    // shows no rows.
    clearList();
    QPointer<UsersListWindow> self(this);
    QString error;
    const bool ok = reload(error);
    if (!self)
        return;
    // On failure the table stays empty and the error is shown. On success, an account such as
    // "smith" that was current before is selected again by its login.
    if (!ok)
        showCriticalTo(error, this);
    else if (!login.isEmpty())
        selectKey(QVariant(login));
    // Read back from the view rather than assumed, since the reselection may have found no row.
    m_current = currentSourceRow();
    updateActions();
}

void UsersListWindow::slotNew()
{
    ServerCallGuard call(this);
    if (!beginCall(call))
        return;
    QPointer<UsersListWindow> self(this);
    // The new account does not own its modules, so it stores the module pointers it is given
    // rather than copies.
    auto *account = new UserAccount(false);
    const bool accepted = UserEditor::editUser(EditorWindow::CreateMode, nullptr, account, this);
    // A cancelled editor or a closed window frees the account; the actions are refreshed only
    // while the window lives.
    if (!self || !accepted) {
        delete account;
        if (self)
            updateActions();
        return;
    }
    // Appended at the end of m_users, announced to the model as one row at that index, then
    // selected through the proxy.
    m_users.append(account);
    m_model->insertRows(m_users.size() - 1, 1);
    selectViewRow(selection(), proxy(), m_model->index(m_users.size() - 1, 0));
    m_current = currentSourceRow();
    updateActions();
}

void UsersListWindow::slotEdit()
{
    UserAccount *current = currentAccount();
    if (!current)
        return;
    ServerCallGuard call(this);
    if (!beginCall(call))
        return;
    QPointer<UsersListWindow> self(this);
    // After the editor, the row is found again by this login rather than through `current` or an
    // old row number.
    const QString login = current->login();
    // result does not own its modules, so it deletes none when it goes out of scope.
    UserAccount result(false);
    const bool accepted = UserEditor::editUser(EditorWindow::EditMode, current, &result, this);
    if (!self)
        return;
    if (accepted) {
        const QModelIndex index = m_model->indexOfLogin(login);
        // Only an account still found under that login is updated, and only its row is redrawn.
        if (UserAccount *account = m_model->recordAt(index.row())) {
            account->assign(result);
            m_model->updateRow(index.row());
        }
    }
    updateActions();
}

void UsersListWindow::slotDelete()
{
    UserAccount *current = currentAccount();
    if (!current || isProtected(*current))
        return;
    ServerCallGuard call(this);
    if (!beginCall(call))
        return;
    QPointer<UsersListWindow> self(this);
    const QString login = current->login();
    // The question runs its own dialog, so the window is checked again after it.
    if (!askQuestion(tr(kDeleteQuestion).arg(login), this) || !self)
        return;
    QString error;
    bool ok;
    {
        // The wait cursor ends with this block, before any warning box is shown.
        WaitCursor wait;
        ok = requestDeleteUser(*current, error);
    }
    if (!self)
        return;
    if (!ok) {
        showWarningTo(error, this);
    } else {
        // The row is looked up again by login, and the model drops it before the account it points
        // at is deleted.
        const QModelIndex index = m_model->indexOfLogin(login);
        if (UserAccount *account = m_model->recordAt(index.row())) {
            m_model->removeRows(index.row(), 1);
            delete account;
        }
        m_current = currentSourceRow();
    }
    updateActions();
}

} // namespace Axl::Client
