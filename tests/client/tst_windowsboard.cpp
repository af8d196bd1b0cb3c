// Working windows: the base window, the windows board, the window factory
// and the process-wide singletons.

#include "client/shell/childbasewindow.h"
#include "client/shell/clientsession.h"
#include "client/shell/progmoduledirectory.h"
#include "client/shell/resources.h"
#include "client/shell/servercallguard.h"
#include "client/shell/windowfactory.h"
#include "client/shell/windowsboard.h"
#include "support/dialoganswers.h"

#include <QAction>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProcess>
#include <QTest>
#include <QToolBar>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

using namespace Axl::Client;

namespace {

// A ChildBaseWindow whose loadData always succeeds, so tests can create windows with any tag and
// title without loading data.
class PlainWindow : public ChildBaseWindow
{
public:
    explicit PlainWindow(int tag, const QString &title = QString())
        : ChildBaseWindow(tag)
    {
        // An empty title keeps the title the base class set; busyWindowRefusesToClose expects that
        // default to be "ChildBaseWindow".
        if (!title.isEmpty())
            setWindowTitle(title);
    }
    bool loadData(QString &) override { return true; }
};

// Texts come in the order windowButtons returns them, so a comparison checks both which buttons
// exist and their order.
QStringList buttonTexts(const WindowsBoard &board)
{
    QStringList texts;
    for (QAction *button : board.windowButtons())
        texts.append(button->text());
    return texts;
}

// Checked states in the same order as buttonTexts, used to assert which single button marks the
// active window.
QList<bool> buttonChecks(const WindowsBoard &board)
{
    QList<bool> checks;
    for (QAction *button : board.windowButtons())
        checks.append(button->isChecked());
    return checks;
}

// Run in a child process: touches the session after the singletons were
// destroyed at exit. Registered before the first use, so it runs after
// the holder's own clean-up.
void touchSessionAfterExit()
{
    // The parent process expects this call to throw std::logic_error, because the session
    // singleton has already been destroyed when this handler runs.
    try {
        clientSession().isConnected();
        // Reached only if isConnected returns normally; the parent's comparison then fails on this
        // line.
        std::printf("no exception\n");
    } catch (const std::logic_error &error) {
        std::printf("logic_error: %s\n", error.what());
    }
    // Flushes so the parent's readAllStandardOutput receives the line before the child process
    // ends.
    std::fflush(stdout);
}

} // namespace

// A Qt Test class: QTest::qExec runs initTestCase once, then each private slot in the order
// declared, feeding each _data table row by row to its test.
class tst_WindowsBoard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { initClientResources(); }

    void shortTitle_data();
    void shortTitle();
    void buttonsFollowWindowsAndTheirTitles();
    void closingAWindowDropsItsButtonOnly();
    void destroyedWindowDropsItsButton();
    void activationChecksTheButtonOfTheActiveWindow();
    void boardActionsSendTheirSignals();
    void busyWindowRefusesToClose();

    void factoryKeepsFirstCreatorPerTag();
    void sessionReadsGrantedModules();
    void directoryOwnsItsModules();
    void singletonsAreProcessWideAndDieWithTheProcess();
};

// Titles of up to 20 characters are shown unchanged; longer ones become their first 18 characters
// plus "..". For example, the 21-character row keeps 18 characters, and 18 + 2 gives 20.
void tst_WindowsBoard::shortTitle_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("shown");
    // An empty title gives an empty result, with no ".." appended.
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("short") << QStringLiteral("Вагоны") << QStringLiteral("Вагоны");
    QTest::newRow("20 characters") << QStringLiteral("Сеансы загрузки 1234") << QStringLiteral("Сеансы загрузки 1234");
    QTest::newRow("21 characters") << QStringLiteral("Сеансы загрузки 12345") << QStringLiteral("Сеансы загрузки 12..");
    QTest::newRow("long") << QStringLiteral("Параметры колёсных пар вагона 123")
                          << QStringLiteral("Параметры колёсных..");
}

