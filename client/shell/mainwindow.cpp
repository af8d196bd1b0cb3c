/*
 * Builds the application's main window: an MDI area with a window board below it, actions shared
 * by the toolbar and menus, and a status label. The client session decides the state of the
 * actions: updateActions enables them by connection and by active sub-window, and
 * updateModuleActions shows module actions by the granted program-module ids. Module commands open
 * one child window per tag through the window factory and load its data before adding it. Connect,
 * disconnect and the service commands run under a ServerCallGuard and are refused with a busy
 * message while another call runs; QPointer checks after each call stop early if the window was
 * destroyed meanwhile.
 */
#include "client/shell/mainwindow.h"

#include "client/shell/childbasewindow.h"
#include "client/shell/clientsession.h"
#include "client/shell/clientsettings.h"
#include "client/shell/dialogseam.h"
#include "client/shell/login.h"
#include "client/shell/messages.h"
#include "client/shell/progmoduledirectory.h"
#include "client/shell/restwear.h"
#include "client/shell/servercallguard.h"
#include "client/shell/waitcursor.h"
#include "client/shell/weightfile.h"
#include "client/shell/windowfactory.h"
#include "client/shell/windowsboard.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QSettings>
#include <QSignalMapper>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

namespace Axl::Client {

namespace {

// The startup connect runs from the event loop after this delay, not from inside the constructor.
constexpr int kConnectDelayMs = 500;

// Program module id -> the module actions it shows.
enum ProgModuleId { WearModule = 1, WheelSetsModule = 2, CarriagesModule = 3, AccessModule = 4, LoadModule = 5 };

} // namespace

MainWindow::MainWindow(QWidget *parent, bool connectOnStart)
    : QMainWindow(parent)
{
    m_toolBar = addToolBar(tr("Панель инструментов"));
    m_toolBar->setObjectName(QStringLiteral("mainToolBar"));

    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_mdiArea = new QMdiArea(central);
    m_mdiArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_mdiArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Creation order makes next and previous cycle in the order the windows were opened, the same
    // order the window menu lists them.
    m_mdiArea->setActivationOrder(QMdiArea::CreationOrder);
    m_board = new WindowsBoard(central);
    m_board->setMinimumHeight(m_board->minimumSizeHint().height());
    layout->addWidget(m_mdiArea, 1);
    layout->addWidget(m_board, 0);
    setCentralWidget(central);

    m_windowMapper = new QSignalMapper(this);
    connect(m_mdiArea, &QMdiArea::subWindowActivated, this, &MainWindow::updateActions);
    // The board is told of each activation as well as the actions.
    connect(m_mdiArea, &QMdiArea::subWindowActivated, m_board, &WindowsBoard::slotSubWindowActivated);
    // Each title action in the window menu is mapped to its sub-window, and the mapper delivers
    // that sub-window here as a QWidget.
    connect(m_windowMapper, &QSignalMapper::mappedWidget, this,
            qOverload<QWidget *>(&MainWindow::setActiveSubWindow));
    connect(m_board, &WindowsBoard::signalCloseWindow, m_mdiArea, &QMdiArea::closeActiveSubWindow);
    connect(m_board, &WindowsBoard::signalTileWindows, m_mdiArea, &QMdiArea::tileSubWindows);
    connect(m_board, &WindowsBoard::signalCascadeWindow, m_mdiArea, &QMdiArea::cascadeSubWindows);
    connect(m_board, &WindowsBoard::signalNextWindow, m_mdiArea, &QMdiArea::activateNextSubWindow);
    connect(m_board, &WindowsBoard::signalPreviousWindow, m_mdiArea, &QMdiArea::activatePreviousSubWindow);

    createStatusBar();
    // createActions must run before createMenus and the toolbar, which add the actions it creates.
    createActions();
    createMenus();

    m_toolBar->addAction(m_connectAct);
    m_toolBar->addAction(m_disconnectAct);
    m_toolBar->addSeparator();
    m_toolBar->addAction(m_carriagesAct);
    m_toolBar->addAction(m_loadSessionAct);
    m_toolBar->addAction(m_wheelSetsAct);
    m_toolBar->addAction(m_restoreAct);
    m_toolBar->addAction(m_usersAct);
    // Kept so updateModuleActions can hide it when no module is granted.
    m_moduleSeparator = m_toolBar->addSeparator();
    m_toolBar->addAction(m_quitAct);

    updateActions();
    // Sets the initial enabled and visible state from the session as it stands.
    updateModuleActions();

    setUnifiedTitleAndToolBarOnMac(true);
    setWindowIcon(QIcon(QStringLiteral(":application")));
    setWindowTitle(tr("Прогнозирование износа колёсных пар"));
    setMinimumSize(600, 400);

    if (connectOnStart)
        QTimer::singleShot(kConnectDelayMs, this, &MainWindow::slotConnect);
}

MainWindow::~MainWindow()
{
    QString error;
    // The exit logout uses kExitLogoutTimeoutMs; a failure is only reported, and the window goes
    // anyway.
    if (!serverLogout(error, kExitLogoutTimeoutMs))
        showInformationTo(error, this);
    // Re-applies module visibility to the session as the logout left it.
    updateModuleActions();
    // The sub-windows go with the MDI area after this destructor; their
    // last signals must not reach a main window that is gone.
    disconnect(m_mdiArea, nullptr, this, nullptr);
    disconnect(statusBar(), nullptr, this, nullptr);
}

void MainWindow::createStatusBar()
{
    m_statusLabel = new QLabel(this);
    m_statusLabel->setObjectName(QStringLiteral("statusLabel"));
    // Plain text, so any markup in a message is shown literally.
    m_statusLabel->setTextFormat(Qt::PlainText);
    m_statusLabel->setIndent(3);
    m_statusLabel->setFrameShape(QFrame::NoFrame);
    m_statusLabel->setFrameShadow(QFrame::Plain);
    statusBar()->addPermanentWidget(m_statusLabel, 1);
    statusBar()->layout()->setSpacing(0);
    statusBar()->layout()->setContentsMargins(0, 0, 0, 0);
    // Every status message, including the empty one sent when a message clears, replaces the label
    // text.
    connect(statusBar(), &QStatusBar::messageChanged, this, &MainWindow::updateBarMessage);
}

QAction *MainWindow::makeAction(const char *name, const QString &icon, const QString &text, const QString &tip)
{
    // An empty icon path gives an action with no icon, as for "Закрыть все".
    auto *action = icon.isEmpty() ? new QAction(text, this) : new QAction(QIcon(icon), text, this);
    action->setObjectName(QString::fromLatin1(name));
    action->setStatusTip(tip);
    return action;
}

void MainWindow::createActions()
{
    m_quitAct = makeAction("actionQuit", QStringLiteral(":quit"), tr("Выход"), tr("Завершить работу программы"));
    m_quitAct->setShortcuts(QKeySequence::Quit);
    // Quit closes all top-level windows, so this window's closeEvent still asks and may refuse.
    connect(m_quitAct, &QAction::triggered, qApp, &QApplication::closeAllWindows);

    m_loadSessionAct = makeAction("actionLoadSession", QStringLiteral(":loadsession"), tr("Загрузка измерений"),
                                  tr("Загрузка и предварительная обработка измерений параметров колёсных пар"));
    m_loadSessionAct->setShortcut(QKeySequence(QStringLiteral("Ctrl+L")));
    connect(m_loadSessionAct, &QAction::triggered, this, &MainWindow::slotOpenLoadSession);

    m_teachAct = makeAction("actionTeach", QStringLiteral(":teacher"), tr("Обучить нейросеть"),
                            tr("Выполнить обучение нейросети"));
    connect(m_teachAct, &QAction::triggered, this, &MainWindow::slotNNLearningCalc);

    m_correlAct = makeAction("actionCorrelation", QStringLiteral(":correl_calc"),
                             tr("Расчет коэффициентов корреляции"),
                             tr("Расчет коэффициентов корреляции измерений параметров колёсных пар"));
    connect(m_correlAct, &QAction::triggered, this, &MainWindow::slotCorrelCalc);

    m_wheelSetsAct = makeAction("actionWheelSets", QStringLiteral(":carriage"), tr("Параметры колёсных пар"),
                                tr("Открыть окно с параметрами колёсных пар вагонов"));
    connect(m_wheelSetsAct, &QAction::triggered, this, &MainWindow::slotOpenCarriages);

    m_carriagesAct = makeAction("actionCarriages", QStringLiteral(":carriagelist"), tr("Вагоны"),
                                tr("Открыть окно со списком вагонов"));
    connect(m_carriagesAct, &QAction::triggered, this, &MainWindow::slotCarriages);

    m_usersAct = makeAction("actionUsers", QStringLiteral(":users"), tr("Управление доступом"),
                            tr("Управление доступом ПО ВЕКТА"));
    connect(m_usersAct, &QAction::triggered, this, &MainWindow::slotOpenUsers);

    m_prognozAct = makeAction("actionPrognoz", QStringLiteral(":prognoz"), tr("Прогнозирование"),
                              tr("Обработка данных и прогнозирование параметров колёсных пар"));
    connect(m_prognozAct, &QAction::triggered, this, &MainWindow::slotPrognozing);

    m_restoreAct = makeAction("actionRestore", QStringLiteral(":restore"), tr("Восстановление"),
                              tr("Восстановление отбракованных измерений колёсных пар"));
    connect(m_restoreAct, &QAction::triggered, this, &MainWindow::slotRestoreMsr);

    m_aboutAct = makeAction("actionAbout", QStringLiteral(":about"), tr("О программе"),
                            tr("Показать информацию о программе"));
    connect(m_aboutAct, &QAction::triggered, this, &MainWindow::slotAbout);

    m_closeAct = makeAction("actionCloseWindow", QStringLiteral(":window-close"), tr("Закрыть окно"),
                            tr("Закрыть активное окно"));
    connect(m_closeAct, &QAction::triggered, m_mdiArea, &QMdiArea::closeActiveSubWindow);

    m_closeAllAct = makeAction("actionCloseAll", QString(), tr("Закрыть все"), tr("Закрыть все окна"));
    connect(m_closeAllAct, &QAction::triggered, m_mdiArea, &QMdiArea::closeAllSubWindows);

    m_connectAct = makeAction("actionConnect", QStringLiteral(":connect"), tr("Подключить"),
                              tr("Выполнить подключение к БД"));
    m_connectAct->setShortcut(QKeySequence(QStringLiteral("Ctrl+J")));
    connect(m_connectAct, &QAction::triggered, this, &MainWindow::slotConnect);

    m_disconnectAct = makeAction("actionDisconnect", QStringLiteral(":disconnect"), tr("Отключить"),
                                 tr("Отключиться от БД"));
    connect(m_disconnectAct, &QAction::triggered, this, &MainWindow::slotDisconnect);

    m_tileAct = makeAction("actionTile", QStringLiteral(":window-tile vertical"), tr("&Расположить вертикально"),
                           tr("Расположить все окна вертикально"));
    connect(m_tileAct, &QAction::triggered, m_mdiArea, &QMdiArea::tileSubWindows);

    m_cascadeAct = makeAction("actionCascade", QStringLiteral(":window-cascade"), tr("&Показать все"),
                              tr("Показать все окна"));
    connect(m_cascadeAct, &QAction::triggered, m_mdiArea, &QMdiArea::cascadeSubWindows);

    m_nextAct = makeAction("actionNextWindow", QStringLiteral(":window-next"), tr("Следующее"),
                           tr("Активировать следующее окно"));
    m_nextAct->setShortcuts(QKeySequence::NextChild);
    connect(m_nextAct, &QAction::triggered, m_mdiArea, &QMdiArea::activateNextSubWindow);

    m_previousAct = makeAction("actionPreviousWindow", QStringLiteral(":window-previous"), tr("Предыдущее"),
                               tr("Активировать предыдущее окно"));
    m_previousAct->setShortcuts(QKeySequence::PreviousChild);
    connect(m_previousAct, &QAction::triggered, m_mdiArea, &QMdiArea::activatePreviousSubWindow);

    m_windowSeparator = new QAction(this);
    m_windowSeparator->setSeparator(true);

    // Enabled only while a sub-window is active; see updateActions.
    m_windowActions = {m_closeAct, m_closeAllAct, m_tileAct, m_cascadeAct, m_nextAct, m_previousAct};
    // Enabled only while connected and shown only for a granted module; both update methods walk
    // this list.
    m_moduleActions = {m_loadSessionAct, m_teachAct, m_wheelSetsAct, m_correlAct,
                       m_usersAct,       m_prognozAct, m_carriagesAct, m_restoreAct};
}

void MainWindow::createMenus()
{
    m_fileMenu = menuBar()->addMenu(tr("Файл"));
    m_fileMenu->addAction(m_carriagesAct);
    m_fileMenu->addAction(m_loadSessionAct);
    m_fileMenu->addAction(m_wheelSetsAct);
    m_fileMenu->addSeparator();
    m_fileMenu->addAction(m_connectAct);
    m_fileMenu->addAction(m_disconnectAct);
    m_fileMenu->addSeparator();
    m_fileMenu->addAction(m_quitAct);

    m_serviceMenu = menuBar()->addMenu(tr("Сервис"));
    m_serviceMenu->addAction(m_correlAct);
    m_serviceMenu->addAction(m_teachAct);
    m_serviceMenu->addAction(m_prognozAct);
    m_serviceMenu->addSeparator();
    m_serviceMenu->addAction(m_restoreAct);
    m_serviceMenu->addSeparator();
    m_serviceMenu->addAction(m_usersAct);

    m_windowMenu = menuBar()->addMenu(tr("Окно"));
    connect(m_windowMenu, &QMenu::aboutToShow, this, &MainWindow::updateWindowMenu);
    // Filled once now and rebuilt each time the menu is about to open.
    updateWindowMenu();

    menuBar()->addSeparator();

    m_helpMenu = menuBar()->addMenu(tr("Справка"));
    m_helpMenu->addAction(m_aboutAct);
}

void MainWindow::updateActions()
{
    const bool hasActive = m_mdiArea->activeSubWindow() != nullptr;
    for (QAction *action : qAsConst(m_windowActions))
        action->setEnabled(hasActive);
    const bool connected = clientSession().isConnected();
    // Connect and disconnect are never enabled together: the session state picks exactly one.
    m_connectAct->setEnabled(!connected);
    m_disconnectAct->setEnabled(connected);
    for (QAction *action : qAsConst(m_moduleActions))
        action->setEnabled(connected);
    // Quit and About stay enabled in every state.
    m_quitAct->setEnabled(true);
    m_aboutAct->setEnabled(true);
}

void MainWindow::updateModuleActions()
{
    // Everything is hidden first and each granted id then turns its actions back on, so an action
    // shared by two ids (wheel sets, carriages) shows when either is granted.
    for (QAction *action : qAsConst(m_moduleActions))
        action->setVisible(false);
    m_serviceMenu->menuAction()->setVisible(false);
    m_moduleSeparator->setVisible(false);

    const ClientSession &session = clientSession();
    // While disconnected, the service menu, the module actions and their separator all stay
    // hidden.
    if (!session.isConnected())
        return;
    m_serviceMenu->menuAction()->setVisible(true);

    // For example, ids {3, 4} show carriages and users, and {1} shows teach, wheel sets,
    // correlation and prognoz.
    const QSet<int> ids = session.progModules();
    for (const int id : ids) {
        switch (id) {
        case WearModule:
            m_teachAct->setVisible(true);
            m_wheelSetsAct->setVisible(true);
            m_correlAct->setVisible(true);
            m_prognozAct->setVisible(true);
            break;
        case WheelSetsModule:
            m_wheelSetsAct->setVisible(true);
            break;
        case CarriagesModule:
            m_carriagesAct->setVisible(true);
            break;
        case AccessModule:
            m_usersAct->setVisible(true);
            break;
        case LoadModule:
            m_loadSessionAct->setVisible(true);
            m_carriagesAct->setVisible(true);
            m_restoreAct->setVisible(true);
            break;
        default:
            break;
        }
    }
    // The separator shows for any non-empty id set, even one whose ids match no case.
    m_moduleSeparator->setVisible(!ids.isEmpty());
}

void MainWindow::updateBarMessage(const QString &message)
{
    m_statusLabel->setText(message);
}

void MainWindow::updateWindowMenu()
{
    // Cleared and rebuilt on every opening, so the list matches the sub-windows open at that
    // moment.
    m_windowMenu->clear();
    m_windowMenu->addAction(m_closeAct);
    m_windowMenu->addAction(m_closeAllAct);
    m_windowMenu->addSeparator();
    m_windowMenu->addAction(m_tileAct);
    m_windowMenu->addAction(m_cascadeAct);
    m_windowMenu->addSeparator();
    m_windowMenu->addAction(m_nextAct);
    m_windowMenu->addAction(m_previousAct);
    m_windowMenu->addAction(m_windowSeparator);

    const QList<QMdiSubWindow *> windows = m_mdiArea->subWindowList(QMdiArea::CreationOrder);
    m_windowSeparator->setVisible(!windows.isEmpty());
    QMdiSubWindow *active = m_mdiArea->activeSubWindow();
    for (QMdiSubWindow *subWindow : windows) {
        QWidget *widget = subWindow->widget();
        if (!widget)
            continue;
        // The title is shown as it is: '&' is no mnemonic here.
        QString text = widget->windowTitle();
        // For example, a title "A&B" becomes "A&&B" and shows as A&B.
        text.replace(QLatin1Char('&'), QStringLiteral("&&"));
        QAction *action = m_windowMenu->addAction(text);
        action->setCheckable(true);
        // Only the active window's entry is checked; none is checked when no window is active.
        action->setChecked(active && widget == active->widget());
        connect(action, &QAction::triggered, m_windowMapper, qOverload<>(&QSignalMapper::map));
        // Triggering the entry reaches setActiveSubWindow with this sub-window through the mapper.
        m_windowMapper->setMapping(action, subWindow);
    }
    // The window actions are also brought up to date each time the menu opens.
    updateActions();
}

ChildBaseWindow *MainWindow::findChildWindow(int tag) const
{
    const QList<QMdiSubWindow *> windows = m_mdiArea->subWindowList(QMdiArea::CreationOrder);
    for (QMdiSubWindow *subWindow : windows) {
        // Sub-windows holding anything other than a ChildBaseWindow are skipped.
        auto *window = qobject_cast<ChildBaseWindow *>(subWindow->widget());
        if (window && window->windowTag() == tag)
            return window;
    }
    // Returns the first match in creation order, or null when the tag has no open window.
    return nullptr;
}

void MainWindow::showChildWindow(int tag)
{
    // A window already open for the tag is only brought forward, maximized.
    if (ChildBaseWindow *open = findChildWindow(tag)) {
        showWindowMaximized(open);
        return;
    }
    // A window of this tag is still loading (its call waits in a local
    // event loop): one window per tag.
    if (m_loadingTags.contains(tag)) {
        showBusy();
        return;
    }

    // A tag the factory cannot create gives a warning and nothing else.
    ChildBaseWindow *created = windowFactory().create(tag);
    if (!created) {
        showWarningTo(tr("Ошибка создания формы tag = %1").arg(tag), this);
        return;
    }
    QPointer<ChildBaseWindow> window(created);
    QPointer<MainWindow> self(this);
    QString error;
    bool loaded = false;
    // The tag is marked before the load, so a second request for it during the load's local event
    // loop finds it and shows busy.
    m_loadingTags.insert(tag);
    {
        ServerCallGuard call;
        // The data is loaded under a ServerCallGuard that is released as soon as this block ends.
        loaded = window->loadData(error);
    }
    // If the main window was destroyed during the load, only the new window is deleted;
    // m_loadingTags went with the main window.
    if (!self) {
        delete window.data();
        return;
    }
    m_loadingTags.remove(tag);
    // The window itself may have been destroyed during the load; then nothing is left to show.
    if (!window)
        return;
    if (!loaded) {
        delete window.data();
        showWarningTo(error, this);
        return;
    }
    // Only a window whose data loaded is added to the MDI area.
    slotAddChildWindow(window);
}

void MainWindow::slotAddChildWindow(ChildBaseWindow *window)
{
    if (!window)
        return;
    // Closing the sub-window deletes the child window, so findChildWindow no longer finds it
    // afterwards.
    window->setAttribute(Qt::WA_DeleteOnClose);
    QMdiSubWindow *subWindow = m_mdiArea->addSubWindow(window);
    subWindow->showMaximized();
    m_board->addWindow(window);
}

void MainWindow::setActiveSubWindow(QWidget *window)
{
    if (auto *subWindow = qobject_cast<QMdiSubWindow *>(window))
        m_mdiArea->setActiveSubWindow(subWindow);
}

// The same as the QWidget overload, for callers that hold a QObject.
void MainWindow::setActiveSubWindow(QObject *window)
{
    if (auto *subWindow = qobject_cast<QMdiSubWindow *>(window))
        m_mdiArea->setActiveSubWindow(subWindow);
}

void MainWindow::slotOpenLoadSession()
{
    showChildWindow(LoadSessionsWindowTag);
}

void MainWindow::slotOpenCarriages()
{
    showChildWindow(CarriageMeasuresWindowTag);
}

void MainWindow::slotOpenUsers()
{
    showChildWindow(UsersWindowTag);
}

void MainWindow::slotCarriages()
{
    showChildWindow(CarriagesWindowTag);
}

void MainWindow::slotRestoreMsr()
{
    showChildWindow(RestoreMeasuresWindowTag);
}

void MainWindow::slotConnect()
{
    // The guard is inactive while another call of this window runs, and beginCall then refuses
    // with the busy message.
    ServerCallGuard call(this);
    if (!beginCall(call))
        return;
    ClientSession &session = clientSession();
    QPointer<MainWindow> self(this);
    // A session that is already connected skips the login and only refreshes the actions.
    if (!session.isConnected() && runLoginLoop()) {
        if (!self)
            return;
        QString error;
        // The module directory is loaded right after a login; if that load fails, the session is
        // logged out again.
        if (!loadProgModuleDirectory(progModuleDirectory(), error)) {
            if (!self)
                return;
            showWarningTo(error, this);
            QString logoutError;
            // A failed logout is only reported; the actions then follow whatever state the session
            // is left in.
            if (!serverLogout(logoutError) && self)
                showInformationTo(logoutError, this);
            if (!self)
                return;
            updateModuleActions();
            updateActions();
            return;
        }
        if (!self)
            return;
        // The user's display name goes in the status label.
        m_statusLabel->setText(session.userName());
    }
    if (!self)
        return;
    updateActions();
    updateModuleActions();
}

void MainWindow::showBusy()
{
    showInformationTo(ServerCallGuard::busyText(), this);
}

bool MainWindow::refuseWhileCallsRun()
{
    // Any running call in the client, not only one of this window's, blocks disconnect and quit.
    if (ServerCallGuard::runningCalls() == 0)
        return false;
    showBusy();
    return true;
}

// A command of the main window while another of its calls waits is refused
// with a word, never silently: the user would take it for done.
bool MainWindow::beginCall(const ServerCallGuard &call)
{
    if (call.isActive())
        return true;
    showBusy();
    return false;
}

void MainWindow::slotDisconnect()
{
    if (refuseWhileCallsRun())
        return;
    // Disconnecting first closes every sub-window, once the user agrees.
    if (!m_mdiArea->subWindowList().isEmpty()) {
        if (!askQuestion(tr("Перед отключением программы от сервера все окна будут закрыты. Вы согласны?"), this))
            return;
        m_mdiArea->closeAllSubWindows();
        // A window that refused to close (an editor kept open) keeps the
        // connection too.
        if (!m_mdiArea->subWindowList().isEmpty())
            return;
    }
    ServerCallGuard call(this);
    if (!beginCall(call))
        return;
    QPointer<MainWindow> self(this);
    QString error;
    const bool loggedOut = serverLogout(error);
    if (!self)
        return;
    // On success the user name is cleared from the status label; on failure the session stays
    // connected, and the actions show that.
    if (loggedOut)
        m_statusLabel->clear();
    else
        showInformationTo(error, this);
    updateModuleActions();
    updateActions();
}

// Shared body of the two server-side calculations: request fills the error and returns false on
// failure, and the result is shown as an information box or a critical box.
void MainWindow::runServiceCommand(bool (*request)(QString &), const QString &success)
{
    ServerCallGuard call(this);
    if (!beginCall(call))
        return;
    QPointer<MainWindow> self(this);
    // The wait cursor lasts for the call and is restored on every return path.
    WaitCursor wait;
    QString error;
    const bool ok = request(error);
    // The call may outlive the window; then no box is shown.
    if (!self)
        return;
    if (ok)
        showInformationTo(success, this);
    else
        showCriticalTo(error, this);
}

void MainWindow::slotCorrelCalc()
{
    runServiceCommand(&requestCorrelCalc, tr("Расчет коэффициентов корреляции выполнен успешно!"));
}

void MainWindow::slotPrognozing()
{
    runServiceCommand(&requestPrognoz, tr("Прогнозирование параметров колёсных пар выполнено успешно!"));
}

void MainWindow::slotNNLearningCalc()
{
    ServerCallGuard call(this);
    if (!beginCall(call))
        return;
    QSettings settings(clientOrganizationName(), clientApplicationName());
    // Opens in the directory of the last chosen weights file; Cancel gives an empty name, and
    // nothing else happens.
    const QString fileName =
        getOpenFileName(this, tr("Открытие файла с весовыми коэффициентами"),
                        settings.value(kWeightsDirKey).toString(), tr("Csv файлы (*.csv)"));
    if (fileName.isEmpty())
        return;
    // The directory is remembered even if reading the file then fails.
    settings.setValue(kWeightsDirKey, QFileInfo(fileName).absolutePath());

    QPointer<MainWindow> self(this);
    WaitCursor wait;
    QVector<double> weights;
    QString error;
    // A file that cannot be read is reported before any server call is made.
    if (!loadWeightCoefficients(error, fileName, weights)) {
        showCriticalTo(tr("При загрузке весовых коэффициентов нейронов произошла ошибка: ") + error, this);
        return;
    }
    const bool ok = requestUploadWeights(weights, error);
    if (!self)
        return;
    if (ok)
        showInformationTo(tr("Весовые коэффициенты нейронных сетей успешно обновлены!"), this);
    else
        showCriticalTo(error, this);
}

void MainWindow::slotAbout()
{
    // The body is shown as rich text, hence the <br> tags; the version comes from systemVersion().
    showAbout(this, tr("О программе '%1'").arg(windowTitle()),
              tr("Программа моделирования износа колёсных пар.<br><br>Version: %1").arg(systemVersion()));
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Closing is refused while any server call runs.
    if (refuseWhileCallsRun()) {
        event->ignore();
        return;
    }
    // Otherwise the user must confirm; declining keeps the program open.
    if (askQuestion(tr("Программа будет закрыта. Вы согласны?"), this))
        event->accept();
    else
        event->ignore();
}

} // namespace Axl::Client
