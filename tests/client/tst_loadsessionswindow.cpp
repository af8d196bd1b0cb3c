// The load-sessions window against the fake server: loading, the enabling
// rule, refresh with re-selection by lds_id, delete with the server's
// answer checked, new and edit through the editor, and a window that cannot
// be closed or refreshed again while its call waits for the server.
#include <QAction>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

#include "client/shell/buttonlineedit.h"
#include "client/shell/clientsession.h"
#include "client/shell/resources.h"
#include "client/shell/okcancelbuttonpanel.h"
#include "client/shell/servercallguard.h"
#include "client/shell/windowfactory.h"
#include "client/windows/loadsessioneditor.h"
#include "client/windows/loadsessionslistwindow.h"
#include "client/windows/loadsessiontablemodel.h"
#include "client/windows/windowregistration.h"
#include "lib/wear/measurexml.h"
#include "support/dialoganswers.h"
#include "support/fakehttpserver.h"
#include "support/modaldialoghelper.h"

using namespace Axl::Client;
using namespace Axl::Test;
using namespace Axl::Wear;

namespace {

const QByteArray kToken = "dG9rZW4tb2YtdGhlLXRlc3Q=";

// Builds one session record as the server sends it, keyed lds_id, lds_time, lds_filename and
// lds_note. The time uses the server's year-first form, for example 2023.07.14 10:00:00, which the
// table then shows as 14.07.2023 10:00. The note defaults to an empty string.
QJsonObject sessionJson(qint64 id, const QString &time, const QString &file, const QString &note = QString())
{
    return QJsonObject{{"lds_id", id}, {"lds_time", time}, {"lds_filename", file}, {"lds_note", note}};
}

// Wraps the records in the fake server's envelope as a JSON array. An empty list gives an empty
// array, which stands for a server with no sessions.
FakeHttpServer::Reply sessionsReply(const QList<QJsonObject> &sessions)
{
    QJsonArray data;
    for (const QJsonObject &session : sessions)
        data.append(session);
    return FakeHttpServer::envelope(data);
}

// Two sessions in load-time order with ids 1 and 2, and only the second has a note. Most tests
// select second.csv, so id 2 is the one that gets edited, deleted or re-selected.
const QList<QJsonObject> kTwoSessions{sessionJson(1, "2023.07.14 10:00:00", "first.csv"),
                                      sessionJson(2, "2023.07.15 08:05:42", "second.csv", "note")};

// Finds an action by its visible text among every QAction child, returning the first match or null
// when none matches. Only actionsToolBarAndContextMenu checks for null, so every other caller
// needs the text to match exactly.
QAction *action(QWidget *window, const QString &text)
{
    const QList<QAction *> actions = window->findChildren<QAction *>();
    for (QAction *a : actions) {
        if (a->text() == text)
            return a;
    }
    return nullptr;
}

// The table is found by its object name. Rows read through its model come in display order, which
// is sorted by load time, as loadShowsSessionsAndEnablingRule checks.
QTableView *view(QWidget *window)
{
    return window->findChild<QTableView *>("sessionsView");
}

// Makes the row whose file name is `file` the current one.
bool selectFile(QWidget *window, const QString &file)
{
    // Scans the displayed rows and compares the text of FileNameColumn. The match becomes current
    // at column 0 with ClearAndSelect | Rows, so the whole row is selected and any earlier
    // selection is dropped. The window's currentSession follows this index. Returns false when no
    // row matches, so callers wrap it in QVERIFY.
    QTableView *table = view(window);
    QAbstractItemModel *model = table->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        if (model->index(row, LoadSessionTableModel::FileNameColumn).data().toString() == file) {
            table->selectionModel()->setCurrentIndex(model->index(row, 0),
                                                     QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            return true;
        }
    }
    return false;
}

QString currentFile(LoadSessionsListWindow &window)
{
    // Gives an empty string when nothing is current, so data rows can use an empty QString to mean
    // no selection.
    return window.currentSession() ? window.currentSession()->filename() : QString();
}

QByteArray cp1251(const QString &text)
{
    // The CSV fixture is written in the Windows-1251 single-byte Cyrillic encoding rather than
    // UTF-8.
    return QTextCodec::codecForName("Windows-1251")->fromUnicode(text);
}

QString csvLine(const QString &crg, const QString &time, int mileage)
{
    // Ten leading fields come from the parameters and fixed text, with field 8 being the mileage
    // and field 9 left empty.
    QStringList fields{crg, time, "Участок", "1", "2", "ОКТ", "1", QString::number(mileage), "", "60"};
    // Sixteen more values follow, 20,5 through 35,5, written with a decimal comma, which makes 26
    // semicolon-separated fields in all.
    for (int i = 0; i < 16; ++i)
        fields << QStringLiteral("%1,5").arg(20 + i);
    return fields.join(';');
}

} // namespace