void tst_WindowsBoard::shortTitle()
{
    QFETCH(QString, title);
    QFETCH(QString, shown);
    QCOMPARE(WindowsBoard::shortTitle(title), shown);
    // Checks the table itself: no expected value may exceed the 20-character limit.
    QVERIFY(shown.size() <= 20);
}

void tst_WindowsBoard::buttonsFollowWindowsAndTheirTitles()
{
    WindowsBoard board;
    PlainWindow first(1, QStringLiteral("Сеансы загрузки"));
    PlainWindow second(4, QStringLiteral("Список вагонов"));
    board.addWindow(&first);
    board.addWindow(&second);
    QCOMPARE(buttonTexts(board), (QStringList{"Сеансы загрузки", "Список вагонов"}));
    // The newest window's button is checked and the earlier one is unchecked; buttons keep the
    // order in which windows were added.
    QCOMPARE(buttonChecks(board), (QList<bool>{false, true}));

    const QString longTitle = QStringLiteral("Параметры колёсных пар вагона 123");
    // The board follows title changes made after addWindow: the button text is derived again
    // through shortTitle, while the tooltip keeps the full title.
    second.setWindowTitle(longTitle);
    QAction *button = board.buttonOf(&second);
    QCOMPARE(button->text(), WindowsBoard::shortTitle(longTitle));
    QCOMPARE(button->toolTip(), longTitle);
    QCOMPARE(board.windowOf(button), &second);
}

// The windows lack WA_DeleteOnClose, so close() only hides the window; its button must still go
// while the object lives.
void tst_WindowsBoard::closingAWindowDropsItsButtonOnly()
{
    WindowsBoard board;
    QList<PlainWindow *> windows;
    for (int tag = 1; tag <= 3; ++tag) {
        windows.append(new PlainWindow(tag, QStringLiteral("Окно %1").arg(tag)));
        board.addWindow(windows.last());
    }
    // Only the middle window is closed, so the test also checks that the order of the remaining
    // buttons is kept.
    windows.at(1)->show();
    QVERIFY(windows.at(1)->close());
    QCOMPARE(buttonTexts(board), (QStringList{"Окно 1", "Окно 3"}));
    // A later title change of the closed window touches nothing.
    windows.at(1)->setWindowTitle(QStringLiteral("другое"));
    QCOMPARE(buttonTexts(board), (QStringList{"Окно 1", "Окно 3"}));
    // Deleting the two remaining windows must drop their buttons too, leaving the board empty.
    qDeleteAll(windows);
    QVERIFY(board.windowButtons().isEmpty());
}

void tst_WindowsBoard::destroyedWindowDropsItsButton()
{
    WindowsBoard board;
    auto *window = new PlainWindow(2, QStringLiteral("Измерения"));
    PlainWindow kept(3, QStringLiteral("Пользователи"));
    board.addWindow(window);
    board.addWindow(&kept);
    // Deleting the first of two windows checks that the remaining button still maps back to its
    // own window, and not to a position that has shifted.
    delete window; // no close event
    QCOMPARE(buttonTexts(board), QStringList{"Пользователи"});
    QCOMPARE(board.windowOf(board.windowButtons().first()), &kept);
}

