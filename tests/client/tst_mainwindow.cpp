// The main window: actions by program module, the window menu, opening
// working windows through the factory, connect and disconnect, the service
// commands and the guards against running server calls.

#include "client/shell/childbasewindow.h"
#include "client/shell/clientsession.h"
#include "client/shell/clientsettings.h"
#include "client/shell/logindialog.h"
#include "client/shell/mainwindow.h"
#include "client/shell/messages.h"
#include "client/shell/resources.h"
#include "client/shell/servercallguard.h"
#include "client/shell/windowfactory.h"
#include "client/shell/windowsboard.h"
#include "support/dialoganswers.h"
#include "support/fakehttpserver.h"
#include "support/modaldialoghelper.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>

#include <functional>
#include <memory>

using namespace Axl::Client;
using Axl::Test::DialogAnswers;
using Axl::Test::FakeHttpServer;
using Axl::Test::ModalDialogHelper;

namespace {

// Tags of the test windows registered with the process-wide factory.
enum { GoodTag = 1, OtherTag = 4, ThirdTag = 5, FailingTag = 2, NullTag = 3, UnknownTag = 9 };

// Counters and a hook shared by every TestWindow. init() replaces the whole struct, so each test
// counts only the windows it creates itself and starts with no hook.
struct WindowLog
{
    // Incremented in the TestWindow constructor, so it also counts a window whose loadData then
    // fails.
    int created = 0;
    // Incremented in the destructor. Comparing it with created shows whether a failed or closed
    // window was really deleted, not just hidden.
    int destroyed = 0;
    // Empty unless a test sets it. It runs at the start of every loadData, so a test can call back
    // into the main window while a window is still being opened.
    std::function<void()> duringLoad;
};

// A single global instance, because the factory creators are captureless lambdas registered once
// for the whole process and cannot be handed a per-test object.
WindowLog s_log;

// A working window whose load succeeds or fails by a constructor flag. It lets the tests drive the
// main window's open path through the factory without any server data.
class TestWindow : public ChildBaseWindow
{
public:
    // The title is "Окно " followed by the tag, so window menu entries can be compared by text.
    // For example, tag 4 gives "Окно 4".
    TestWindow(int tag, bool loads)
        : ChildBaseWindow(tag)
        , m_loads(loads)
    {
        ++s_log.created;
        setWindowTitle(QStringLiteral("Окно %1").arg(tag));
    }
    ~TestWindow() override { ++s_log.destroyed; }
    // First runs the duringLoad hook if one is set, then returns the flag. On failure it fills
    // error with the fixed text that unknownTagOrFailedLoadOpensNothing expects as its third
    // warning.
    bool loadData(QString &error) override
    {
        if (s_log.duringLoad)
            s_log.duringLoad();
        if (!m_loads)
            error = QStringLiteral("Ошибка получения списка вагонов: сеть недоступна");
        return m_loads;
    }

private:
    // Fixed at construction: true for the good tags, false only for FailingTag.
    const bool m_loads;
};

// The order matters. visibleModuleActions keeps it and QCOMPARE of string lists is
// order-sensitive, so every expected list in moduleActions_data follows this order.
QStringList moduleActionNames()
{
    return {"actionLoadSession", "actionTeach", "actionWheelSets", "actionCorrelation",
            "actionUsers",       "actionPrognoz", "actionCarriages", "actionRestore"};
}

// Each name must be the object name of an existing QAction child of the window, because the result
// of findChild is dereferenced without a check.
QStringList visibleModuleActions(const MainWindow &window)
{
    QStringList visible;
    for (const QString &name : moduleActionNames()) {
        if (window.findChild<QAction *>(name)->isVisible())
            visible.append(name);
    }
    return visible;
}

QAction *action(const MainWindow &window, const char *name)
{
    // findChild returns null when no QAction child has this object name. Callers use the result
    // directly, so a misspelt name crashes the test rather than failing a comparison.
    return window.findChild<QAction *>(QString::fromLatin1(name));
}

// Assigns a fresh ClientSession to the process-wide session before setting anything, so the
// connected flag, token and modules of an earlier test cannot leak in. Modules are set even when
// connected is false, which lets the disconnected row show that modules alone reveal no action.
void setSession(bool connected, const QSet<int> &modules, quint16 port = 1)
{
    ClientSession &session = clientSession();
    session = ClientSession();
    session.setServer(FakeHttpServer::host());
    session.setPort(port);
    session.setToken("tok");
    session.setProgModuleIds(modules);
    if (connected)
        session.setConnected();
}

// A handler for ModalDialogHelper that fills the login dialog and accepts it through slotOk. If
// the dialog is not a LoginDialog, QVERIFY returns from this lambda only, leaving the fields
// unfilled.
ModalDialogHelper::Handler answerLogin(const QString &user, quint16 port)
{
    return [=](QDialog *dialog) {
        auto *login = qobject_cast<LoginDialog *>(dialog);
        QVERIFY(login);
        login->userEdit()->setText(user);
        login->passwordEdit()->setText(QStringLiteral("pw"));
        login->serverEdit()->setText(FakeHttpServer::host());
        login->portEdit()->setText(QString::number(port));
        login->slotOk();
    };
}

// Builds the login envelope with usr_name and one {"pmd_id": id} object per module. For example,
// {2, 3} gives [{"pmd_id":2},{"pmd_id":3}]. It adds an Auth-Token header whose value the later
// directory request is checked to carry.
FakeHttpServer::Reply loginReply(const QString &name, const QList<int> &modules)
{
    QJsonArray array;
    for (const int id : modules)
        array.append(QJsonObject{{"pmd_id", id}});
    FakeHttpServer::Reply reply =
        FakeHttpServer::envelope(QJsonObject{{"usr_name", name}, {"prog_modules", array}});
    reply.headers.append(FakeHttpServer::Header("Auth-Token", "tok-main"));
    return reply;
}

// Flattens a menu for comparison. Hidden entries are skipped, a separator becomes "|", and a
// checked entry gets a trailing "*". For example, the active entry for tag 4 reads "Окно 4*".
QStringList menuTexts(QMenu *menu)
{
    QStringList texts;
    for (QAction *entry : menu->actions()) {
        if (!entry->isVisible())
            continue;
        texts.append(entry->isSeparator() ? QStringLiteral("|")
                                          : entry->text() + (entry->isChecked() ? QStringLiteral("*") : QString()));
    }
    return texts;
}

} // namespace