// Each slot builds its own window. The fake server and the global client session are prepared
// again by init() before every slot runs.
class LoadSessionsWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void loadShowsSessionsAndEnablingRule();
    void actionsToolBarAndContextMenu();
    void loadFailureGivesPrefixedError();
    void refreshReselectsByKey_data();
    void refreshReselectsByKey();
    void deleteAsksAndChecksServerAnswer_data();
    void deleteAsksAndChecksServerAnswer();
    void newSessionIsAppendedAndSelected();
    void editUpdatesRowWithStoredTime();
    void busyWindowRefusesCloseAndSecondRefresh();
    void factoryCreatesWorkingWindows_data();
    void factoryCreatesWorkingWindows();

private:
    // One server listens for the whole run. init() resets its replies and recorded requests, so
    // request counts in each test start from zero.
    FakeHttpServer m_server;
    // Holds the CSV file that newSessionIsAppendedAndSelected writes, and is removed together with
    // the test object.
    QTemporaryDir m_dir;
};

// The organisation and application names are set before any code reads settings. listen() must
// succeed here because init() takes the port from it.
void LoadSessionsWindowTest::initTestCase()
{
    QCoreApplication::setOrganizationName("Ostrel");
    QCoreApplication::setApplicationName("Axleon");
    initClientResources();
    QVERIFY(m_server.listen());
    QVERIFY(m_dir.isValid());
}

// Points the global session at the fake server and marks it connected with kToken, so windows send
// their requests without going through a login.
void LoadSessionsWindowTest::init()
{
    m_server.reset();
    ClientSession &session = clientSession();
    session.setServer(FakeHttpServer::host());
    session.setPort(m_server.port());
    session.setToken(kToken);
    session.setConnected();
}

void LoadSessionsWindowTest::loadShowsSessionsAndEnablingRule()
{
    // Only the list GET has a reply here. The test checks that exactly one request went out, that
    // it is a GET to this path, and that it carries the token.
    m_server.setReply("GET", "/api/ldm/loadsession", sessionsReply(kTwoSessions));
    LoadSessionsListWindow window;
    QCOMPARE(window.windowTitle(), QString("Сеансы загрузки измерений"));
    QCOMPARE(window.windowTag(), 1);
    QString error;
    QVERIFY(window.loadData(error));
    QCOMPARE(m_server.requestCount(), 1);
    const FakeHttpServer::Request request = m_server.lastRequest();
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.path, QByteArray("/api/ldm/loadsession"));
    QCOMPARE(request.header("Auth-Token"), kToken);

    QAbstractItemModel *shown = view(&window)->model();
    QCOMPARE(shown->rowCount(), 2);
    // Sorted by load time.
    QCOMPARE(shown->index(0, 0).data().toString(), QString("14.07.2023 10:00"));
    QCOMPARE(shown->index(1, 0).data().toString(), QString("15.07.2023 08:05"));
    QCOMPARE(shown->index(1, 1).data().toString(), QString("second.csv"));

    // New and Refresh are always enabled. Edit and Delete stay disabled until a row is current,
    // then become enabled.
    QVERIFY(action(&window, "Новый")->isEnabled());
    QVERIFY(!action(&window, "Изменить")->isEnabled());
    QVERIFY(!action(&window, "Удалить")->isEnabled());
    QVERIFY(action(&window, "Обновить")->isEnabled());
    QVERIFY(selectFile(&window, "second.csv"));
    QCOMPARE(window.currentSession()->id(), qint64(2));
    QVERIFY(action(&window, "Изменить")->isEnabled());
    QVERIFY(action(&window, "Удалить")->isEnabled());

    // An empty list on the server: an empty table, nothing to edit.
    m_server.setReply("GET", "/api/ldm/loadsession", sessionsReply({}));
    // After refreshing to an empty list, no session is current, so Edit and Delete go back to
    // disabled.
    action(&window, "Обновить")->trigger();
    QCOMPARE(shown->rowCount(), 0);
    QVERIFY(!window.currentSession());
    QVERIFY(!action(&window, "Изменить")->isEnabled());
    QVERIFY(!action(&window, "Удалить")->isEnabled());
}

