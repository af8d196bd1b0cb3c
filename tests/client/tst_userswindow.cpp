// User administration against the fake server: the delete rule ("admin" in
// any case, the logged-in user, a disconnected client), the editor's
// validation order and login validator, the module check boxes, the hash
// sent on create and edit, delete and refresh of the list.
#include <QAction>
#include <QCryptographicHash>
#include <QItemSelectionModel>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QValidator>
#include <QtTest>

#include "client/shell/clientsession.h"
#include "client/shell/okcancelbuttonpanel.h"
#include "client/shell/servercallguard.h"
#include "client/shell/progmoduledirectory.h"
#include "client/windows/usereditor.h"
#include "client/windows/userslisttablemodel.h"
#include "client/windows/userslistwindow.h"
#include "client/windows/usrmoduletablemodel.h"
#include "support/dialoganswers.h"
#include "support/fakehttpserver.h"
#include "support/modaldialoghelper.h"

using namespace Axl::Client;
using Axl::Accounts::ProgModule;
using Axl::Accounts::UserAccount;
using Axl::Test::DialogAnswers;
using Axl::Test::FakeHttpServer;
using Axl::Test::ModalDialogHelper;

namespace {

// Builds one account as the list and detail replies carry it: the last name also serves as
// usr_name, the first name is fixed and the middle name empty. Each id becomes an object with
// pmd_id and a generated name, so {1, 2} gives two entries in prog_modules.
QJsonObject userObject(const QString &login, const QString &last, const QList<int> &modules)
{
    QJsonArray list;
    for (int id : modules)
        list.append(QJsonObject{{"pmd_id", id}, {"pmd_name", QStringLiteral("Модуль %1").arg(id)}});
    return QJsonObject{{"usr_login", login},   {"usr_last_name", last}, {"usr_first_name", "Иван"},
                       {"usr_middle_name", ""}, {"usr_name", last},      {"prog_modules", list}};
}

// Four accounts in server order. "admin" and "Admin" differ only in case, which the delete and
// validation rules must treat alike. "operator" equals the session login set in init, so its row
// is the user's own.
QJsonArray users()
{
    return QJsonArray{userObject("admin", "Админов", {1, 2, 3, 4, 5}), userObject("Admin", "Второй", {1}),
                      userObject("operator", "Операторов", {1, 2, 5}), userObject("ivanov", "Иванов", {1})};
}

// Reads the "arguments" object out of a request's JSON body. A body that is not a JSON object, or
// that has no such key, yields an empty object, and every lookup on it is then undefined.
QJsonObject sentArguments(const FakeHttpServer::Request &request)
{
    return QJsonDocument::fromJson(request.body).object().value("arguments").toObject();
}

// Types the text character by character, as a keyboard would (QTest's
// key clicks know ASCII only).
void typeText(QLineEdit *field, const QString &text)
{
    // Each character goes out as a press and a release with Key_unknown and the character as event
    // text. QLineEdit inserts that text, so the field's validator judges every step. In "a__b",
    // for example, only the second underscore is refused.
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(field, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(field, &release);
    }
}

// Selects everything and deletes it by key, so the editor sees a real edit before the new text is
// typed. With an empty text the field is left cleared, which editWithEmptyPasswordIsRefused relies
// on.
void typeInto(QLineEdit *field, const QString &text)
{
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    typeText(field, text);
}

} // namespace

// m_server stays up for the whole run and gets fresh replies in init. m_window is remade by
// openWindow and dropped in cleanup.
class UsersWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void listsUsers();
    void deleteEnabling_data();
    void deleteEnabling();
    void deletesAfterTheQuestion();
    void refreshKeepsTheLogin();
    void refreshWaitsForARunningCall();
    void validationOrder_data();
    void validationOrder();
    void loginValidator_data();
    void loginValidator();
    void moduleCheckBoxes();
    void createSendsTheHash();
    void editWithoutPasswordSendsNoHash();
    void editWithNewPasswordSendsItsHash();
    void editWithEmptyPasswordIsRefused();
    void failedLoadOpensNoEditor();