class tst_MainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void moduleActions_data();
    void moduleActions();
    void windowMenuListsSubWindows();
    void oneWindowPerTag();
    void unknownTagOrFailedLoadOpensNothing();
    void statusLabelShowsTipsAndClears();
    void aboutAndCloseQuestion();

    void connectShowsTheUsersModules();
    void failedDirectoryLoadLogsOutAgain();
    void disconnectClosesWindowsAndClearsTheLabel();
    void runningCallBlocksQuitDisconnectAndSecondCall();
    void commandDuringServiceCallSaysBusy_data();
    void commandDuringServiceCallSaysBusy();
    void serviceCommandsReport_data();
    void serviceCommandsReport();
    void weightUpload();

private:
    std::unique_ptr<MainWindow> makeWindow();

    // Started once in initTestCase and kept for all tests. init() resets it, so request counts and
    // replies start empty in each test.
    FakeHttpServer m_server;
};

// The creators are registered once for the process-wide factory. NullTag's creator returns null to
// reach the factory-failure branch, while UnknownTag is never registered, so the two
// missing-window cases stay distinct.
void tst_MainWindow::initTestCase()
{
    initClientResources();
    QVERIFY(m_server.listen());
    WindowFactory &factory = windowFactory();
    factory.registerCreator(GoodTag, [] { return new TestWindow(GoodTag, true); });
    factory.registerCreator(OtherTag, [] { return new TestWindow(OtherTag, true); });
    factory.registerCreator(ThirdTag, [] { return new TestWindow(ThirdTag, true); });
    factory.registerCreator(FailingTag, [] { return new TestWindow(FailingTag, false); });
    factory.registerCreator(NullTag, []() -> ChildBaseWindow * { return nullptr; });
}

// Disconnecting and a failed connect both send PUT /api/logout, so a success reply for it is
// installed after every reset. Settings are cleared so a weights directory stored by one test is
// not seen by the next.
void tst_MainWindow::init()
{
    m_server.reset();
    m_server.setReply("PUT", "/api/logout", FakeHttpServer::envelope(QJsonValue::Null));
    s_log = WindowLog();
    setSession(false, {}, m_server.port());
    QSettings(clientOrganizationName(), clientApplicationName()).clear();
}

// Every test must leave no ServerCallGuard call running. A test that returns early while a call
// waits fails here rather than blocking the later tests.
void tst_MainWindow::cleanup()
{
    QCOMPARE(ServerCallGuard::runningCalls(), 0);
    clientSession().setDisconnected();
}

// The window is registered with setMainWindow before it is shown. The unique_ptr deletes it when
// the test returns, after the test's DialogAnswers and ModalDialogHelper objects, which are
// declared later.
std::unique_ptr<MainWindow> tst_MainWindow::makeWindow()
{
    auto window = std::make_unique<MainWindow>(nullptr, false);
    setMainWindow(window.get());
    window->show();
    return window;
}