void LoadSessionsWindowTest::actionsToolBarAndContextMenu()
{
    LoadSessionsListWindow window;
    // Each status tip ends with the portable text of the action's standard shortcut. Every action
    // must also have a shortcut and an icon.
    const QList<QPair<QString, QString>> expected{
        {"Новый", "Создать новый сеанс загрузки " + QKeySequence(QKeySequence::New).toString(QKeySequence::PortableText)},
        {"Изменить", "Изменить выбранный сеанс загрузки" + QKeySequence(QKeySequence::Open).toString(QKeySequence::PortableText)},
        {"Удалить", "Удалить выбранный сеанс загрузки " + QKeySequence(QKeySequence::Delete).toString(QKeySequence::PortableText)},
        {"Обновить", "Обновить список сеансов загрузки " + QKeySequence(QKeySequence::Refresh).toString(QKeySequence::PortableText)},
    };
    for (const auto &pair : expected) {
        QAction *a = action(&window, pair.first);
        QVERIFY2(a, qPrintable(pair.first));
        QCOMPARE(a->statusTip(), pair.second);
        QVERIFY(!a->shortcut().isEmpty());
        QVERIFY(!a->icon().isNull());
    }
    // The toolbar is found by its object name. Its window title is the label that shows up in
    // toolbar menus.
    auto *bar = window.findChild<QToolBar *>("controlBar");
    QVERIFY(bar);
    QCOMPARE(bar->windowTitle(), QString("Панель управления"));
    QStringList barItems;
    for (QAction *a : bar->actions())
        barItems << (a->isSeparator() ? "|" : a->text().isEmpty() ? "filter" : a->text());
    QCOMPARE(barItems, (QStringList{"Новый", "Изменить", "|", "Удалить", "|", "filter", "|", "Обновить"}));

    QTableView *table = view(&window);
    // ActionsContextMenu makes the table's own action list its right-click menu. That list holds
    // New, Edit and Delete but not Refresh.
    QCOMPARE(table->contextMenuPolicy(), Qt::ActionsContextMenu);
    QStringList menu;
    for (QAction *a : table->actions())
        menu << (a->isSeparator() ? "|" : a->text());
    QCOMPARE(menu, (QStringList{"Новый", "Изменить", "|", "Удалить"}));
    QVERIFY(table->isSortingEnabled());
}

void LoadSessionsWindowTest::loadFailureGivesPrefixedError()
{
    // An HTTP 500 makes loadData return false. The message starts with the fixed prefix, the
    // server's detail follows it, and the table stays empty.
    m_server.setReply("GET", "/api/ldm/loadsession", FakeHttpServer::status(500));
    LoadSessionsListWindow window;
    QString error;
    QVERIFY(!window.loadData(error));
    QVERIFY2(error.startsWith("Ошибка получения списка сеансов загрузки: "), qPrintable(error));
    QCOMPARE(view(&window)->model()->rowCount(), 0);
}