private:
    UsersListWindow *openWindow(bool show = true);
    void select(UsersListWindow *window, const QString &login);
    UsersListWindow *openWindowAtIvanov();

    // Listens once in initTestCase. Replies and the recorded requests are reset before each test.
    FakeHttpServer m_server;
    // Owns the window under test. Its reset in cleanup deletes the window before the next init
    // changes the session.
    QScopedPointer<UsersListWindow> m_window;
};

// Clears the directory and fills it with ids 1 to 5 in the order of the names, so id 2 is
// "Публикация данных" (row 1 in moduleCheckBoxes) and id 4 is "Управление доступом", the module
// the admin rule in validationOrder asks for. The directory outlives every test, so it is filled
// once here.
void UsersWindowTest::initTestCase()
{
    QVERIFY(m_server.listen());
    ProgModuleDirectory &directory = progModuleDirectory();
    directory.clear();
    const QStringList names{"Загрузка измерений", "Публикация данных", "Параметры колесных пар",
                            "Управление доступом", "Восстановление"};
    // Ids start at 1, hence the id - 1 index into the names.
    for (int id = 1; id <= names.size(); ++id)
        directory.insert(new ProgModule(id, names.at(id - 1)));
}

void UsersWindowTest::init()
{
    // Forgets the replies and requests of the previous test first. The 404 default answers any
    // request this test has not set up, instead of leaving it unanswered.
    m_server.reset();
    m_server.setDefaultReply(FakeHttpServer::status(404));
    // Every test starts with the four accounts of users() as the list reply.
    m_server.setReply("GET", "/api/usr/users", FakeHttpServer::envelope(users(), 0, QString(), 4));
    ClientSession &session = clientSession();
    session.setServer(FakeHttpServer::host());
    session.setPort(m_server.port());
    session.setToken("dG9rZW4=");
    // Makes "operator" the logged-in user, the row whose deletion the window must refuse.
    session.setLogin(QStringLiteral("operator"));
    session.setProgModuleIds({1, 2, 3, 4, 5});
    // Marked connected only after server, port and token are set.
    session.setConnected();
}

void UsersWindowTest::cleanup()
{
    // The window goes before the next init, so no window outlives its test.
    m_window.reset();
}

// Creates the window and loads the list from the fake server at once. A failed load is only warned
// about, so the checks that follow report it. show = false lets deleteEnabling inspect the actions
// of a hidden window.
UsersListWindow *UsersWindowTest::openWindow(bool show)
{
    m_window.reset(new UsersListWindow);
    QString error;
    if (!m_window->loadData(error))
        qWarning("loadData: %s", qPrintable(error));
    // A fixed size, so the viewport width that listsUsers divides among the columns is known after
    // showing.
    m_window->resize(800, 400);
    if (show)
        m_window->show();
    return m_window.data();
}

