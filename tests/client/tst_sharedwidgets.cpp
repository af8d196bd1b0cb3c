// Shared widgets of the client: line edit with buttons, editor close
// confirmation, message helpers, wait cursor, table set-up.

#include "client/shell/buttonlineedit.h"
#include "client/shell/editordialog.h"
#include "client/shell/editorwindow.h"
#include "client/shell/filterpanel.h"
#include "client/shell/messages.h"
#include "client/shell/okcancelbuttonpanel.h"
#include "client/shell/resources.h"
#include "client/shell/servercallguard.h"
#include "client/shell/tablesetup.h"
#include "client/shell/uxmessagebox.h"
#include "client/shell/waitcursor.h"
#include "support/dialoganswers.h"
#include "support/modaldialoghelper.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QToolButton>

using namespace Axl::Client;
using Axl::Test::DialogAnswers;
using Axl::Test::ModalDialogHelper;

namespace {

// Exposes the key filter's verdict on one event.
class ProbeLineEdit : public ButtonLineEdit
{
public:
    using ButtonLineEdit::ButtonLineEdit;
    // Calls the protected eventFilter directly, with the inner line edit as the watched object, so
    // a test reads the filter's verdict (true means the event is swallowed) without routing the
    // event through the event loop; any signals the filter emits still fire during the call.
    bool consumes(QEvent *event) { return eventFilter(lineEdit(), event); }
};

// Joins the dialog that confirms closing with the window that holds the mode and base title; the
// overrides read the public fields below, so each data row can pick the modified state and the
// save outcome and then count the save attempts.
class TestEditor : public EditorDialog, public EditorWindow
{
public:
    // The mode defaults to edit mode; the base title given here is what title() decorates with a
    // mode suffix in parentheses, as the editorTitle rows expect.
    explicit TestEditor(int mode = EditMode)
        : EditorWindow(mode, QStringLiteral("Сеанс загрузки"))
    {
    }
    // Counts every save attempt, failing ones included, and returns the row's chosen outcome; the
    // "save fails" rows expect a false return to keep the editor open.
    bool saveData() override
    {
        ++saves;
        return saveResult;
    }
    // isModified alone decides whether closing asks the question at all; validate always passes,
    // so it never blocks a save here.
    bool isModified() override { return modified; }
    bool validate() override { return true; }
    // Sets the window title from title(), so editorTitle can compare the mode-dependent text after
    // one explicit call.
    void updateTitle() override { setWindowTitle(title()); }

    // Starts unmodified and saving successfully, so a bare TestEditor closes without any question.
    bool modified = false;
    bool saveResult = true;
    int saves = 0;
};

} // namespace

// Registers the two types with the meta-type system so that the data tables can hold them in
// addColumn and the tests can read them back with QFETCH.
Q_DECLARE_METATYPE(Qt::KeyboardModifiers)
Q_DECLARE_METATYPE(QMessageBox::StandardButton)

class tst_SharedWidgets : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before every test, so resource paths used by the widgets, such as the message box
    // icon, resolve.
    void initTestCase() { initClientResources(); }

    // Each slot with a _data twin runs once per row of its table, with that row's values read
    // through QFETCH.
    void buttonLineEditKeyFilter_data();
    void buttonLineEditKeyFilter();
    void readOnlyLineEditMovesAndCopiesButDoesNotEdit();
    void doubleClickOpensOnlyWithUsableMainButton();
    void buttonSignalIsNotReenteredWhileHandled();

    void editorClose_data();
    void editorClose();
    void editorStaysOpenWhileItsCallRuns();
    void editorTitle_data();
    void editorTitle();

    void messageHelpersTitleParentAndKind();
    void messageHelperRestoresWaitCursor();
    void realMessageBoxShowsPlainTextAndOwnIcon();
    void questionsAnswerYesOnlyForYes();

    void waitCursorLastsOneScope();
    void tableSetUpAndProxies();
    void panelsForwardTheirSignals();
};

