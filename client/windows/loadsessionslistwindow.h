#pragma once

#include "client/windows/listwindowbase.h"
#include "lib/wear/loadsession.h"

namespace Axl::Client {

class LdsTableView;
class LoadSessionTableModel;

// The load sessions of the server: create one from a measurement file, edit
// its note, delete it, refresh the list.
class LoadSessionsListWindow : public ListWindowBase
{
    Q_OBJECT

public:
    explicit LoadSessionsListWindow(QWidget *parent = nullptr);
    ~LoadSessionsListWindow() override;

    bool loadData(QString &error) override;

    Wear::LoadSession *currentSession() const { return m_current; }
    LoadSessionTableModel *model() const { return m_model; }

private slots:
    void slotNew();
    void slotEdit();
    void slotDelete();
    void slotSelectionChanged(const QModelIndex &index);
    void slotRefresh();

private:
    // Replaces the list by the server's (under the wait cursor); a failure
    // leaves it empty.
    bool reload(QString &error);
    void clearSessions();
    void updateActions();

    Wear::LoadSessionList m_sessions;
    LdsTableView *m_view = nullptr;
    Wear::LoadSession *m_current = nullptr;
    LoadSessionTableModel *m_model = nullptr;
    QAction *m_newAction = nullptr;
    QAction *m_editAction = nullptr;
    QAction *m_deleteAction = nullptr;
    QAction *m_refreshAction = nullptr;
};

} // namespace Axl::Client