// Searches the view's own model, which may be a proxy, for an exact, case-sensitive match in
// column 3, the login. It makes that row current with whole-row selection; the window's current
// account and action states follow the selection.
void UsersWindowTest::select(UsersListWindow *window, const QString &login)
{
    auto *view = window->findChild<QTableView *>("usersView");
    QAbstractItemModel *proxy = view->model();
    for (int row = 0; row < proxy->rowCount(); ++row) {
        if (proxy->index(row, 3).data().toString() == login) {
            view->selectionModel()->setCurrentIndex(proxy->index(row, 0),
                                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            return;
        }
    }
    QFAIL("no such login");
}

// The window with ivanov's row current, his account and its update answered
// by the server, and no request recorded yet.
UsersListWindow *UsersWindowTest::openWindowAtIvanov()
{
    m_server.setReply("GET", "/api/usr/user/ivanov", FakeHttpServer::envelope(userObject("ivanov", "Иванов", {1})));
    m_server.setReply("PUT", "/api/usr/user", FakeHttpServer::envelope(QJsonObject()));
    UsersListWindow *window = openWindow();
    select(window, "ivanov");
    // Drops the list GET and anything sent on selection, so the callers' request counts start at
    // zero.
    m_server.clearRequests();
    return window;
}

void UsersWindowTest::listsUsers()
{
    UsersListWindow *window = openWindow();
    // Widths are compared only once the window is exposed and its viewport has its final size.
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QCOMPARE(window->windowTitle(), QString("Пользователи"));
    QCOMPARE(window->windowTag(), int(UsersWindowTag));
    UsersListTableModel *model = window->model();
    QCOMPARE(model->rowCount(), 4);
    QStringList headers;
    for (int column = 0; column < 4; ++column)
        headers << model->headerData(column, Qt::Horizontal).toString();
    QCOMPARE(headers, QStringList({"Фамилия", "Имя", "Отчество", "Логин"}));
    QCOMPARE(model->index(2, 0).data().toString(), QString("Операторов"));
    QCOMPARE(model->index(2, 3).data().toString(), QString("operator"));
    // indexOfLogin is case-sensitive: "Admin" is found at row 1, but "ADMIN" matches no row.
    QCOMPARE(model->indexOfLogin("Admin").row(), 1);
    QVERIFY(!model->indexOfLogin("ADMIN").isValid());
    auto *view = window->findChild<QTableView *>("usersView");
    for (int column = 0; column < 4; ++column)
        QCOMPARE(view->columnWidth(column), view->viewport()->width() * 25 / 100);
    // The refresh action carries no text, only a tooltip.
    QVERIFY(window->refreshAction()->text().isEmpty());
    QCOMPARE(window->refreshAction()->toolTip(), QString("Обновить список пользователей"));
    QCOMPARE(window->newAction()->statusTip(), QString("Создать нового пользователя"));
}

// Delete is refused for any case of "admin" and for the session's own login. When disconnected,
// new, open and delete all go off, but refresh stays on.
void UsersWindowTest::deleteEnabling_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("newEnabled");
    QTest::addColumn<bool>("openEnabled");
    QTest::addColumn<bool>("deleteEnabled");
    QTest::newRow("admin") << "admin" << true << true << true << false;
    QTest::newRow("Admin: the same rule in any case") << "Admin" << true << true << true << false;
    QTest::newRow("self") << "operator" << true << true << true << false;
    QTest::newRow("other") << "ivanov" << true << true << true << true;
    QTest::newRow("disconnected") << "ivanov" << false << false << false << false;
}

void UsersWindowTest::deleteEnabling()
{
    QFETCH(QString, login);
    QFETCH(bool, connected);
    QFETCH(bool, newEnabled);
    QFETCH(bool, openEnabled);
    QFETCH(bool, deleteEnabled);

    UsersListWindow *window = openWindow(false);
    // Before anything is current, open and delete are off even while the window is hidden.
    QVERIFY(!window->openAction()->isEnabled());
    QVERIFY(!window->deleteAction()->isEnabled());
    window->show();
    // The session is disconnected before the row is selected, so the selection is judged with the
    // client offline.
    if (!connected)
        clientSession().setDisconnected();
    select(window, login);
    QCOMPARE(window->newAction()->isEnabled(), newEnabled);
    QCOMPARE(window->openAction()->isEnabled(), openEnabled);
    QCOMPARE(window->deleteAction()->isEnabled(), deleteEnabled);
    QVERIFY(window->refreshAction()->isEnabled());
}

void UsersWindowTest::deletesAfterTheQuestion()
{
    UsersListWindow *window = openWindow();
    select(window, "ivanov");
    m_server.clearRequests();

    // Collects the texts of the message boxes shown while it lives and answers them from its
    // queue. With No to the question, nothing may be sent.
    DialogAnswers answers;
    answers.queueButton(QMessageBox::No);
    window->deleteAction()->trigger();
    QCOMPARE(answers.texts(), QStringList{"Пользователь 'ivanov' будет удален. Вы уверены?"});
    QCOMPARE(m_server.requestCount(), 0);

    // Refused by the server: the row stays, the server's text is shown.
    m_server.setReply("DELETE", "/api/usr/user", FakeHttpServer::envelope(QJsonObject(), 5, "Нельзя удалить"));
    answers.clear();
    answers.queueButton(QMessageBox::Yes);
    window->deleteAction()->trigger();
    // The question is followed by the server's own refusal text, and the list keeps all four rows.
    QCOMPARE(answers.texts().last(), QString("Нельзя удалить"));
    QCOMPARE(window->model()->rowCount(), 4);

    m_server.setReply("DELETE", "/api/usr/user", FakeHttpServer::envelope(QJsonObject()));
    answers.clear();
    answers.queueButton(QMessageBox::Yes);
    window->deleteAction()->trigger();
    // A successful delete shows only the question, with no message after it.
    QCOMPARE(answers.texts().size(), 1);
    QCOMPARE(window->model()->rowCount(), 3);
    QVERIFY(!window->model()->indexOfLogin("ivanov").isValid());
    const FakeHttpServer::Request request = m_server.lastRequest();
    QCOMPARE(request.method, QByteArray("DELETE"));
    QCOMPARE(sentArguments(request).value("usr_login").toString(), QString("ivanov"));
    // After removal either no account is current or another one is.
    QVERIFY(!window->currentAccount() || window->currentAccount()->login() != "ivanov");
}