void LoadSessionsWindowTest::refreshReselectsByKey_data()
{
    // second is the list returned by the refresh, current is the file expected to be current
    // afterwards (empty for none), and box is the expected prefix of a critical message (empty
    // when no message should appear).
    QTest::addColumn<QList<QJsonObject>>("second");
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("box");

    // Id 2 is renamed and moves from display row 1 to row 2, because the new 2023.07.01 session
    // now sorts first. Re-selection has to follow lds_id, not the row number or the file name.
    QTest::newRow("kept at another row")
        << QList<QJsonObject>{sessionJson(3, "2023.07.01 00:00:00", "third.csv"),
                              sessionJson(2, "2023.07.15 08:05:42", "second (renamed).csv"),
                              sessionJson(1, "2023.07.14 10:00:00", "first.csv")}
        << "second (renamed).csv" << QString();
    QTest::newRow("vanished") << QList<QJsonObject>{sessionJson(1, "2023.07.14 10:00:00", "first.csv")}
                              << QString() << QString();
    // When the list fails, the test expects no current row and an empty table, because the second
    // list is empty.
    QTest::newRow("failed") << QList<QJsonObject>() << QString()
                            << "Ошибка получения списка сеансов загрузки: ";
}

void LoadSessionsWindowTest::refreshReselectsByKey()
{
    QFETCH(QList<QJsonObject>, second);
    QFETCH(QString, current);
    QFETCH(QString, box);

    m_server.setReply("GET", "/api/ldm/loadsession", sessionsReply(kTwoSessions));
    LoadSessionsListWindow window;
    QString error;
    QVERIFY(window.loadData(error));
    QVERIFY(selectFile(&window, "second.csv"));

    // When box is set, the list column is not used and the server answers 503 instead.
    m_server.setReply("GET", "/api/ldm/loadsession",
                      box.isEmpty() ? sessionsReply(second) : FakeHttpServer::status(503));
    // Collects the message boxes shown during the refresh, so none of them blocks the test.
    DialogAnswers answers;
    action(&window, "Обновить")->trigger();
    QCOMPARE(m_server.requestCount(), 2);
    QCOMPARE(currentFile(window), current);
    QCOMPARE(action(&window, "Изменить")->isEnabled(), !current.isEmpty());
    QCOMPARE(action(&window, "Удалить")->isEnabled(), !current.isEmpty());
    QCOMPARE(view(&window)->model()->rowCount(), second.size());
    if (box.isEmpty()) {
        QCOMPARE(answers.messages().size(), 0);
    } else {
        QCOMPARE(answers.messages().size(), 1);
        QCOMPARE(answers.messages().at(0).kind, MessageKind::Critical);
        QVERIFY2(answers.lastText().startsWith(box), qPrintable(answers.lastText()));
        // The error box must be parented to the window itself.
        QCOMPARE(answers.messages().at(0).parent, &window);
    }
    if (!current.isEmpty()) {
        // The selection, not just the current index, has to land on the re-selected row. Exactly
        // one row must be selected, and its column 1 must show the expected file.
        const QModelIndexList rows = view(&window)->selectionModel()->selectedRows();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.at(0).sibling(rows.at(0).row(), 1).data().toString(), current);
    }
}

void LoadSessionsWindowTest::deleteAsksAndChecksServerAnswer_data()
{
    // answer is the button given to the confirmation question, requests is how many DELETE calls
    // should follow, rowsLeft is the row count afterwards, and critical is the prefix of the
    // expected error, or empty for none.
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("reply");  // 0 success, 1 refused in the envelope, 2 HTTP error
    QTest::addColumn<int>("requests");
    QTest::addColumn<int>("rowsLeft");
    QTest::addColumn<QString>("critical");

    // Answering No sends nothing and keeps both rows. When the server refuses inside its envelope,
    // the box shows the server's own text with no prefix.
    QTest::newRow("no") << int(QMessageBox::No) << 0 << 0 << 2 << QString();
    QTest::newRow("yes, deleted") << int(QMessageBox::Yes) << 0 << 1 << 1 << QString();
    QTest::newRow("yes, refused") << int(QMessageBox::Yes) << 1 << 1 << 2 << "Сеанс загрузки используется";
    QTest::newRow("yes, http error") << int(QMessageBox::Yes) << 2 << 1 << 2 << "Ошибка удаления сеанса загрузки: ";
}

