#pragma once

#include "client/windows/listwindowbase.h"
#include "lib/accounts/useraccount.h"

namespace Axl::Client {

class UsersListTableModel;

// The user accounts of the server: create, edit and delete accounts. The
// "admin" account and the logged-in user's own account cannot be deleted.
class UsersListWindow : public ListWindowBase
{
    Q_OBJECT

public:
    explicit UsersListWindow(QWidget *parent = nullptr);
    ~UsersListWindow() override;

    bool loadData(QString &error) override;

    // True when the account may not be deleted: its login is "admin" (in
    // any case) or the login of the logged-in user.
    static bool isProtected(const Accounts::UserAccount &account);

    UsersListTableModel *model() const { return m_model; }
    Accounts::UserAccount *currentAccount() const;
    QAction *newAction() const { return m_newAction; }
    QAction *openAction() const { return m_openAction; }
    QAction *deleteAction() const { return m_deleteAction; }
    QAction *refreshAction() const { return m_refreshAction; }

private slots:
    void slotNew();
    void slotEdit();
    void slotDelete();
    void slotSelectionChanged(const QModelIndex &index);
    void slotRefresh();
    void clearList();

private:
    void updateActions();
    // The request itself, under a call guard the caller holds.
    bool reload(QString &error);

    QList<Accounts::UserAccount *> m_users;
    QTableView *m_view = nullptr;
    int m_current = -1;
    UsersListTableModel *m_model = nullptr;
    QAction *m_newAction = nullptr;
    QAction *m_openAction = nullptr;
    QAction *m_deleteAction = nullptr;
    QAction *m_refreshAction = nullptr;
};

} // namespace Axl::Client