// Columns: the button flags to build, read-only, buttons enabled, the key and modifiers, the
// filter's expected return value, and how many buttonClicked and buttonClearClicked signals that
// single press should emit.
void tst_SharedWidgets::buttonLineEditKeyFilter_data()
{
    QTest::addColumn<int>("buttons");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<bool>("buttonsEnabled");
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<bool>("consumed");
    QTest::addColumn<int>("clicked");
    QTest::addColumn<int>("cleared");

    // all holds every button; main lacks the clear button and is used to show that Alt+Backspace
    // does nothing without it.
    const int all = ButtonLineEdit::MainButton | ButtonLineEdit::ClearButton | ButtonLineEdit::OpenButton;
    const int main = ButtonLineEdit::MainButton;
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    const Qt::KeyboardModifiers alt = Qt::AltModifier;
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    const Qt::KeyboardModifiers shift = Qt::ShiftModifier;

    // read-only: navigation passes, editing and characters are consumed
    QTest::newRow("ro character") << all << true << true << int(Qt::Key_A) << none << true << 0 << 0;
    // Delete, Backspace and Insert would edit the text, so read-only swallows them; F5 and Page
    // Down are swallowed as well although they do not edit.
    QTest::newRow("ro delete") << all << true << true << int(Qt::Key_Delete) << none << true << 0 << 0;
    QTest::newRow("ro backspace") << all << true << true << int(Qt::Key_Backspace) << none << true << 0 << 0;
    QTest::newRow("ro insert") << all << true << true << int(Qt::Key_Insert) << none << true << 0 << 0;
    QTest::newRow("ro F5") << all << true << true << int(Qt::Key_F5) << none << true << 0 << 0;
    QTest::newRow("ro page down") << all << true << true << int(Qt::Key_PageDown) << none << true << 0 << 0;
    // Cursor movement keys reach the QLineEdit even when read-only, so the user can still move
    // through the text.
    QTest::newRow("ro left") << all << true << true << int(Qt::Key_Left) << none << false << 0 << 0;
    QTest::newRow("ro right") << all << true << true << int(Qt::Key_Right) << none << false << 0 << 0;
    QTest::newRow("ro up") << all << true << true << int(Qt::Key_Up) << none << false << 0 << 0;
    QTest::newRow("ro down") << all << true << true << int(Qt::Key_Down) << none << false << 0 << 0;
    QTest::newRow("ro home") << all << true << true << int(Qt::Key_Home) << none << false << 0 << 0;
    QTest::newRow("ro end") << all << true << true << int(Qt::Key_End) << none << false << 0 << 0;
    // Tab, Backtab, Escape, Return and keypad Enter pass in read-only mode, so focus changes and
    // window keys keep working.
    QTest::newRow("ro tab") << all << true << true << int(Qt::Key_Tab) << none << false << 0 << 0;
    QTest::newRow("ro escape") << all << true << true << int(Qt::Key_Escape) << none << false << 0 << 0;
    QTest::newRow("ro return") << all << true << true << int(Qt::Key_Return) << none << false << 0 << 0;
    QTest::newRow("ro keypad enter") << all << true << true << int(Qt::Key_Enter)
                                     << Qt::KeyboardModifiers(Qt::KeypadModifier) << false << 0 << 0;
    QTest::newRow("ro shift backtab") << all << true << true << int(Qt::Key_Backtab) << shift << false << 0 << 0;
    // A modifier does not make a character pass: Shift+A and Alt+X are swallowed, while Ctrl+C
    // (copy) and Ctrl+Home/End (movement) pass and Ctrl+V (paste would edit) is swallowed.
    QTest::newRow("ro shift letter") << all << true << true << int(Qt::Key_A) << shift << true << 0 << 0;
    QTest::newRow("ro ctrl C") << all << true << true << int(Qt::Key_C) << ctrl << false << 0 << 0;
    QTest::newRow("ro ctrl home") << all << true << true << int(Qt::Key_Home) << ctrl << false << 0 << 0;
    QTest::newRow("ro ctrl end") << all << true << true << int(Qt::Key_End) << ctrl << false << 0 << 0;
    QTest::newRow("ro ctrl V") << all << true << true << int(Qt::Key_V) << ctrl << true << 0 << 0;
    QTest::newRow("ro alt letter") << all << true << true << int(Qt::Key_X) << alt << true << 0 << 0;
    // editable: everything without a command passes
    QTest::newRow("rw character") << all << false << true << int(Qt::Key_A) << none << false << 0 << 0;
    QTest::newRow("rw delete") << all << false << true << int(Qt::Key_Delete) << none << false << 0 << 0;
    QTest::newRow("rw ctrl V") << all << false << true << int(Qt::Key_V) << ctrl << false << 0 << 0;
    QTest::newRow("rw shift letter") << all << false << true << int(Qt::Key_A) << shift << false << 0 << 0;
    QTest::newRow("rw alt letter") << all << false << true << int(Qt::Key_X) << alt << false << 0 << 0;
    // commands
    QTest::newRow("alt return opens") << all << true << true << int(Qt::Key_Return) << alt << true << 1 << 0;
    QTest::newRow("alt enter opens") << all << false << true << int(Qt::Key_Enter) << alt << true << 1 << 0;
    QTest::newRow("alt return, buttons off") << all << true << false << int(Qt::Key_Return) << alt << true << 0 << 0;
    QTest::newRow("alt return, no main button") << int(ButtonLineEdit::ClearButton) << true << true
                                                << int(Qt::Key_Return) << alt << true << 0 << 0;
    // Alt+Backspace and Ctrl+Backspace both emit buttonClearClicked and empty the text; they are
    // swallowed without effect when the clear button is missing or the buttons are disabled.
    QTest::newRow("alt backspace clears") << all << true << true << int(Qt::Key_Backspace) << alt << true << 0 << 1;
    QTest::newRow("ctrl backspace clears") << all << false << true << int(Qt::Key_Backspace) << ctrl << true << 0 << 1;
    QTest::newRow("alt backspace, no clear button") << main << false << true << int(Qt::Key_Backspace) << alt
                                                    << true << 0 << 0;
    QTest::newRow("alt backspace, buttons off") << all << false << false << int(Qt::Key_Backspace) << alt
                                                << true << 0 << 0;
}