// The separator is visible only when connected with a non-empty module set. "no modules" hides it,
// while "unknown 7" shows it even though no action is visible. Module 1 alone shows four actions,
// module 5 three, and {2, 3} two.
void tst_MainWindow::moduleActions_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QList<int>>("modules");
    QTest::addColumn<QStringList>("visible");
    QTest::addColumn<bool>("separator");

    QTest::newRow("disconnected") << false << QList<int>{1, 2, 3, 4, 5} << QStringList() << false;
    QTest::newRow("no modules") << true << QList<int>{} << QStringList() << false;
    QTest::newRow("1") << true << QList<int>{1}
                       << QStringList{"actionTeach", "actionWheelSets", "actionCorrelation", "actionPrognoz"} << true;
    QTest::newRow("5") << true << QList<int>{5}
                       << QStringList{"actionLoadSession", "actionCarriages", "actionRestore"} << true;
    QTest::newRow("2 and 3") << true << QList<int>{2, 3} << QStringList{"actionWheelSets", "actionCarriages"} << true;
    QTest::newRow("1 to 5") << true << QList<int>{1, 2, 3, 4, 5} << moduleActionNames() << true;
    QTest::newRow("unknown 7") << true << QList<int>{7} << QStringList() << true;
}

void tst_MainWindow::moduleActions()
{
    QFETCH(bool, connected);
    QFETCH(QList<int>, modules);
    QFETCH(QStringList, visible);
    QFETCH(bool, separator);

    // The QList rows are turned into the QSet that setSession expects, so duplicate ids in a row
    // would collapse.
    setSession(connected, QSet<int>(modules.begin(), modules.end()), m_server.port());
    auto window = makeWindow();
    QCOMPARE(visibleModuleActions(*window), visible);
    QCOMPARE(window->moduleSeparator()->isVisible(), separator);
    // The service menu is shown exactly when connected, whatever the modules are.
    QCOMPARE(window->serviceMenu()->menuAction()->isVisible(), connected);
    QCOMPARE(action(*window, "actionConnect")->isEnabled(), !connected);
    QCOMPARE(action(*window, "actionDisconnect")->isEnabled(), connected);
    for (const QString &name : visible)
        QVERIFY(window->findChild<QAction *>(name)->isEnabled());
    QVERIFY(action(*window, "actionQuit")->isEnabled());
    QVERIFY(action(*window, "actionAbout")->isEnabled());
    QVERIFY(!action(*window, "actionCloseWindow")->isEnabled()); // no sub-window
    // Hidden actions are gone from the tool bar too.
    for (QAction *entry : window->toolBar()->actions()) {
        if (moduleActionNames().contains(entry->objectName()))
            QCOMPARE(entry->isVisible(), visible.contains(entry->objectName()));
    }
    clientSession().setDisconnected();
}

// The fixed part of the window menu comes first. After sub-windows are opened, a separator is
// added and then one entry per sub-window, in the order they were opened, with the active one
// starred.
void tst_MainWindow::windowMenuListsSubWindows()
{
    setSession(true, {1, 3, 5}, m_server.port());
    auto window = makeWindow();
    const QStringList fixed{"Закрыть окно", "Закрыть все", "|", "&Расположить вертикально", "&Показать все",
                            "|", "Следующее", "Предыдущее"};
    // Called before each comparison so the texts match the sub-windows open at that moment.
    window->updateWindowMenu();
    QCOMPARE(menuTexts(window->windowMenu()), fixed);

    window->showChildWindow(GoodTag);
    window->showChildWindow(OtherTag);
    window->showChildWindow(ThirdTag);
    // Index 1 is the OtherTag window, given the open order above, which is why the expected list
    // stars "Окно 4".
    window->mdiArea()->setActiveSubWindow(window->mdiArea()->subWindowList().at(1));
    window->updateWindowMenu();
    QCOMPARE(menuTexts(window->windowMenu()), fixed + QStringList({"|", "Окно 1", "Окно 4*", "Окно 5"}));
    QVERIFY(action(*window, "actionCloseWindow")->isEnabled());

    // Choosing an entry activates its window and checks its board button.
    window->windowMenu()->actions().last()->trigger();
    QCOMPARE(window->mdiArea()->activeSubWindow()->widget(), window->findChildWindow(ThirdTag));
    QCOMPARE(window->windowsBoard()->buttonOf(window->findChildWindow(ThirdTag))->isChecked(), true);
    QCOMPARE(window->windowsBoard()->buttonOf(window->findChildWindow(GoodTag))->isChecked(), false);
    clientSession().setDisconnected();
}