void LoadSessionsWindowTest::deleteAsksAndChecksServerAnswer()
{
    QFETCH(int, answer);
    QFETCH(int, reply);
    QFETCH(int, requests);
    QFETCH(int, rowsLeft);
    QFETCH(QString, critical);

    m_server.setReply("GET", "/api/ldm/loadsession", sessionsReply(kTwoSessions));
    // Reply 0 is an empty success envelope, reply 1 is an envelope with error code 3 and a
    // message, and reply 2 is a plain HTTP 500.
    m_server.setReply("DELETE", "/api/ldm/loadsession/delete",
                      reply == 0   ? FakeHttpServer::envelope(QJsonValue())
                      : reply == 1 ? FakeHttpServer::envelope(QJsonValue(), 3, "Сеанс загрузки используется")
                                   : FakeHttpServer::status(500));
    LoadSessionsListWindow window;
    QString error;
    QVERIFY(window.loadData(error));
    QVERIFY(selectFile(&window, "second.csv"));
    // The spy is created after loading, so only a change caused by the delete is counted.
    QSignalSpy changed(&window, &ChildBaseWindow::signalDataChanged);
    // Clears the load request, so requestCount covers only the delete.
    m_server.clearRequests();

    DialogAnswers answers;
    // The queued button answers the confirmation question that comes before any request.
    answers.queueButton(QMessageBox::StandardButton(answer));
    action(&window, "Удалить")->trigger();

    QVERIFY(answers.messages().size() >= 1);
    QCOMPARE(answers.messages().at(0).kind, MessageKind::Question);
    // The question names the selected session's file name.
    QCOMPARE(answers.messages().at(0).text, QString("Сеанс загрузки измерений 'second.csv' будет удален. Вы согласны?"));
    QCOMPARE(m_server.requestCount(), requests);
    if (requests) {
        const FakeHttpServer::Request request = m_server.lastRequest();
        QCOMPARE(request.method, QByteArray("DELETE"));
        // The request must carry an HTTP header with the value DELETE, besides the DELETE method
        // and the token.
        QCOMPARE(request.header("HTTP"), QByteArray("DELETE"));
        QCOMPARE(request.header("Auth-Token"), kToken);
        QVERIFY(request.body.contains('\n'));  // indented
        // The id to delete travels in the JSON body under arguments.lds_id, and here it must be 2.
        const QJsonObject arguments = QJsonDocument::fromJson(request.body).object().value("arguments").toObject();
        QCOMPARE(arguments.value("lds_id").toInt(), 2);
    }
    QCOMPARE(view(&window)->model()->rowCount(), rowsLeft);
    // The data-changed signal fires only when a row was actually removed, which is the single
    // rowsLeft == 1 case.
    QCOMPARE(changed.count(), rowsLeft == 1 ? 1 : 0);
    if (critical.isEmpty()) {
        QCOMPARE(answers.messages().size(), 1);
    } else {
        QCOMPARE(answers.messages().size(), 2);
        QCOMPARE(answers.messages().at(1).kind, MessageKind::Critical);
        QVERIFY2(answers.lastText().startsWith(critical), qPrintable(answers.lastText()));
        // The row stays, and stays current.
        QCOMPARE(currentFile(window), QString("second.csv"));
    }
    if (rowsLeft == 1) {
        // The selection moves on to a remaining row, if any; the actions
        // follow it.
        QVERIFY(!window.model()->indexOfSession(2).isValid());
        QVERIFY(!window.currentSession() || window.currentSession()->id() != 2);
        QCOMPARE(action(&window, "Удалить")->isEnabled(), window.currentSession() != nullptr);
    }
}