// Each row gets a fresh edit holding "abc", so a clear command is visible: the text must be empty
// exactly when one clear signal was expected, and "abc" otherwise.
void tst_SharedWidgets::buttonLineEditKeyFilter()
{
    QFETCH(int, buttons);
    QFETCH(bool, readOnly);
    QFETCH(bool, buttonsEnabled);
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(bool, consumed);
    QFETCH(int, clicked);
    QFETCH(int, cleared);

    // Buttons(buttons) turns the int column back into the flag type the constructor takes.
    ProbeLineEdit edit{ButtonLineEdit::Buttons(buttons)};
    edit.setText(QStringLiteral("abc"));
    edit.setReadOnly(readOnly);
    edit.setButtonsEnabled(buttonsEnabled);
    // The spies are attached after set-up, so they count only the signals caused by the one event
    // below.
    QSignalSpy clickedSpy(&edit, &ButtonLineEdit::buttonClicked);
    QSignalSpy clearedSpy(&edit, &ButtonLineEdit::buttonClearClicked);

    // The event is built on the stack rather than posted; consumes runs the filter on it at once,
    // so the signal counts can be checked right away.
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QCOMPARE(edit.consumes(&press), consumed);
    QCOMPARE(clickedSpy.count(), clicked);
    QCOMPARE(clearedSpy.count(), cleared);
    QCOMPARE(edit.text(), cleared ? QString() : QStringLiteral("abc"));
}