// Both triggers target one tag. The counters show that the second trigger reuses the open window
// instead of creating another one.
void tst_MainWindow::oneWindowPerTag()
{
    setSession(true, {3}, m_server.port());
    auto window = makeWindow();
    action(*window, "actionCarriages")->trigger();
    action(*window, "actionCarriages")->trigger();
    QCOMPARE(s_log.created, 1);
    QCOMPARE(window->mdiArea()->subWindowList().size(), 1);
    QCOMPARE(window->windowsBoard()->windowButtons().size(), 1);
    // created being 1 shows that the window opened by actionCarriages came from one of the
    // creators registered in initTestCase.
    ChildBaseWindow *open = window->findChildWindow(CarriagesWindowTag);
    QVERIFY(open);
    QVERIFY(open->testAttribute(Qt::WA_DeleteOnClose));
    QVERIFY(window->mdiArea()->activeSubWindow()->isMaximized());

    // A second request for the tag while its window still loads (the load
    // waits in a local event loop) opens no second window and says why.
    {
        DialogAnswers answers;
        // The hook asks for the same tag again from inside the first load. The nested request must
        // only show the busy text, so the total of created windows below rises by one, not two.
        s_log.duringLoad = [&] { window->showChildWindow(ThirdTag); };
        window->showChildWindow(ThirdTag);
        s_log.duringLoad = nullptr;
        QCOMPARE(answers.texts(), QStringList{ServerCallGuard::busyText()});
    }
    // Two windows in all: the one from actionCarriages and the single ThirdTag window.
    QCOMPARE(s_log.created, 2);
    QCOMPARE(window->mdiArea()->subWindowList().size(), 2);

    // Closing the window removes it and its button.
    window->mdiArea()->setActiveSubWindow(window->mdiArea()->subWindowList().first());
    action(*window, "actionCloseWindow")->trigger();
    // With WA_DeleteOnClose the closed window is deleted through a deferred-delete event. Flushing
    // those events is needed before checking the destroyed count and the lookup by tag.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(window->findChildWindow(CarriagesWindowTag), nullptr);
    QCOMPARE(window->windowsBoard()->windowButtons().size(), 1);
    QCOMPARE(s_log.destroyed, 1);
    clientSession().setDisconnected();
}

// The three failure paths each produce their own warning, parented to the main window: "tag = 9"
// for the unregistered tag, "tag = 3" for the null creator, and the loadData text for FailingTag.
// Only FailingTag constructs a window, and destroyed being 1 shows it is deleted again.
void tst_MainWindow::unknownTagOrFailedLoadOpensNothing()
{
    DialogAnswers answers;
    auto window = makeWindow();
    window->showChildWindow(UnknownTag);
    window->showChildWindow(NullTag);
    window->showChildWindow(FailingTag);
    QCOMPARE(answers.texts(), (QStringList{"Ошибка создания формы tag = 9", "Ошибка создания формы tag = 3",
                                           "Ошибка получения списка вагонов: сеть недоступна"}));
    for (const Axl::Client::MessageRequest &request : answers.messages()) {
        QCOMPARE(request.kind, MessageKind::Warning);
        QCOMPARE(request.parent, static_cast<QWidget *>(window.get()));
    }
    QVERIFY(window->mdiArea()->subWindowList().isEmpty());
    QVERIFY(window->windowsBoard()->windowButtons().isEmpty());
    QCOMPARE(s_log.created, 1);
    QCOMPARE(s_log.destroyed, 1);
}

// The status label follows the status bar's temporary message. showMessage replaces "Иванов" with
// the action's tip, and clearMessage leaves the label empty rather than restoring the name. The
// label stays plain text.
void tst_MainWindow::statusLabelShowsTipsAndClears()
{
    setSession(true, {3}, m_server.port());
    auto window = makeWindow();
    window->statusLabel()->setText(QStringLiteral("Иванов"));
    window->statusBar()->showMessage(action(*window, "actionCarriages")->statusTip());
    QCOMPARE(window->statusLabel()->text(), QStringLiteral("Открыть окно со списком вагонов"));
    window->statusBar()->clearMessage();
    QVERIFY(window->statusLabel()->text().isEmpty());
    QCOMPARE(window->statusLabel()->textFormat(), Qt::PlainText);
    clientSession().setDisconnected();
}