void UsersWindowTest::refreshKeepsTheLogin()
{
    UsersListWindow *window = openWindow();
    select(window, "ivanov");
    // Refresh reloads the list and restores the current row by login, so ivanov stays current and
    // deletable.
    window->refreshAction()->trigger();
    QVERIFY(window->currentAccount());
    QCOMPARE(window->currentAccount()->login(), QString("ivanov"));
    QVERIFY(window->deleteAction()->isEnabled());
}

void UsersWindowTest::refreshWaitsForARunningCall()
{
    UsersListWindow *window = openWindow();
    const QString busy = QStringLiteral("Выполняется запрос к серверу. Дождитесь его завершения.");

    // Refresh while a delete waits for the server: refused, the list stays,
    // and the delete's row goes once the reply is in.
    FakeHttpServer::Reply slow = FakeHttpServer::envelope(QJsonObject());
    // The 100 ms delay keeps the DELETE pending, so the requestReceived handler runs while the
    // call is still in flight.
    slow.delayMs = 100;
    m_server.setReply("DELETE", "/api/usr/user", slow);
    select(window, "ivanov");
    m_server.clearRequests();
    DialogAnswers answers;
    answers.queueButton(QMessageBox::Yes);
    int rowsDuring = -1;
    // Runs when the DELETE arrives: it tries a refresh mid-call and records the row count then,
    // which must still be 4. The window is the context object, so the connection dies with it.
    connect(&m_server, &FakeHttpServer::requestReceived, window, [&] {
        window->refreshAction()->trigger();
        rowsDuring = window->model()->rowCount();
    });
    window->deleteAction()->trigger();
    // Detached before the editor part below, so its GET and PUT trigger no further refresh.
    disconnect(&m_server, &FakeHttpServer::requestReceived, window, nullptr);
    QCOMPARE(rowsDuring, 4);
    QCOMPARE(answers.texts(), (QStringList{"Пользователь 'ivanov' будет удален. Вы уверены?", busy}));
    QCOMPARE(answers.messages().last().kind, MessageKind::Warning);
    // Only the DELETE reached the server; the refused refresh sent no GET.
    QCOMPARE(m_server.requestCount(), 1);
    QCOMPARE(window->model()->rowCount(), 3);
    QVERIFY(!window->model()->indexOfLogin("ivanov").isValid());

    // Refresh while the editor of an account is open: refused likewise, and
    // the edited row takes the saved values.
    m_server.setReply("GET", "/api/usr/user/operator",
                      FakeHttpServer::envelope(userObject("operator", "Операторов", {1, 2, 5})));
    m_server.setReply("PUT", "/api/usr/user", FakeHttpServer::envelope(QJsonObject()));
    select(window, "operator");
    answers.clear();
    ModalDialogHelper modal;
    // Runs once the editor is shown modally. The refresh attempt is refused, and the count is 3
    // because ivanov is already gone. The edit is then saved with Ok, which must close the editor.
    modal.expect([&](QDialog *dialog) {
        auto *editor = qobject_cast<UserEditor *>(dialog);
        QVERIFY(editor);
        window->refreshAction()->trigger();
        rowsDuring = window->model()->rowCount();
        typeInto(editor->lastNameField(), "Третий");
        QTest::mouseClick(editor->buttons()->okButton(), Qt::LeftButton);
        QVERIFY(!editor->isVisible());
    });
    window->openAction()->trigger();
    QCOMPARE(modal.handled(), 1);
    QCOMPARE(rowsDuring, 3);
    QCOMPARE(answers.texts(), QStringList{busy});
    QCOMPARE(window->model()->rowCount(), 3);
    QCOMPARE(window->currentAccount()->login(), QString("operator"));
    // The edited row takes the saved last name without any reload of the list.
    QCOMPARE(window->currentAccount()->lastName(), QString("Третий"));
}