// Real key clicks go to the inner QLineEdit of a shown window, so this checks the whole path from
// keyboard to text, not only the filter's return value.
void tst_SharedWidgets::readOnlyLineEditMovesAndCopiesButDoesNotEdit()
{
    ButtonLineEdit edit(ButtonLineEdit::MainButton | ButtonLineEdit::ClearButton);
    edit.setText(QStringLiteral("колесо"));
    edit.setReadOnly(true);
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    QLineEdit *line = edit.lineEdit();
    // The cursor starts at 0, so two Right presses land on 2, and End lands on 6, the length of
    // the six-letter text.
    QCOMPARE(line->cursorPosition(), 0);

    // Typed letters and Delete are swallowed, so the text stays unchanged.
    QTest::keyClicks(line, QStringLiteral("xy"));
    QTest::keyClick(line, Qt::Key_Delete);
    QCOMPARE(edit.text(), QStringLiteral("колесо"));

    QTest::keyClick(line, Qt::Key_Right);
    QTest::keyClick(line, Qt::Key_Right);
    QCOMPARE(line->cursorPosition(), 2);
    QTest::keyClick(line, Qt::Key_End);
    QCOMPARE(line->cursorPosition(), 6);

    // The clipboard is cleared first, so the comparison proves that this Ctrl+C copied the
    // selection.
    QApplication::clipboard()->clear();
    line->selectAll();
    QTest::keyClick(line, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("колесо"));

    // Turning read-only off lets typing reach the text: End, then "x", appends at the end.
    edit.setReadOnly(false);
    QTest::keyClick(line, Qt::Key_End);
    QTest::keyClicks(line, QStringLiteral("x"));
    QCOMPARE(edit.text(), QStringLiteral("колесоx"));

    // The clear button empties the text like Alt+Backspace.
    QSignalSpy cleared(&edit, &ButtonLineEdit::buttonClearClicked);
    // Clicking the button must both emit the signal once and empty the text.
    edit.clearButton()->click();
    QCOMPARE(cleared.count(), 1);
    QVERIFY(edit.text().isEmpty());
}

// A double-click in read-only mode acts like the main button only when there is one: then the
// filter swallows it and emits buttonClicked; with only the open button it passes and emits
// nothing.
void tst_SharedWidgets::doubleClickOpensOnlyWithUsableMainButton()
{
    for (const bool withMain : {true, false}) {
        ProbeLineEdit edit(withMain ? ButtonLineEdit::Buttons(ButtonLineEdit::MainButton)
                                    : ButtonLineEdit::Buttons(ButtonLineEdit::OpenButton));
        edit.setReadOnly(true);
        QSignalSpy clicked(&edit, &ButtonLineEdit::buttonClicked);
        QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(2, 2), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCOMPARE(edit.consumes(&dbl), withMain);
        QCOMPARE(clicked.count(), withMain ? 1 : 0);
        if (withMain) {
            // With the buttons disabled the same double-click passes through and the count stays
            // at 1.
            edit.setButtonsEnabled(false);
            QVERIFY(!edit.consumes(&dbl));
            QCOMPARE(clicked.count(), 1);
        }
    }
}

// The buttonClicked handler clicks both buttons again while it is still running; those clicks are
// neither delivered nor queued, so clicks stays 1 and the later open click brings opens only to 1,
// not 2.
void tst_SharedWidgets::buttonSignalIsNotReenteredWhileHandled()
{
    ButtonLineEdit edit(ButtonLineEdit::MainButton | ButtonLineEdit::OpenButton);
    int clicks = 0;
    int opens = 0;
    connect(&edit, &ButtonLineEdit::buttonClicked, this, [&] {
        ++clicks;
        // A click that arrives while the handler runs (its dialog is open).
        edit.mainButton()->click();
        edit.openButton()->click();
    });
    connect(&edit, &ButtonLineEdit::buttonOpenClicked, this, [&] { ++opens; });

    // One click starts the handler; the nested clicks happen inside this call.
    edit.mainButton()->click();
    QCOMPARE(clicks, 1);
    QCOMPARE(opens, 0);
    // Once the handler is done the buttons work again.
    edit.openButton()->click();
    // After the handler has returned, both buttons respond again: one open click, then a second
    // main click.
    QCOMPARE(opens, 1);
    edit.mainButton()->click();
    QCOMPARE(clicks, 2);
}