// Checks the title and About box, then that both close() and actionQuit ask for confirmation and
// that only a Yes closes the window.
void tst_MainWindow::aboutAndCloseQuestion()
{
    DialogAnswers answers;
    auto window = makeWindow();
    QCOMPARE(window->windowTitle(), QStringLiteral("Прогнозирование износа колёсных пар"));
    action(*window, "actionAbout")->trigger();
    QCOMPARE(answers.messages().last().kind, MessageKind::About);
    QCOMPARE(answers.messages().last().title, QStringLiteral("О программе 'Прогнозирование износа колёсных пар'"));
    QCOMPARE(answers.lastText(), QStringLiteral("Программа моделирования износа колёсных пар.<br><br>Version: 1.0.0.18"));

    // Queued answers are used by the next question in order, so this No is the one the close()
    // below receives.
    answers.queueButton(QMessageBox::No);
    QVERIFY(!window->close());
    QVERIFY(window->isVisible());
    QCOMPARE(answers.lastText(), QStringLiteral("Программа будет закрыта. Вы согласны?"));
    answers.queueButton(QMessageBox::No);
    action(*window, "actionQuit")->trigger();
    QVERIFY(window->isVisible());
    answers.queueButton(QMessageBox::Yes);
    QVERIFY(window->close());
    // All three queued buttons were used, so each of the three attempts to close asked exactly
    // once.
    QCOMPARE(answers.unanswered(), 0);
}

// The user name contains markup and the label must show it literally. Modules {2, 3} give the same
// two actions as the "2 and 3" row of moduleActions. The last request is the module directory,
// sent with the token from the login reply's header.
void tst_MainWindow::connectShowsTheUsersModules()
{
    DialogAnswers answers;
    ModalDialogHelper modal;
    m_server.setReply("PUT", "/api/login", loginReply(QStringLiteral("Иванов <b>И.</b>"), {2, 3}));
    m_server.setReply("GET", "/api/usr/progmodules",
                      FakeHttpServer::envelope(QJsonArray{QJsonObject{{"pmd_id", 2}, {"pmd_name", "Колёсные пары"}},
                                                          QJsonObject{{"pmd_id", 3}, {"pmd_name", "Вагоны"}}}));
    auto window = makeWindow();
    modal.expect(answerLogin(QStringLiteral("ivanov"), m_server.port()));
    action(*window, "actionConnect")->trigger();

    QCOMPARE(modal.handled(), 1);
    QVERIFY(answers.messages().isEmpty());
    QVERIFY(clientSession().isConnected());
    QCOMPARE(window->statusLabel()->text(), QStringLiteral("Иванов <b>И.</b>"));
    QCOMPARE(visibleModuleActions(*window), (QStringList{"actionWheelSets", "actionCarriages"}));
    QVERIFY(!action(*window, "actionConnect")->isEnabled());
    QVERIFY(action(*window, "actionDisconnect")->isEnabled());
    QCOMPARE(m_server.lastRequest().path, QByteArray("/api/usr/progmodules"));
    QCOMPARE(m_server.lastRequest().header("Auth-Token"), QByteArray("tok-main"));
}

// A 500 on the module directory, after a successful login, produces one warning, sends a logout
// and leaves the window exactly as if it had never connected.
void tst_MainWindow::failedDirectoryLoadLogsOutAgain()
{
    DialogAnswers answers;
    ModalDialogHelper modal;
    m_server.setReply("PUT", "/api/login", loginReply(QStringLiteral("Петров"), {1}));
    m_server.setReply("GET", "/api/usr/progmodules", FakeHttpServer::status(500));
    auto window = makeWindow();
    modal.expect(answerLogin(QStringLiteral("petrov"), m_server.port()));
    window->slotConnect();

    QCOMPARE(answers.messages().size(), 1);
    QCOMPARE(answers.messages().first().kind, MessageKind::Warning);
    QVERIFY(answers.lastText().startsWith(QStringLiteral("Ошибка получения списка программных модулей: ")));
    QCOMPARE(m_server.lastRequest().path, QByteArray("/api/logout"));
    QVERIFY(!clientSession().isConnected());
    QVERIFY(action(*window, "actionConnect")->isEnabled());
    QVERIFY(!action(*window, "actionDisconnect")->isEnabled());
    QVERIFY(visibleModuleActions(*window).isEmpty());
    QVERIFY(window->statusLabel()->text().isEmpty());

    // Cancelling the dialog leaves the client disconnected.
    modal.expect([](QDialog *dialog) { dialog->reject(); });
    window->slotConnect();
    QVERIFY(!clientSession().isConnected());
    QVERIFY(!window->serviceMenu()->menuAction()->isVisible());
}