void LoadSessionsWindowTest::newSessionIsAppendedAndSelected()
{
    // The file has a header line and one data line in Windows-1251. The editor reads this file
    // once it is chosen.
    const QString path = m_dir.filePath("new.csv");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(cp1251("Заголовок\n" + csvLine("100", "05.03.2019 7:05", 1000) + "\n"));
    file.close();

    m_server.setReply("GET", "/api/ldm/loadsession", sessionsReply(kTwoSessions));
    // The add reply assigns id 77, which the new row must then carry.
    m_server.setReply("POST", "/api/ldm/loadsession/add", FakeHttpServer::envelope(QJsonObject{{"lds_id", 77}}));
    LoadSessionsListWindow window;
    QString error;
    QVERIFY(window.loadData(error));
    QSignalSpy changed(&window, &ChildBaseWindow::signalDataChanged);

    DialogAnswers answers;
    // The queued path answers the file chooser that opens when the main button of the editor's
    // file field is clicked.
    answers.queueFile(path);
    ModalDialogHelper modal;
    modal.expect([](QDialog *dialog) {
        auto *editor = qobject_cast<LoadSessionEditor *>(dialog);
        QVERIFY(editor);
        // The handler fills the editor through its own widgets: it picks the file, then presses
        // OK.
        editor->findChild<ButtonLineEdit *>("fileNameField")->mainButton()->click();
        editor->findChild<OkCancelButtonPanel *>("buttonPanel")->okButton()->click();
    });
    action(&window, "Новый")->trigger();
    // Exactly one editor dialog was opened. An unanswered count of zero shows that the chooser
    // took the queued file.
    QCOMPARE(modal.handled(), 1);
    QCOMPARE(answers.unanswered(), 0);
    QCOMPARE(view(&window)->model()->rowCount(), 3);
    QVERIFY(window.currentSession());
    QCOMPARE(window.currentSession()->id(), qint64(77));
    // The new row's file name is the full chosen path, not only the base name.
    QCOMPARE(currentFile(window), path);
    QCOMPARE(changed.count(), 1);
    QVERIFY(action(&window, "Изменить")->isEnabled());

    // Cancelled: nothing is added.
    modal.expect([](QDialog *dialog) { dialog->reject(); });
    // When the editor is rejected, no row is added and the signal count stays at 1.
    action(&window, "Новый")->trigger();
    QCOMPARE(view(&window)->model()->rowCount(), 3);
    QCOMPARE(changed.count(), 1);
}

void LoadSessionsWindowTest::editUpdatesRowWithStoredTime()
{
    m_server.setReply("GET", "/api/ldm/loadsession", sessionsReply(kTwoSessions));
    // The full session that the editor fetches by id is served as XML built by writeSessionXml.
    // Its time includes seconds that the list display drops.
    LoadSession stored(2, QDateTime(QDate(2023, 7, 15), QTime(8, 5, 42)), "second.csv", "note");
    QByteArray xml;
    QVERIFY(writeSessionXml(stored, MeasureList(), xml));
    m_server.setReply("GET", "/api/ldm/loadsession/2", FakeHttpServer::status(200, xml));
    // Edits are sent as a POST. An empty success envelope is enough for them to be accepted.
    m_server.setReply("POST", "/api/ldm/loadsession/edit", FakeHttpServer::envelope(QJsonValue()));

    LoadSessionsListWindow window;
    QString error;
    QVERIFY(window.loadData(error));
    QVERIFY(selectFile(&window, "second.csv"));
    QSignalSpy changed(&window, &ChildBaseWindow::signalDataChanged);

    DialogAnswers answers;
    ModalDialogHelper modal;
    modal.expect([](QDialog *dialog) {
        auto *note = dialog->findChild<QLineEdit *>("noteField");
        // Selecting all before typing replaces the old note "note" with "changed".
        note->selectAll();
        QTest::keyClicks(note, "changed");
        dialog->findChild<OkCancelButtonPanel *>("buttonPanel")->okButton()->click();
    });
    // A double click on the row edits it.
    QTableView *table = view(&window);
    // Emitting doubleClicked directly reaches the window's handler without simulating the mouse.
    emit table->doubleClicked(table->currentIndex());
    QCOMPARE(modal.handled(), 1);
    QCOMPARE(window.currentSession()->note(), QString("changed"));
    // The row keeps the stored time, seconds included, rather than a time rebuilt from the
    // shortened display text.
    QCOMPARE(window.currentSession()->time(), stored.time());
    QCOMPARE(changed.count(), 1);
    const QJsonObject sent =
        QJsonDocument::fromJson(m_server.lastRequest().body).object().value("arguments").toObject();
    // The last request is the edit POST. Its lds_time goes back in the server's year-first form
    // with seconds.
    QCOMPARE(sent.value("lds_time").toString(), QString("2023.07.15 08:05:42"));
}