// Every close path gets the same five cases; closed means the editor is hidden and rejected was
// emitted once, while questions and saves are the expected counts of confirmation messages and
// save attempts.
void tst_SharedWidgets::editorClose_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("modified");
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    QTest::addColumn<bool>("saveResult");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<int>("questions");
    QTest::addColumn<int>("saves");

    // NoButton marks the unchanged rows, where no answer is queued because no question may be
    // asked.
    const auto none = QMessageBox::NoButton;
    for (const QString how : {QStringLiteral("close"), QStringLiteral("escape"), QStringLiteral("reject")}) {
        // Row names must be a byte array, so a name reads, for example, "escape, changed, No".
        const QByteArray h = how.toUtf8();
        QTest::newRow(h + ", unchanged") << how << false << none << true << true << 0 << 0;
        QTest::newRow(h + ", changed, Yes, saved") << how << true << QMessageBox::Yes << true << true << 1 << 1;
        // The user chose Yes but saveData returned false: one question, one save, and the editor
        // stays open without emitting rejected.
        QTest::newRow(h + ", changed, Yes, save fails") << how << true << QMessageBox::Yes << false << false << 1 << 1;
        QTest::newRow(h + ", changed, No") << how << true << QMessageBox::No << true << true << 1 << 0;
        // Cancel keeps the editor open and saves nothing, even though a save would succeed.
        QTest::newRow(h + ", changed, Cancel") << how << true << QMessageBox::Cancel << true << false << 1 << 0;
    }
}

// The queued button is the answer the editor gets to its question, and answers records each
// message request so that its count and fields can be checked after the close attempt.
void tst_SharedWidgets::editorClose()
{
    QFETCH(QString, how);
    QFETCH(bool, modified);
    QFETCH(QMessageBox::StandardButton, answer);
    QFETCH(bool, saveResult);
    QFETCH(bool, closed);
    QFETCH(int, questions);
    QFETCH(int, saves);

    DialogAnswers answers;
    if (answer != QMessageBox::NoButton)
        answers.queueButton(answer);
    TestEditor editor;
    editor.modified = modified;
    editor.saveResult = saveResult;
    QSignalSpy rejected(&editor, &QDialog::rejected);
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));

    // The three paths are close(), which goes through the close event, the Escape key, and a
    // direct reject(); all must give the same outcome for the same row.
    if (how == QLatin1String("close"))
        editor.close();
    else if (how == QLatin1String("escape"))
        QTest::keyClick(&editor, Qt::Key_Escape);
    else
        editor.reject();

    // A closed editor is hidden and has emitted rejected once; an editor kept open shows neither.
    QCOMPARE(editor.isVisible(), !closed);
    QCOMPARE(rejected.count(), closed ? 1 : 0);
    QCOMPARE(answers.messages().size(), questions);
    QCOMPARE(editor.saves, saves);
    // The question has three buttons, a fixed title and text, Yes as its default, and the editor
    // as its parent.
    if (questions) {
        const Axl::Client::MessageRequest &q = answers.messages().first();
        QCOMPARE(q.kind, MessageKind::QuestionYesNoCancel);
        QCOMPARE(q.text, QStringLiteral("Данные были изменены, но не сохранены.\nСохранить изменения?"));
        QCOMPARE(q.title, QStringLiteral("Внимание"));
        QCOMPARE(q.parent, static_cast<QWidget *>(&editor));
        QCOMPARE(q.defaultButton, QMessageBox::Yes);
    }
}

// While a ServerCallGuard exists for the editor, both close() and Escape are refused, each with
// one busy message, and the editor stays visible; once the guard is gone, close works.
void tst_SharedWidgets::editorStaysOpenWhileItsCallRuns()
{
    DialogAnswers answers;
    TestEditor editor;
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    {
        // The guard is active because no other call runs for this editor.
        ServerCallGuard call(&editor);
        QVERIFY(call.isActive());
        // A second guard for the same editor is inactive; it is destroyed within this statement,
        // and the close attempts below are still refused, so its destruction does not end the
        // first guard's call.
        QVERIFY(!ServerCallGuard(&editor).isActive());
        editor.close();
        QTest::keyClick(&editor, Qt::Key_Escape);
        QVERIFY(editor.isVisible());
        QCOMPARE(answers.texts(), (QStringList{ServerCallGuard::busyText(), ServerCallGuard::busyText()}));
    }
    // The guard was destroyed at the end of the block above, so this close succeeds.
    editor.close();
    QVERIFY(!editor.isVisible());
}