// Disconnect asks first. No closes nothing and sends nothing. Yes closes all windows before
// logging out, so a refused logout still leaves them closed while the session stays connected.
void tst_MainWindow::disconnectClosesWindowsAndClearsTheLabel()
{
    DialogAnswers answers;
    setSession(true, {3, 5}, m_server.port());
    auto window = makeWindow();
    window->statusLabel()->setText(QStringLiteral("Иванов"));
    window->showChildWindow(GoodTag);
    window->showChildWindow(OtherTag);

    answers.queueButton(QMessageBox::No);
    action(*window, "actionDisconnect")->trigger();
    QCOMPARE(answers.lastText(),
             QStringLiteral("Перед отключением программы от сервера все окна будут закрыты. Вы согласны?"));
    QCOMPARE(window->mdiArea()->subWindowList().size(), 2);
    QCOMPARE(m_server.requestCount(), 0);
    // requestCount 0 above shows that a refused question sends no logout.
    QVERIFY(clientSession().isConnected());

    // A refused logout keeps the connection and says why.
    m_server.setReply("PUT", "/api/logout", FakeHttpServer::status(500));
    answers.queueButton(QMessageBox::Yes);
    action(*window, "actionDisconnect")->trigger();
    QVERIFY(window->mdiArea()->subWindowList().isEmpty());
    QVERIFY(window->windowsBoard()->windowButtons().isEmpty());
    QVERIFY(clientSession().isConnected());
    QCOMPARE(answers.messages().last().kind, MessageKind::Information);
    QVERIFY(answers.lastText().startsWith(QStringLiteral("Ошибка отключения от сервера: ")));
    QCOMPARE(window->statusLabel()->text(), QStringLiteral("Иванов"));

    m_server.setReply("PUT", "/api/logout", FakeHttpServer::envelope(QJsonValue::Null));
    action(*window, "actionDisconnect")->trigger();
    QVERIFY(!clientSession().isConnected());
    QVERIFY(window->statusLabel()->text().isEmpty());
    QVERIFY(action(*window, "actionConnect")->isEnabled());
    QVERIFY(visibleModuleActions(*window).isEmpty());
    // The successful logout carries the token set by setSession, not a token from any reply.
    QCOMPARE(m_server.lastRequest().header("Auth-Token"), QByteArray("tok"));
}

// The 300 ms delay keeps the correlation call waiting while the requestReceived handler runs.
// Another correlation, closing the window and disconnecting are each refused with the busy text,
// and only one request reaches the server.
void tst_MainWindow::runningCallBlocksQuitDisconnectAndSecondCall()
{
    DialogAnswers answers;
    setSession(true, {1}, m_server.port());
    auto window = makeWindow();
    FakeHttpServer::Reply slow = FakeHttpServer::envelope(QJsonValue::Null);
    slow.delayMs = 300;
    m_server.setReply("GET", "/api/ldm/correlcalc", slow);

    bool checked = false;
    // Only the first request, index 0, runs the checks. checked proves the handler ran while the
    // first trigger was still inside its call.
    connect(&m_server, &FakeHttpServer::requestReceived, this, [&](int index) {
        if (index != 0)
            return;
        checked = true;
        // While the correlation call waits: no second call, no quit, no
        // disconnect.
        action(*window, "actionCorrelation")->trigger();
        QVERIFY(!window->close());
        action(*window, "actionDisconnect")->trigger();
    });
    action(*window, "actionCorrelation")->trigger();
    // The connection is made to this test object, which lives across all tests, so it must be
    // removed before the next test installs its own handler.
    disconnect(&m_server, &FakeHttpServer::requestReceived, this, nullptr);

    QVERIFY(checked);
    QCOMPARE(m_server.requestCount(), 1);
    QVERIFY(window->isVisible());
    QVERIFY(clientSession().isConnected());
    // Three busy texts, for the second correlation, the close and the disconnect, come before the
    // success text of the one call that ran.
    QCOMPARE(answers.texts(), (QStringList{ServerCallGuard::busyText(), ServerCallGuard::busyText(),
                                           ServerCallGuard::busyText(),
                                           "Расчет коэффициентов корреляции выполнен успешно!"}));
    QVERIFY(!QApplication::overrideCursor());
}

// Each row names the slot that starts the first call, that call's method, path and success text,
// and the slot invoked while it waits. The slot slotConnect is among the second slots, so
// connecting is refused too.
void tst_MainWindow::commandDuringServiceCallSaysBusy_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QString>("done");
    QTest::addColumn<QByteArray>("second");

    const QString correlDone = QStringLiteral("Расчет коэффициентов корреляции выполнен успешно!");
    const QString prognozDone = QStringLiteral("Прогнозирование параметров колёсных пар выполнено успешно!");
    const QString weightsDone = QStringLiteral("Весовые коэффициенты нейронных сетей успешно обновлены!");
    QTest::newRow("prognosis, then correlation") << QByteArray("slotPrognozing") << QByteArray("GET")
                                                 << QByteArray("/api/ldm/prognoz") << prognozDone
                                                 << QByteArray("slotCorrelCalc");
    QTest::newRow("correlation, then prognosis") << QByteArray("slotCorrelCalc") << QByteArray("GET")
                                                 << QByteArray("/api/ldm/correlcalc") << correlDone
                                                 << QByteArray("slotPrognozing");
    QTest::newRow("prognosis, then prognosis") << QByteArray("slotPrognozing") << QByteArray("GET")
                                               << QByteArray("/api/ldm/prognoz") << prognozDone
                                               << QByteArray("slotPrognozing");
    QTest::newRow("correlation, then weight upload") << QByteArray("slotCorrelCalc") << QByteArray("GET")
                                                     << QByteArray("/api/ldm/correlcalc") << correlDone
                                                     << QByteArray("slotNNLearningCalc");
    QTest::newRow("weight upload, then correlation") << QByteArray("slotNNLearningCalc") << QByteArray("POST")
                                                     << QByteArray("/api/ldm/weights") << weightsDone
                                                     << QByteArray("slotCorrelCalc");
    QTest::newRow("prognosis, then connect") << QByteArray("slotPrognozing") << QByteArray("GET")
                                             << QByteArray("/api/ldm/prognoz") << prognozDone
                                             << QByteArray("slotConnect");
}