void UsersWindowTest::validationOrder_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("repeat");
    QTest::addColumn<QList<int>>("modules");
    QTest::addColumn<QString>("text"); // empty: saved

    // Missing fields come first, with all names in one message, one per line. A password equal to
    // the placeholder counts as missing. The first-letter rule for the login comes next: "1user"
    // also has mismatched passwords and no module, yet only the login is reported. Then come the
    // mismatch, then the empty module set, then the admin rule in any case. Cyrillic letters,
    // digits, "_" and "." pass.
    QTest::newRow("nothing filled") << "" << "" << "" << QList<int>{} << "Не заполнены обязательные поля:\nЛогин,\nПароль";
    QTest::newRow("no password") << "petrov" << "" << "" << QList<int>{1} << "Не заполнены обязательные поля:\nПароль";
    QTest::newRow("placeholder is no password")
        << "petrov" << "+-+-+-+-+-" << "+-+-+-+-+-" << QList<int>{1} << "Не заполнены обязательные поля:\nПароль";
    QTest::newRow("digit first") << "1user" << "x" << "y" << QList<int>{} << "Логин должен начинаться с буквы!";
    QTest::newRow("dot first") << ".user" << "x" << "x" << QList<int>{1} << "Логин должен начинаться с буквы!";
    QTest::newRow("mismatch") << "petrov" << "secret" << "secreT" << QList<int>{} << "Пароль не совпадает с повтором пароля.";
    QTest::newRow("no module") << "petrov" << "secret" << "secret" << QList<int>{}
                               << "Пользователю не доступен ни один из модулей.";
    QTest::newRow("admin without access management")
        << "admin" << "secret" << "secret" << QList<int>{1, 2} << "Пользователю нельзя отключить управление доступом.";
    QTest::newRow("Admin without access management: one rule")
        << "Admin" << "secret" << "secret" << QList<int>{1} << "Пользователю нельзя отключить управление доступом.";
    QTest::newRow("admin with access management") << "admin" << "secret" << "secret" << QList<int>{4} << "";
    QTest::newRow("ordinary user") << "Петров_1.a" << "secret" << "secret" << QList<int>{1, 5} << "";
}

void UsersWindowTest::validationOrder()
{
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(QString, repeat);
    QFETCH(QList<int>, modules);
    QFETCH(QString, text);

    m_server.setReply("POST", "/api/usr/user", FakeHttpServer::envelope(QJsonObject()));
    m_server.clearRequests();
    // The editor is built directly in create mode, with no list window, and saveData is called
    // without exec.
    UserEditor editor(EditorWindow::CreateMode);
    QCOMPARE(editor.windowTitle(), QString("Пользователь (создание)"));
    editor.loginField()->setText(login);
    editor.passwordField()->setText(password);
    editor.repeatField()->setText(repeat);
    // The modules added are the directory's own objects.
    for (int id : modules)
        editor.user().addModule(progModuleDirectory().value(id));

    DialogAnswers answers;
    // On success there are no messages, one POST, and the result is Accepted. On refusal there is
    // exactly one Warning over the editor, and no request is sent.
    const bool saved = editor.saveData();
    QCOMPARE(saved, text.isEmpty());
    if (text.isEmpty()) {
        QVERIFY(answers.messages().isEmpty());
        QCOMPARE(m_server.requestCount(), 1);
        QCOMPARE(editor.result(), int(QDialog::Accepted));
    } else {
        QCOMPARE(answers.texts(), QStringList{text});
        QCOMPARE(answers.messages().first().kind, MessageKind::Warning);
        QCOMPARE(answers.messages().first().parent, static_cast<QWidget *>(&editor));
        QCOMPARE(m_server.requestCount(), 0);
    }
}