// Modes 0, 1 and 2 add the create, edit and view suffixes; a mode outside those gets empty
// parentheses and counts as neither view nor create.
void tst_SharedWidgets::editorTitle_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("isView");
    QTest::addColumn<bool>("isCreate");
    QTest::newRow("create") << 0 << QStringLiteral("Сеанс загрузки (создание)") << false << true;
    QTest::newRow("edit") << 1 << QStringLiteral("Сеанс загрузки (редактирование)") << false << false;
    QTest::newRow("view") << 2 << QStringLiteral("Сеанс загрузки (просмотр)") << true << false;
    QTest::newRow("other") << 7 << QStringLiteral("Сеанс загрузки ()") << false << false;
}

void tst_SharedWidgets::editorTitle()
{
    QFETCH(int, mode);
    QFETCH(QString, title);
    QFETCH(bool, isView);
    QFETCH(bool, isCreate);
    TestEditor editor(mode);
    editor.updateTitle();
    QCOMPARE(editor.windowTitle(), title);
    QCOMPARE(editor.isView(), isView);
    QCOMPARE(editor.isCreate(), isCreate);
    QCOMPARE(editor.mode(), mode);
    // The editor's window has no context help button.
    QVERIFY(!(editor.windowFlags() & Qt::WindowContextHelpButtonHint));
}

// Helpers without an explicit parent use the widget given to setMainWindow, and the ...To variants
// use the widget they are given, so even indexes expect main and odd ones other; all six share one
// title.
void tst_SharedWidgets::messageHelpersTitleParentAndKind()
{
    QWidget main;
    QWidget other;
    setMainWindow(&main);
    DialogAnswers answers;
    showCritical(QStringLiteral("c"));
    showCriticalTo(QStringLiteral("c2"), &other);
    showInformation(QStringLiteral("i"));
    showInformationTo(QStringLiteral("i2"), &other);
    showWarning(QStringLiteral("w"));
    showWarningTo(QStringLiteral("w2"), &other);
    // The main window is reset before main, a local, is destroyed, so later message calls do not
    // get it as their parent.
    setMainWindow(nullptr);

    const QList<Axl::Client::MessageRequest> &m = answers.messages();
    QCOMPARE(m.size(), 6);
    const MessageKind kinds[] = {MessageKind::Critical, MessageKind::Critical, MessageKind::Information,
                                 MessageKind::Information, MessageKind::Warning, MessageKind::Warning};
    for (int i = 0; i < 6; ++i) {
        QCOMPARE(m.at(i).kind, kinds[i]);
        QCOMPARE(m.at(i).title, QStringLiteral("Внимание"));
        QCOMPARE(m.at(i).parent, i % 2 ? &other : &main);
    }
    QCOMPARE(answers.texts(), (QStringList{"c", "c2", "i", "i2", "w", "w2"}));
}

// cursorDuringBox starts true, so the check fails if the callback never runs; the callback sees no
// override cursor while the message is up, although a WaitCursor is active around the call.
void tst_SharedWidgets::messageHelperRestoresWaitCursor()
{
    DialogAnswers answers;
    bool cursorDuringBox = true;
    answers.setOnMessage([&](const Axl::Client::MessageRequest &) {
        cursorDuringBox = QApplication::overrideCursor() != nullptr;
    });
    {
        WaitCursor wait;
        QVERIFY(QApplication::overrideCursor());
        showWarning(QStringLiteral("во время команды"));
    }
    // After the WaitCursor scope ends, no override cursor remains.
    QVERIFY(!cursorDuringBox);
    QVERIFY(!QApplication::overrideCursor());
}