void tst_WindowsBoard::activationChecksTheButtonOfTheActiveWindow()
{
    QMdiArea area;
    WindowsBoard board;
    // The board does not watch the area itself; this connection is what lets activation check a
    // button.
    connect(&area, &QMdiArea::subWindowActivated, &board, &WindowsBoard::slotSubWindowActivated);
    area.show();
    // Waits until the area is exposed, so sub-window activation happens on a visible area.
    QVERIFY(QTest::qWaitForWindowExposed(&area));

    QList<QMdiSubWindow *> subs;
    for (int tag = 1; tag <= 3; ++tag) {
        auto *window = new PlainWindow(tag, QStringLiteral("Окно %1").arg(tag));
        // With WA_DeleteOnClose, closeActiveSubWindow at the end destroys the window, and that is
        // what removes its button.
        window->setAttribute(Qt::WA_DeleteOnClose);
        subs.append(area.addSubWindow(window));
        subs.last()->showMaximized();
        board.addWindow(window);
    }
    QCOMPARE(buttonChecks(board), (QList<bool>{false, false, true}));

    area.setActiveSubWindow(subs.at(0));
    QCOMPARE(buttonChecks(board), (QList<bool>{true, false, false}));
    // QMdiArea activates in creation order by default, so the window after the first is window 2.
    area.activateNextSubWindow();
    QCOMPARE(buttonChecks(board), (QList<bool>{false, true, false}));
    // A null sub-window (all deactivated) leaves the buttons as they are.
    board.slotSubWindowActivated(nullptr);
    QCOMPARE(buttonChecks(board), (QList<bool>{false, true, false}));

    // Clicking a button shows its window and checks only that button.
    board.windowButtons().at(2)->trigger();
    QCOMPARE(area.activeSubWindow(), subs.at(2));
    QCOMPARE(buttonChecks(board), (QList<bool>{false, false, true}));

    // The active sub-window is window 3, so only "Окно 3" disappears.
    area.closeActiveSubWindow();
    QCOMPARE(buttonTexts(board), (QStringList{"Окно 1", "Окно 2"}));
}

void tst_WindowsBoard::boardActionsSendTheirSignals()
{
    WindowsBoard board;
    int closes = 0, tiles = 0, cascades = 0, nexts = 0, previous = 0;
    connect(&board, &WindowsBoard::signalCloseWindow, this, [&] { ++closes; });
    connect(&board, &WindowsBoard::signalTileWindows, this, [&] { ++tiles; });
    connect(&board, &WindowsBoard::signalCascadeWindow, this, [&] { ++cascades; });
    connect(&board, &WindowsBoard::signalNextWindow, this, [&] { ++nexts; });
    connect(&board, &WindowsBoard::signalPreviousWindow, this, [&] { ++previous; });
    const QList<QAction *> actions = board.toolBar()->actions();
    // Expects five board actions and a separator at the front; more actions may follow them.
    QVERIFY(actions.size() >= 6);
    for (int i = 0; i < 5; ++i) {
        QVERIFY(actions.at(i)->text().isEmpty());
        QVERIFY(!actions.at(i)->icon().isNull());
        actions.at(i)->trigger();
    }
    QVERIFY(actions.at(5)->isSeparator());
    // Each counter at exactly 1 shows that the five actions, in order, emit close, tile, cascade,
    // next and previous once each and nothing else.
    QCOMPARE((QList<int>{closes, tiles, cascades, nexts, previous}), (QList<int>{1, 1, 1, 1, 1}));
}

void tst_WindowsBoard::busyWindowRefusesToClose()
{
    // The refusal message is read back through answers.lastText() and must equal
    // ServerCallGuard::busyText().
    Axl::Test::DialogAnswers answers;
    WindowsBoard board;
    PlainWindow window(5, QStringLiteral("Восстановление"));
    // An untitled PlainWindow keeps the base class's default title; the temporary window dies at
    // the end of the statement.
    QCOMPARE(PlainWindow(1).windowTitle(), QStringLiteral("ChildBaseWindow"));
    board.addWindow(&window);
    window.show();
    {
        // While the guard lives, one call is counted and close() is refused, so the window stays
        // visible and keeps its button. Once the scope ends, the count returns to 0 and closing
        // succeeds.
        ServerCallGuard call(&window);
        QCOMPARE(ServerCallGuard::runningCalls(), 1);
        QVERIFY(!window.close());
        QVERIFY(window.isVisible());
        QCOMPARE(board.windowButtons().size(), 1);
        QCOMPARE(answers.lastText(), ServerCallGuard::busyText());
    }
    QCOMPARE(ServerCallGuard::runningCalls(), 0);
    QVERIFY(window.close());
    QVERIFY(board.windowButtons().isEmpty());
}