// A command refused because a service call of the main window still waits
// says so and sends nothing: without a word the user takes it for done.
void tst_MainWindow::commandDuringServiceCallSaysBusy()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QString, done);
    QFETCH(QByteArray, second);

    DialogAnswers answers;
    setSession(true, {1}, m_server.port());
    auto window = makeWindow();
    m_server.setReply(method, path, FakeHttpServer::envelope(QJsonValue::Null));
    // A valid weights file is queued so that, when slotNNLearningCalc comes first, its file dialog
    // has an answer and its POST is sent.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString weights = dir.filePath(QStringLiteral("weights.csv"));
    QFile file(weights);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("0.5\n-1.25\n");
    file.close();
    answers.queueFile(weights); // taken by the weight upload only

    // The first call's reply goes out once this slot has returned.
    QStringList textsDuring;
    // Both start at -1 so that, if the handler never runs, the comparisons below fail instead of
    // passing by chance.
    int requestsDuring = -1;
    int fileDialogsBefore = -1;
    connect(&m_server, &FakeHttpServer::requestReceived, this, [&](int index) {
        if (index != 0)
            return;
        fileDialogsBefore = answers.fileRequests().size();
        // invokeMethod finds the slot by name at run time and returns false if no invokable member
        // has that name, which QVERIFY turns into a failure.
        QVERIFY(QMetaObject::invokeMethod(window.get(), second.constData()));
        textsDuring = answers.texts();
        requestsDuring = m_server.requestCount();
    });
    QVERIFY(QMetaObject::invokeMethod(window.get(), first.constData()));
    disconnect(&m_server, &FakeHttpServer::requestReceived, this, nullptr);

    // Exactly one busy text was shown while the first call waited, before its success text.
    QCOMPARE(textsDuring, QStringList{ServerCallGuard::busyText()});
    QCOMPARE(answers.messages().first().parent, static_cast<QWidget *>(window.get()));
    QCOMPARE(requestsDuring, 1);
    // A refused weight upload opens no file dialog, so the count taken before the second command
    // is unchanged.
    QCOMPARE(answers.fileRequests().size(), fileDialogsBefore); // no file asked for
    QCOMPARE(m_server.requestCount(), 1);
    QCOMPARE(m_server.lastRequest().path, path);
    QCOMPARE(answers.texts(), (QStringList{ServerCallGuard::busyText(), done}));
    QCOMPARE(answers.unanswered(), 0);
    QVERIFY(clientSession().isConnected());
    QVERIFY(!QApplication::overrideCursor());
}

// The refused reply is an envelope built with a code and a message. The rows expect that message
// verbatim as a Critical box, while a plain envelope gives an Information box with the success
// text.
void tst_MainWindow::serviceCommandsReport_data()
{
    QTest::addColumn<QString>("actionName");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<FakeHttpServer::Reply>("reply");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");

    const auto ok = FakeHttpServer::envelope(QJsonValue::Null);
    const auto refused = FakeHttpServer::envelope(QJsonValue::Null, 4, QStringLiteral("Нет данных"));
    QTest::newRow("correlation done") << "actionCorrelation" << QByteArray("/api/ldm/correlcalc") << ok
                                      << int(MessageKind::Information)
                                      << "Расчет коэффициентов корреляции выполнен успешно!";
    QTest::newRow("correlation refused") << "actionCorrelation" << QByteArray("/api/ldm/correlcalc") << refused
                                         << int(MessageKind::Critical) << "Нет данных";
    QTest::newRow("prognosis done") << "actionPrognoz" << QByteArray("/api/ldm/prognoz") << ok
                                    << int(MessageKind::Information)
                                    << "Прогнозирование параметров колёсных пар выполнено успешно!";
    QTest::newRow("prognosis refused") << "actionPrognoz" << QByteArray("/api/ldm/prognoz") << refused
                                       << int(MessageKind::Critical) << "Нет данных";
}