// Shows a real QMessageBox; the helper passes it to the callback, which records what it shows and
// then clicks Ok.
void tst_SharedWidgets::realMessageBoxShowsPlainTextAndOwnIcon()
{
    ModalDialogHelper modal;
    QString shownText;
    Qt::TextFormat format = Qt::AutoText;
    QSize iconSize;
    QString title;
    // A failing QVERIFY inside the lambda returns only from the lambda, and the comparisons after
    // the call then fail on the values left unset.
    modal.expect([&](QDialog *dialog) {
        auto *box = qobject_cast<QMessageBox *>(dialog);
        QVERIFY(box);
        shownText = box->text();
        format = box->textFormat();
        iconSize = box->iconPixmap().size();
        title = box->windowTitle();
        box->button(QMessageBox::Ok)->click();
    });
    // A server text that looks like markup stays what it is.
    showCriticalTo(QStringLiteral("<b>нет</b> соединения"), nullptr);
    // Exactly one dialog was handled and none came unannounced.
    QCOMPARE(modal.handled(), 1);
    QCOMPARE(modal.unexpected(), 0);
    QCOMPARE(shownText, QStringLiteral("<b>нет</b> соединения"));
    // The text is shown as plain text, so the tags appear literally, with a 48×48 icon and the
    // common title.
    QCOMPARE(format, Qt::PlainText);
    QCOMPARE(iconSize, QSize(48, 48));
    QCOMPARE(title, QStringLiteral("Внимание"));
}

// askQuestion returns true only for Yes, so the queued No gives false; askQuestionYesNoCancel
// returns the chosen button itself and uses its third argument as the default.
void tst_SharedWidgets::questionsAnswerYesOnlyForYes()
{
    DialogAnswers answers;
    answers.queueButton(QMessageBox::Yes);
    answers.queueButton(QMessageBox::No);
    QVERIFY(askQuestion(QStringLiteral("q"), nullptr));
    QVERIFY(!askQuestion(QStringLiteral("q"), nullptr));
    // The message list keeps growing across calls, so the third request is at index 2.
    QCOMPARE(answers.messages().at(0).kind, MessageKind::Question);
    QCOMPARE(answers.messages().at(0).defaultButton, QMessageBox::Yes);

    answers.queueButton(QMessageBox::Cancel);
    QCOMPARE(askQuestionYesNoCancel(QStringLiteral("q3"), nullptr, QMessageBox::No), QMessageBox::Cancel);
    QCOMPARE(answers.messages().at(2).defaultButton, QMessageBox::No);
}

// A WaitCursor given a widget sets only that widget's cursor and leaves the application override
// alone; without a widget it pushes an application override cursor. Either one is undone when its
// scope ends.
void tst_SharedWidgets::waitCursorLastsOneScope()
{
    QWidget widget;
    {
        WaitCursor wait(&widget);
        QCOMPARE(widget.cursor().shape(), Qt::WaitCursor);
        QVERIFY(!QApplication::overrideCursor());
    }
    QCOMPARE(widget.cursor().shape(), Qt::ArrowCursor);
    {
        WaitCursor wait;
        QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    }
    QVERIFY(!QApplication::overrideCursor());
    // The widget may go away within the scope.
    auto *gone = new QWidget;
    {
        // Its destructor must cope with a widget deleted while the cursor is still held.
        WaitCursor wait(gone);
        delete gone;
    }
}