void LoadSessionsWindowTest::busyWindowRefusesCloseAndSecondRefresh()
{
    m_server.setReply("GET", "/api/ldm/loadsession", sessionsReply(kTwoSessions));
    LoadSessionsListWindow window;
    // The window is shown, so a refused close() can be checked through its visibility.
    window.show();
    QString error;
    QVERIFY(window.loadData(error));

    // The reply is held back until the test has tried to close the window
    // and to refresh it again from inside the running call.
    FakeHttpServer::Reply slow = sessionsReply(kTwoSessions);
    // The 100 ms delay keeps the refresh call in progress while the server reports that the
    // request arrived.
    slow.delayMs = 100;
    m_server.setReply("GET", "/api/ldm/loadsession", slow);
    DialogAnswers answers;
    // closed starts true and busy starts false, so the checks below also fail if the handler never
    // ran.
    bool closed = true;
    bool busy = false;
    // Runs only for request index 1, while the refresh waits for its reply. It records the guard
    // state, tries to close, and triggers a second refresh. Each refused attempt shows the busy
    // text, which gives the two identical messages checked below.
    connect(&m_server, &FakeHttpServer::requestReceived, &window, [&](int index) {
        if (index != 1)
            return;
        busy = ServerCallGuard::isBusy(&window);
        closed = window.close();
        action(&window, "Обновить")->trigger();
    });
    action(&window, "Обновить")->trigger();
    QVERIFY(busy);
    QVERIFY(!closed);
    QVERIFY(window.isVisible());
    QCOMPARE(m_server.requestCount(), 2);  // the second refresh sent nothing
    QCOMPARE(answers.texts(), QStringList({ServerCallGuard::busyText(), ServerCallGuard::busyText()}));
    // The delayed reply is still applied, so the table holds both sessions.
    QCOMPARE(view(&window)->model()->rowCount(), 2);
    // Once the call has finished, the window closes normally.
    QVERIFY(window.close());
}

void LoadSessionsWindowTest::factoryCreatesWorkingWindows_data()
{
    // Maps each window tag to the class the factory must build. Tag 1 is the load-sessions window,
    // matching its windowTag().
    QTest::addColumn<int>("tag");
    QTest::addColumn<QString>("className");
    QTest::newRow("load sessions") << 1 << "Axl::Client::LoadSessionsListWindow";
    QTest::newRow("carriage measurements") << 2 << "Axl::Client::CrgMeasureListWindow";
    QTest::newRow("rejected measurements") << 5 << "Axl::Client::RestoreMsrListWindow";
}

void LoadSessionsWindowTest::factoryCreatesWorkingWindows()
{
    QFETCH(int, tag);
    QFETCH(QString, className);
    WindowFactory factory;
    // registerWorkingWindows fills the factory. Tags that are not registered would fail the
    // contains check.
    registerWorkingWindows(factory);
    QVERIFY(factory.contains(tag));
    // The created window has no parent, which the last check confirms, so the unique_ptr alone
    // deletes it.
    std::unique_ptr<ChildBaseWindow> window(factory.create(tag));
    QVERIFY(window);
    QCOMPARE(QString(window->metaObject()->className()), className);
    QCOMPARE(window->windowTag(), tag);
    QVERIFY(!window->parent());
}

// The moc include is needed because the Q_OBJECT test class is defined in this .cpp file.
QTEST_MAIN(LoadSessionsWindowTest)
#include "tst_loadsessionswindow.moc"