// The handler records whether a wait cursor is set while the request reaches the server.
// Afterwards the cursor must be gone and exactly one message, parented to the window, must be
// shown.
void tst_MainWindow::serviceCommandsReport()
{
    QFETCH(QString, actionName);
    QFETCH(QByteArray, path);
    QFETCH(FakeHttpServer::Reply, reply);
    QFETCH(int, kind);
    QFETCH(QString, text);

    DialogAnswers answers;
    setSession(true, {1}, m_server.port());
    auto window = makeWindow();
    m_server.setReply("GET", path, reply);
    bool waitCursor = false;
    // The lambda takes no arguments, so Qt drops the index the signal passes.
    connect(&m_server, &FakeHttpServer::requestReceived, this,
            [&] { waitCursor = QApplication::overrideCursor() != nullptr; });
    window->findChild<QAction *>(actionName)->trigger();
    disconnect(&m_server, &FakeHttpServer::requestReceived, this, nullptr);

    QVERIFY(waitCursor);
    QVERIFY(!QApplication::overrideCursor());
    QCOMPARE(answers.messages().size(), 1);
    QCOMPARE(int(answers.messages().first().kind), kind);
    QCOMPARE(answers.lastText(), text);
    QCOMPARE(answers.messages().first().parent, static_cast<QWidget *>(window.get()));
}

// With no file queued, the dialog is cancelled. The dialog must open in the stored directory with
// the csv filter, the setting must stay "/old" and nothing may be sent.
void tst_MainWindow::weightUpload()
{
    DialogAnswers answers;
    setSession(true, {1}, m_server.port());
    auto window = makeWindow();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QSettings settings(clientOrganizationName(), clientApplicationName());
    settings.setValue(kWeightsDirKey, QStringLiteral("/old"));

    // Cancel: nothing changes.
    action(*window, "actionTeach")->trigger();
    QCOMPARE(answers.fileRequests().size(), 1);
    QCOMPARE(answers.fileRequests().first().caption, QStringLiteral("Открытие файла с весовыми коэффициентами"));
    QCOMPARE(answers.fileRequests().first().directory, QStringLiteral("/old"));
    QCOMPARE(answers.fileRequests().first().filter, QStringLiteral("Csv файлы (*.csv)"));
    QCOMPARE(settings.value(kWeightsDirKey).toString(), QStringLiteral("/old"));
    QCOMPARE(m_server.requestCount(), 0);

    // An empty file is refused before anything is sent.
    const QString empty = dir.filePath(QStringLiteral("empty.csv"));
    QFile(empty).open(QIODevice::WriteOnly);
    answers.queueFile(empty);
    action(*window, "actionTeach")->trigger();
    QCOMPARE(answers.messages().last().kind, MessageKind::Critical);
    QVERIFY(answers.lastText().startsWith(
        QStringLiteral("При загрузке весовых коэффициентов нейронов произошла ошибка: ")));
    QCOMPARE(m_server.requestCount(), 0);
    // sync() rereads the values another QSettings object wrote during the upload, so the
    // comparison sees the new directory.
    settings.sync();
    QCOMPARE(settings.value(kWeightsDirKey).toString(), dir.path());

    // A weight written with a comma is refused, not read as another number.
    const QString comma = dir.filePath(QStringLiteral("comma.csv"));
    QFile commaFile(comma);
    QVERIFY(commaFile.open(QIODevice::WriteOnly));
    commaFile.write("0.5\n0,125\n");
    commaFile.close();
    answers.queueFile(comma);
    action(*window, "actionTeach")->trigger();
    QCOMPARE(answers.messages().last().kind, MessageKind::Critical);
    QVERIFY2(answers.lastText().endsWith(QStringLiteral("Ошибка преобразования строки '0,125' в число")),
             qPrintable(answers.lastText()));
    QCOMPARE(m_server.requestCount(), 0);

    // A well-formed file leads to exactly one POST to /api/ldm/weights, then the success text,
    // with the wait cursor removed again.
    const QString good = dir.filePath(QStringLiteral("weights.csv"));
    QFile file(good);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("0.5\n-1.25\n");
    file.close();
    m_server.setReply("POST", "/api/ldm/weights", FakeHttpServer::envelope(QJsonValue::Null));
    answers.queueFile(good);
    action(*window, "actionTeach")->trigger();
    QCOMPARE(m_server.requestCount(), 1);
    QCOMPARE(m_server.lastRequest().path, QByteArray("/api/ldm/weights"));
    QCOMPARE(answers.lastText(), QStringLiteral("Весовые коэффициенты нейронных сетей успешно обновлены!"));
    QVERIFY(!QApplication::overrideCursor());
}

QTEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