// attachSortFilterProxy creates a proxy and a selection model, hands them back through the
// reference arguments, and sets up the view's look, sorting and row selection; the last argument
// is the parent of the new objects.
void tst_SharedWidgets::tableSetUpAndProxies()
{
    QStandardItemModel model(3, 2);
    model.setItem(0, 0, new QStandardItem(QStringLiteral("в")));
    model.setItem(1, 0, new QStandardItem(QStringLiteral("а")));
    model.setItem(2, 0, new QStandardItem(QStringLiteral("б")));
    QTableView view;
    QSortFilterProxyModel *proxy = nullptr;
    QItemSelectionModel *selection = nullptr;
    // proxy and selection start as null and are filled in by the call.
    attachSortFilterProxy(&view, &model, proxy, selection, true, &view);

    QVERIFY(view.alternatingRowColors());
    QVERIFY(view.verticalHeader()->isHidden());
    QVERIFY(!view.horizontalHeader()->stretchLastSection());
    QVERIFY(!view.tabKeyNavigation());
    // The stylesheet is built from the palette's active highlight: active selections use it as is,
    // inactive ones use it lightened by 150.
    const QColor highlight = view.palette().color(QPalette::Active, QPalette::Highlight);
    QCOMPARE(view.styleSheet(),
             QStringLiteral("QTableView::item:selected:active{background-color: %1;} "
                            "QTableView::item:selected:!active{background-color: %2;} "
                            "QTableView {alternate-background-color: #dedede;};")
                 .arg(highlight.name(), highlight.lighter(150).name()));

    QCOMPARE(view.model(), proxy);
    QCOMPARE(view.selectionModel(), selection);
    QCOMPARE(selection->model(), proxy);
    // A key column of -1 makes the filter match any column, case-insensitively.
    QCOMPARE(proxy->filterKeyColumn(), -1);
    QCOMPARE(proxy->filterCaseSensitivity(), Qt::CaseInsensitive);
    QVERIFY(view.isSortingEnabled());
    QCOMPARE(view.selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(view.selectionMode(), QAbstractItemView::SingleSelection);
    // The source order is "в", "а", "б"; with sorting on, the proxy shows them ascending, so "а"
    // is at row 0.
    QCOMPARE(proxy->index(0, 0).data().toString(), QStringLiteral("а"));

    // "Б" matches the lowercase "б" because the filter ignores case.
    proxy->setFilterFixedString(QStringLiteral("Б"));
    QCOMPARE(proxy->rowCount(), 1);
    proxy->setFilterFixedString(QString());

    // selectViewRow takes a source index, maps it through the proxy and makes that row current and
    // selected as a whole row.
    selectViewRow(selection, proxy, model.index(2, 0));
    QCOMPARE(selection->currentIndex().row(), proxy->mapFromSource(model.index(2, 0)).row());
    QCOMPARE(selection->selectedRows().size(), 1);

    QTableView unsorted;
    QSortFilterProxyModel *proxy2 = nullptr;
    QItemSelectionModel *selection2 = nullptr;
    // With sorting off, the proxy keeps the source order, so row 0 is still "в".
    attachSortFilterProxy(&unsorted, &model, proxy2, selection2, false, &unsorted);
    QVERIFY(!unsorted.isSortingEnabled());
    QCOMPARE(proxy2->index(0, 0).data().toString(), QStringLiteral("в"));

    QTableView sorted;
    QSortFilterProxyModel *proxy3 = nullptr;
    // attachSortedProxy hands back only the proxy; the view's own selection model works on it.
    attachSortedProxy(&sorted, &model, proxy3, &sorted);
    QVERIFY(sorted.isSortingEnabled());
    QCOMPARE(sorted.selectionModel()->model(), proxy3);
}

// FilterPanel emits signalSetFilter with the whole text on every keystroke: typing "ab" gives two
// signals, the last one carrying "ab".
void tst_SharedWidgets::panelsForwardTheirSignals()
{
    FilterPanel filter;
    QSignalSpy filterSpy(&filter, &FilterPanel::signalSetFilter);
    QTest::keyClicks(filter.lineEdit(), QStringLiteral("ab"));
    QCOMPARE(filterSpy.count(), 2);
    QCOMPARE(filterSpy.last().first().toString(), QStringLiteral("ab"));
    QCOMPARE(filter.findChild<QLabel *>()->text(), QStringLiteral("Фильтр:"));

    OkCancelButtonPanel panel;
    QSignalSpy ok(&panel, &OkCancelButtonPanel::triggeredOk);
    QSignalSpy cancel(&panel, &OkCancelButtonPanel::triggeredCancel);
    panel.okButton()->click();
    panel.cancelButton()->click();
    // Clicking a disabled QPushButton does nothing, so the second Ok click adds no triggeredOk and
    // the count stays at 1.
    panel.setEnabledOk(false);
    panel.okButton()->click();
    QCOMPARE(ok.count(), 1);
    QCOMPARE(cancel.count(), 1);
    panel.setEnabledCancel(false);
    QVERIFY(!panel.cancelButton()->isEnabled());
}

QTEST_MAIN(tst_SharedWidgets)
#include "tst_sharedwidgets.moc"