void UsersWindowTest::loginValidator_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    // The validator refuses a second "_" or "." in a row, a blank and a dash, and any characters
    // past the 20th. Cyrillic letters are accepted.
    QTest::newRow("two underscores") << "a__b" << "a_b";
    QTest::newRow("two dots") << "a..b" << "a.b";
    QTest::newRow("Cyrillic, digits, dot, underscore") << "Ёжиков_2.й" << "Ёжиков_2.й";
    QTest::newRow("blank and dash refused") << "a b-c" << "abc";
    QTest::newRow("20 characters at most") << "abcdefghijklmnopqrstuvwxyz" << "abcdefghijklmnopqrst";
}

void UsersWindowTest::loginValidator()
{
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    UserEditor editor(EditorWindow::CreateMode);
    editor.show();
    typeText(editor.loginField(), typed);
    QCOMPARE(editor.loginField()->text(), shown);
    // Typing into the login marks the editor modified.
    QVERIFY(editor.isModified());
}

void UsersWindowTest::moduleCheckBoxes()
{
    UsrModuleTableModel model;
    QList<ProgModule *> modules = progModuleDirectory().modules();
    // The model keeps the pointers to modules and user; both are cleared at the end.
    model.setList(&modules);
    UserAccount user(false);
    user.addModule(progModuleDirectory().value(2));
    model.setUser(&user);

    QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QString("Название модуля"));
    QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QString("Доступен"));
    QCOMPARE(model.rowCount(), 5);
    QCOMPARE(model.index(1, 0).data().toString(), QString("Публикация данных"));
    // Column 1 shows no text, only a check state. UserRole gives the access flag in column 1 and
    // the module name in column 0.
    QVERIFY(!model.index(1, 1).data().isValid());
    QCOMPARE(model.index(1, 1).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    QCOMPARE(model.index(0, 1).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    QCOMPARE(model.index(1, 1).data(Qt::UserRole).toBool(), true);
    QCOMPARE(model.index(1, 0).data(Qt::UserRole).toString(), QString("Публикация данных"));
    QVERIFY(model.flags(model.index(1, 1)) & Qt::ItemIsUserCheckable);
    QVERIFY(!(model.flags(model.index(1, 0)) & Qt::ItemIsUserCheckable));

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // Checking an already present module returns true but does not add it again, so the user keeps
    // two modules.
    QVERIFY(model.setData(model.index(3, 1), Qt::Checked, Qt::CheckStateRole));
    QVERIFY(model.setData(model.index(3, 1), Qt::Checked, Qt::CheckStateRole)); // twice: once in the list
    QVERIFY(user.hasModuleId(4));
    QCOMPARE(user.modules().size(), 2);
    QVERIFY(model.setData(model.index(1, 1), Qt::Unchecked, Qt::CheckStateRole));
    QVERIFY(!user.hasModuleId(2));
    QVERIFY(model.setData(model.index(1, 1), Qt::Unchecked, Qt::CheckStateRole)); // absent: nothing happens
    QCOMPARE(user.modules().size(), 1);
    // Each of the four accepted setData calls emits dataChanged, including the two that changed
    // nothing.
    QCOMPARE(changed.count(), 4);
    // Only the check box of column 1 can be set.
    QVERIFY(!model.setData(model.index(0, 0), Qt::Checked, Qt::CheckStateRole));
    QVERIFY(!model.setData(model.index(0, 1), Qt::Checked, Qt::EditRole));
    QVERIFY(!model.setData(QModelIndex(), Qt::Checked, Qt::CheckStateRole));
    QCOMPARE(user.modules().size(), 1);
    // The modules stay the directory's.
    QCOMPARE(user.modules().first(), progModuleDirectory().value(4));
    // The user and the list are detached before the model, declared first, is destroyed last,
    // after them.
    model.setUser(nullptr);
    model.setList(nullptr);
}

void UsersWindowTest::createSendsTheHash()
{
    m_server.setReply("POST", "/api/usr/user", FakeHttpServer::envelope(QJsonObject()));
    UsersListWindow *window = openWindow();
    m_server.clearRequests();
    ModalDialogHelper modal;
    modal.expect([](QDialog *dialog) {
        auto *editor = qobject_cast<UserEditor *>(dialog);
        QVERIFY(editor);
        // Ok stays off until something has been edited. The password field of a new account starts
        // empty.
        QVERIFY(!editor->buttons()->okButton()->isEnabled());
        QVERIFY(!editor->loginField()->isReadOnly());
        QVERIFY(editor->passwordField()->text().isEmpty());
        // The blanks around the last name are typed, but "Петров" is what gets sent, trimmed.
        typeInto(editor->lastNameField(), "  Петров ");
        typeInto(editor->loginField(), "petrov");
        typeInto(editor->passwordField(), "Пароль 1");
        typeInto(editor->repeatField(), "Пароль 1");
        editor->moduleModel()->setData(editor->moduleModel()->index(0, 1), Qt::Checked, Qt::CheckStateRole);
        QVERIFY(editor->buttons()->okButton()->isEnabled());
        QTest::mouseClick(editor->buttons()->okButton(), Qt::LeftButton);
    });
    window->newAction()->trigger();
    QCOMPARE(modal.handled(), 1);
    QCOMPARE(m_server.requestCount(), 1);
    const FakeHttpServer::Request request = m_server.lastRequest();
    QCOMPARE(request.method, QByteArray("POST"));
    const QJsonObject arguments = sentArguments(request);
    QCOMPARE(arguments.value("usr_login").toString(), QString("petrov"));
    QCOMPARE(arguments.value("usr_last_name").toString(), QString("Петров"));
    // The hash is the hex SHA-256 of the login followed directly by the password in UTF-8, here
    // "petrovПароль 1".
    QCOMPARE(arguments.value("usr_hash").toString(),
             QString(QCryptographicHash::hash(QString("petrovПароль 1").toUtf8(), QCryptographicHash::Sha256).toHex()));
    QCOMPARE(arguments.value("prog_modules").toArray().size(), 1);
    // The password itself never appears in the request body.
    QVERIFY(!request.body.contains("Пароль 1"));

    // The new account is added to the list as a fifth row and becomes current.
    QCOMPARE(window->model()->rowCount(), 5);
    QCOMPARE(window->currentAccount()->login(), QString("petrov"));
}

void UsersWindowTest::editWithoutPasswordSendsNoHash()
{
    UsersListWindow *window = openWindowAtIvanov();
    ModalDialogHelper modal;
    modal.expect([](QDialog *dialog) {
        auto *editor = qobject_cast<UserEditor *>(dialog);
        QVERIFY(editor);
        QCOMPARE(editor->windowTitle(), QString("Пользователь (редактирование)"));
        QVERIFY(editor->loginField()->isReadOnly());
        QCOMPARE(editor->loginField()->text(), QString("ivanov"));
        // In edit mode both password fields show the placeholder, and leaving it untouched means
        // the password is not changed.
        QCOMPARE(editor->passwordField()->text(), QString("+-+-+-+-+-"));
        QCOMPARE(editor->repeatField()->text(), QString("+-+-+-+-+-"));
        QVERIFY(!editor->buttons()->okButton()->isEnabled());
        typeInto(editor->lastNameField(), "Иванов-Петров");
        // Row 4 is module 5, so the account then holds modules 1 and 5.
        editor->moduleModel()->setData(editor->moduleModel()->index(4, 1), Qt::Checked, Qt::CheckStateRole);
        QTest::mouseClick(editor->buttons()->okButton(), Qt::LeftButton);
    });
    window->openAction()->trigger();
    QCOMPARE(modal.handled(), 1);
    QCOMPARE(m_server.requestCount(), 2);
    // The account is loaded with format=detail before the editor opens.
    QCOMPARE(m_server.requests().at(0).target, QByteArray("/api/usr/user/ivanov?format=detail"));
    const FakeHttpServer::Request put = m_server.lastRequest();
    QCOMPARE(put.method, QByteArray("PUT"));
    const QJsonObject arguments = sentArguments(put);
    // QJsonObject::value gives Undefined for a missing key, and isNull is true only for JSON null.
    // usr_hash must therefore be sent explicitly as null.
    QVERIFY(arguments.value("usr_hash").isNull());
    QCOMPARE(arguments.value("prog_modules").toArray().size(), 2);
    QCOMPARE(window->currentAccount()->lastName(), QString("Иванов-Петров"));
    QVERIFY(window->currentAccount()->hasModuleId(5));
}

void UsersWindowTest::editWithNewPasswordSendsItsHash()
{
    UsersListWindow *window = openWindowAtIvanov();
    DialogAnswers answers;
    ModalDialogHelper modal;
    modal.expect([&](QDialog *dialog) {
        auto *editor = qobject_cast<UserEditor *>(dialog);
        QVERIFY(editor);
        typeInto(editor->passwordField(), "new-secret");
        typeInto(editor->repeatField(), "new-secret");
        // A second Ok while the update waits is refused with the busy text.
        connect(&m_server, &FakeHttpServer::requestReceived, editor, [&, editor] {
            if (m_server.lastRequest().method == "PUT")
                editor->buttons()->okButton()->click();
        });
        QTest::mouseClick(editor->buttons()->okButton(), Qt::LeftButton);
    });
    window->openAction()->trigger();
    QCOMPARE(modal.handled(), 1);
    QCOMPARE(answers.texts(), QStringList{ServerCallGuard::busyText()});
    // The second Ok sent nothing; only the busy warning shows it was refused.
    QCOMPARE(m_server.requestCount(), 2); // the account's load and one update
    const QJsonObject arguments = sentArguments(m_server.lastRequest());
    QCOMPARE(arguments.value("usr_hash").toString(), UserEditor::credentialHash("ivanov", "new-secret"));
    // credentialHash is the same login-plus-password SHA-256 in hex that createSendsTheHash
    // computes by hand.
    QCOMPARE(UserEditor::credentialHash("ivanov", "new-secret"),
             QString(QCryptographicHash::hash("ivanovnew-secret", QCryptographicHash::Sha256).toHex()));
}

void UsersWindowTest::editWithEmptyPasswordIsRefused()
{
    UsersListWindow *window = openWindowAtIvanov();
    DialogAnswers answers;
    ModalDialogHelper modal;
    bool overEditor = false;
    modal.expect([&](QDialog *dialog) {
        auto *editor = qobject_cast<UserEditor *>(dialog);
        QVERIFY(editor);
        // Both password fields cleared: no password of the login alone.
        typeInto(editor->passwordField(), "");
        typeInto(editor->repeatField(), "");
        QTest::mouseClick(editor->buttons()->okButton(), Qt::LeftButton);
        // The refusal leaves the editor open; its warning must have the editor as parent.
        QVERIFY(editor->isVisible());
        overEditor = answers.messages().value(0).parent == editor;
        answers.queueButton(QMessageBox::No);  // close without saving
        editor->reject();
    });
    window->openAction()->trigger();
    QCOMPARE(modal.handled(), 1);
    QCOMPARE(answers.texts().value(0), QString("Пароль не может быть пустым."));
    QCOMPARE(answers.messages().value(0).kind, MessageKind::Warning);
    QVERIFY(overEditor);
    // Only the account's GET was sent; no PUT followed the refusal.
    QCOMPARE(m_server.requestCount(), 1);  // the account's load, no update
    QCOMPARE(m_server.lastRequest().method, QByteArray("GET"));
}

void UsersWindowTest::failedLoadOpensNoEditor()
{
    // The account's load fails with code 3 and a server text. The text is shown, and no dialog at
    // all may open.
    m_server.setReply("GET", "/api/usr/user/ivanov", FakeHttpServer::envelope(QJsonValue(), 3, "Нет пользователя"));
    UsersListWindow *window = openWindow();
    select(window, "ivanov");
    ModalDialogHelper modal;
    DialogAnswers answers;
    window->openAction()->trigger();
    QCOMPARE(answers.texts(), QStringList{"Нет пользователя"});
    QCOMPARE(modal.handled() + modal.unexpected(), 0);
}

QTEST_MAIN(UsersWindowTest)
#include "tst_userswindow.moc"
