#pragma once

#include <QList>
#include <QMainWindow>
#include <QSet>

class QAction;
class QLabel;
class QMdiArea;
class QMenu;
class QSignalMapper;
class QToolBar;

namespace Axl::Client {

class ChildBaseWindow;
class ServerCallGuard;
class WindowsBoard;

// The client's one top-level window: an MDI area for the working windows,
// the windows board under it, menus, tool bar and status label. Actions
// are shown by the program modules the logged-in user holds.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // With connectOnStart the login dialog opens half a second after the
    // event loop starts.
    explicit MainWindow(QWidget *parent = nullptr, bool connectOnStart = true);
    ~MainWindow() override;

    // The first sub-window, in creation order, showing a working window of
    // the tag; null when there is none.
    ChildBaseWindow *findChildWindow(int tag) const;

    QMdiArea *mdiArea() const { return m_mdiArea; }
    WindowsBoard *windowsBoard() const { return m_board; }
    QLabel *statusLabel() const { return m_statusLabel; }
    QMenu *windowMenu() const { return m_windowMenu; }
    QMenu *serviceMenu() const { return m_serviceMenu; }
    QToolBar *toolBar() const { return m_toolBar; }
    QAction *moduleSeparator() const { return m_moduleSeparator; }

public slots:
    void slotAbout();
    void updateActions();
    void slotOpenLoadSession();
    void slotOpenCarriages();
    void slotOpenUsers();
    void slotCorrelCalc();
    void slotNNLearningCalc();
    void slotCarriages();
    void slotPrognozing();
    void slotRestoreMsr();
    void updateBarMessage(const QString &message);
    void updateWindowMenu();
    void showChildWindow(int tag);
    void slotAddChildWindow(Axl::Client::ChildBaseWindow *window);
    void slotConnect();
    void slotDisconnect();
    void setActiveSubWindow(QWidget *window);
    void setActiveSubWindow(QObject *window);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void createStatusBar();
    void createActions();
    void createMenus();
    void updateModuleActions();
    QAction *makeAction(const char *name, const QString &icon, const QString &text, const QString &tip);
    void showBusy();
    bool refuseWhileCallsRun();
    bool beginCall(const ServerCallGuard &call);
    void runServiceCommand(bool (*request)(QString &), const QString &success);

    QMdiArea *m_mdiArea = nullptr;
    WindowsBoard *m_board = nullptr;
    QSignalMapper *m_windowMapper = nullptr;
    QLabel *m_statusLabel = nullptr;
    QToolBar *m_toolBar = nullptr;
    QMenu *m_fileMenu = nullptr;
    QMenu *m_serviceMenu = nullptr;
    QMenu *m_windowMenu = nullptr;
    QMenu *m_helpMenu = nullptr;

    QAction *m_quitAct = nullptr;
    QAction *m_loadSessionAct = nullptr;
    QAction *m_teachAct = nullptr;
    QAction *m_correlAct = nullptr;
    QAction *m_wheelSetsAct = nullptr;
    QAction *m_carriagesAct = nullptr;
    QAction *m_usersAct = nullptr;
    QAction *m_prognozAct = nullptr;
    QAction *m_restoreAct = nullptr;
    QAction *m_aboutAct = nullptr;
    QAction *m_closeAct = nullptr;
    QAction *m_closeAllAct = nullptr;
    QAction *m_connectAct = nullptr;
    QAction *m_disconnectAct = nullptr;
    QAction *m_tileAct = nullptr;
    QAction *m_cascadeAct = nullptr;
    QAction *m_nextAct = nullptr;
    QAction *m_previousAct = nullptr;
    QAction *m_windowSeparator = nullptr;
    QAction *m_moduleSeparator = nullptr;

    QList<QAction *> m_windowActions;
    QList<QAction *> m_moduleActions;
    // Tags whose window is being created and loaded right now.
    QSet<int> m_loadingTags;
};

} // namespace Axl::Client