void tst_WindowsBoard::factoryKeepsFirstCreatorPerTag()
{
    WindowFactory factory;
    QVERIFY(factory.registerCreator(4, [] { return new PlainWindow(4, QStringLiteral("первое")); }));
    QVERIFY(!factory.registerCreator(4, [] { return new PlainWindow(4, QStringLiteral("второе")); }));
    QVERIFY(factory.registerCreator(1, [] { return new PlainWindow(1); }));
    QVERIFY(!factory.registerCreator(2, WindowFactory::Creator()));
    // Tags come out in ascending order even though 4 was registered before 1; the second creator
    // for 4 and the empty creator for 2 were rejected.
    QCOMPARE(factory.tags(), (QList<int>{1, 4}));
    QVERIFY(!factory.contains(2));
    QCOMPARE(factory.create(2), nullptr);

    std::unique_ptr<ChildBaseWindow> window(factory.create(4));
    QVERIFY(window);
    QCOMPARE(window->windowTitle(), QStringLiteral("первое"));
    QCOMPARE(window->windowTag(), 4);
    // The created window has no parent, so the caller owns it; here unique_ptr deletes it.
    QCOMPARE(window->parent(), nullptr);
}

void tst_WindowsBoard::sessionReadsGrantedModules()
{
    ClientSession session;
    QCOMPARE(session.port(), -1);
    QVERIFY(!session.isConnected());
    // The id 9 set here does not appear in progModules after setProgModules.
    session.setProgModuleIds({9});
    const QJsonArray modules = QJsonDocument::fromJson(
        R"([{"pmd_id": 2, "pmd_name": "a"}, {}, {"pmd_name": "no id"}, 7, {"pmd_id": 5}])").array();
    session.setProgModules(modules);
    // Traced entry by entry: pmd_id 2 gives 2; the empty object, the object without pmd_id and the
    // non-object 7 each give 0; pmd_id 5 gives 5. The set collapses the three zeros into one.
    QCOMPARE(session.progModules(), (QSet<int>{2, 0, 5}));
}

void tst_WindowsBoard::directoryOwnsItsModules()
{
    ProgModuleDirectory directory;
    directory.insert(new Axl::Accounts::ProgModule(3, QStringLiteral("Вагоны")));
    directory.insert(new Axl::Accounts::ProgModule(1, QStringLiteral("Износ")));
    directory.insert(new Axl::Accounts::ProgModule(3, QStringLiteral("Вагоны 2")));
    // Inserting id 3 again replaces the earlier module instead of adding one, so two entries
    // remain and the name is the later one.
    QCOMPARE(directory.size(), 2);
    QCOMPARE(directory.value(3)->name(), QStringLiteral("Вагоны 2"));
    QCOMPARE(directory.value(8), nullptr);
    // modules() lists id 1 first even though it was inserted after id 3.
    QCOMPARE(directory.modules().first()->id(), 1);
    directory.clear();
    QVERIFY(directory.isEmpty());
    // ASan reports the modules if clear() or the destructor leaked them.
    directory.insert(new Axl::Accounts::ProgModule(4, QStringLiteral("Доступ")));
}

void tst_WindowsBoard::singletonsAreProcessWideAndDieWithTheProcess()
{
    QCOMPARE(&clientSession(), &clientSession());
    QCOMPARE(&windowFactory(), &windowFactory());
    QCOMPARE(&progModuleDirectory(), &progModuleDirectory());

    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--touch-session-after-exit")});
    // Sixty seconds is only an upper bound on the child run; a timeout fails the test.
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    // The singleton holder throws this logic_error on access after destruction; the child prints
    // it through touchSessionAfterExit.
    QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()).trimmed(),
             QStringLiteral("logic_error: Dead Reference Detected"));
}

int main(int argc, char *argv[])
{
    // Child mode runs before any QApplication exists. Registering the atexit handler before the
    // first clientSession() call makes it run after the session is destroyed, and returning
    // normally lets exit run it.
    if (argc == 2 && qstrcmp(argv[1], "--touch-session-after-exit") == 0) {
        std::atexit(touchSessionAfterExit);
        // This is the first use of the session singleton, so it is created after the handler was
        // registered.
        clientSession().setPort(80);
        return 0;
    }
    QApplication app(argc, argv);
    tst_WindowsBoard test;
    // argv is passed on, so the usual Qt Test command-line options still apply.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windowsboard.moc"
