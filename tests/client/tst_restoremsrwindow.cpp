// The rejected-measurements window against the fake server: empty start,
// the enabling table (connection and current record), the restore question,
// request and both answers, the restored flags shown anew only on Refresh
// with re-selection by time, and a rejected measurement in the viewer.
#include <QAction>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

#include "client/shell/buttonlineedit.h"
#include "client/shell/clientsession.h"
#include "client/shell/okcancelbuttonpanel.h"
#include "client/windows/measuredialog.h"
#include "client/windows/restoremsrlistwindow.h"
#include "support/dialoganswers.h"
#include "support/fakehttpserver.h"
#include "support/modaldialoghelper.h"

using namespace Axl::Client;
using namespace Axl::Test;

namespace {

// Builds one rejected-measurement record as the server sends it, always for carriage "200" and
// always with tgl1 set to 31.04. The viewer test expects that value shown as "31,0".
QJsonObject errMeasureJson(const QString &isoTime, const QString &name, int mileage, bool restored)
{
    return QJsonObject{{"crg_num", "200"}, {"time", isoTime}, {"name", name},
                       {"mileage", mileage}, {"restored", restored}, {"tgl1", 31.04}};
}

// Wraps the records in the server's standard envelope, so a list request reads them as its "data"
// array. An empty list gives an empty array.
FakeHttpServer::Reply listReply(const QList<QJsonObject> &records)
{
    QJsonArray data;
    for (const QJsonObject &record : records)
        data.append(record);
    return FakeHttpServer::envelope(data);
}

// Two rejected measurements, listed newest first. The window shows them oldest first, so the 1
// July record ends up in row 0.
const QList<QJsonObject> kRejected{errMeasureJson("2023-07-02T10:00:00", "Тверь", 2000, false),
                                   errMeasureJson("2023-07-01T10:00:00", "Москва", 1000, false)};

// Returns the first action found among the window's children whose text matches exactly, or null
// when no action has that text.
QAction *action(QWidget *window, const QString &text)
{
    for (QAction *a : window->findChildren<QAction *>()) {
        if (a->text() == text)
            return a;
    }
    return nullptr;
}

// Finds the list table by object name. Callers use the result without checking it for null.
QTableView *table(QWidget *window)
{
    return window->findChild<QTableView *>("errMeasuresView");
}

// Scans from the top for the first row whose column 1 holds the name, then makes it current with
// the whole row selected. Returns false when no row matches, and leaves the selection untouched.
bool selectName(QWidget *window, const QString &name)
{
    QAbstractItemModel *model = table(window)->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        if (model->index(row, 1).data().toString() == name) {
            table(window)->selectionModel()->setCurrentIndex(
                model->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            return true;
        }
    }
    return false;
}

// Turns column 3's check state, row by row, into "x" for checked and "-" for anything else, so all
// the flags can be compared in one QCOMPARE.
QStringList checks(QWidget *window)
{
    QStringList out;
    QAbstractItemModel *model = table(window)->model();
    for (int row = 0; row < model->rowCount(); ++row)
        out << (model->index(row, 3).data(Qt::CheckStateRole).toInt() == Qt::Checked ? "x" : "-");
    return out;
}

} // namespace

// Drives RestoreMsrListWindow against the fake HTTP server. Each test builds its own window, and
// init resets the server and the session before every test.
class RestoreMsrWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void opensEmptyWithItsActions();
    void enablingTable_data();
    void enablingTable();
    void restoreAsksAndReports_data();
    void restoreAsksAndReports();
    void refreshShowsRestoredFlagsAndReselects();
    void openShowsCopyWithoutCoefficients();

private:
    // Loads kRejected into the window by choosing carriage 200 through the modal chooser.
    void chooseCarriage(RestoreMsrListWindow &window);

    // One server shared by all tests. It listens once in initTestCase and is reset in init.
    FakeHttpServer m_server;
};

void RestoreMsrWindowTest::initTestCase()
{
    QVERIFY(m_server.listen());
}

void RestoreMsrWindowTest::init()
{
    // Resetting first keeps the replies and recorded requests of the previous test out of this
    // one. The session is then pointed at the server and marked connected, which some
    // enabling-table rows undo.
    m_server.reset();
    ClientSession &session = clientSession();
    session.setServer(FakeHttpServer::host());
    session.setPort(m_server.port());
    session.setToken("dG9rZW4=");
    session.setConnected();
}

void RestoreMsrWindowTest::chooseCarriage(RestoreMsrListWindow &window)
{
    // Both replies are set before the click. The chooser lists carriages from the first reply, and
    // choosing 200 makes the window load its rejected list from the second.
    m_server.setReply("GET", "/api/ldm/carriage",
                      FakeHttpServer::envelope(QJsonArray{QJsonObject{{"crg_num", "200"}}}));
    m_server.setReply("GET", "/api/ldm/carriage/200/errmeasure", listReply(kRejected));
    ModalDialogHelper modal;
    // The handler answers the chooser as soon as it opens: it selects row 0 and presses OK. A
    // handled count of 1 shows that the dialog really opened and was answered once.
    modal.expect([](QDialog *dialog) {
        auto *view = dialog->findChild<QTableView *>("carriagesView");
        view->selectionModel()->setCurrentIndex(view->model()->index(0, 0),
                                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        dialog->findChild<OkCancelButtonPanel *>("buttonPanel")->okButton()->click();
    });
    window.findChild<ButtonLineEdit *>("carriageField")->mainButton()->click();
    QCOMPARE(modal.handled(), 1);
}

void RestoreMsrWindowTest::opensEmptyWithItsActions()
{
    RestoreMsrListWindow window;
    QCOMPARE(window.windowTitle(), QString("Параметры колёсных пар вагона"));
    QCOMPARE(window.windowTag(), 5);
    QString error;
    // A fresh window has no carriage, so loading succeeds with an empty table and Refresh sends
    // nothing to the server.
    QVERIFY(window.loadData(error));
    QCOMPARE(table(&window)->model()->rowCount(), 0);
    action(&window, "Обновить")->trigger();
    QCOMPARE(m_server.requestCount(), 0);

    QCOMPARE(action(&window, "Восстановить")->statusTip(), QString("Восстановить отбракованные измерения"));
    QVERIFY(action(&window, "Восстановить")->shortcut().isEmpty());
    // Open's status tip ends with the platform's Open key sequence in portable text, so the
    // expected string is built the same way instead of being fixed.
    QCOMPARE(action(&window, "Открыть")->statusTip(),
             "Открыть измерения для просмотра " + QKeySequence(QKeySequence::Open).toString(QKeySequence::PortableText));
    QStringList bar;
    // Separators are recorded as "|" and buttons without text as empty strings, so the whole
    // toolbar order is compared in one list.
    for (QAction *a : window.findChild<QToolBar *>("controlBar")->actions())
        bar << (a->isSeparator() ? "|" : a->text());
    QCOMPARE(bar, (QStringList{"", "", "|", "Восстановить", "|", "", "|", "Открыть", "|", "Обновить"}));
    QCOMPARE(table(&window)->model()->headerData(3, Qt::Horizontal).toString(), QString("Восстановлено"));
}

void RestoreMsrWindowTest::enablingTable_data()
{
    // Each row sets the connection and whether a row is current, and gives the expected state of
    // Restore and Open. Restore needs only the connection; Open needs both.
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("current");
    QTest::addColumn<bool>("restore");
    QTest::addColumn<bool>("open");
    QTest::newRow("connected, current") << true << true << true << true;
    QTest::newRow("connected, none") << true << false << true << false;
    QTest::newRow("disconnected, current") << false << true << false << false;
    QTest::newRow("disconnected, none") << false << false << false << false;
}

void RestoreMsrWindowTest::enablingTable()
{
    QFETCH(bool, connected);
    QFETCH(bool, current);
    QFETCH(bool, restore);
    QFETCH(bool, open);

    RestoreMsrListWindow window;
    chooseCarriage(window);
    // Disconnecting after the list has loaded keeps the rows, so only the state of the actions
    // changes.
    if (!connected)
        clientSession().setDisconnected();
    // Choosing a row is expected to update the actions. Without a row, updateActions is called
    // directly so that the disconnect is picked up.
    if (current)
        QVERIFY(selectName(&window, "Тверь"));
    else
        window.updateActions();
    QCOMPARE(action(&window, "Восстановить")->isEnabled(), restore);
    QCOMPARE(action(&window, "Открыть")->isEnabled(), open);
    // Refresh stays enabled in every row, even when disconnected.
    QVERIFY(action(&window, "Обновить")->isEnabled());
}

void RestoreMsrWindowTest::restoreAsksAndReports_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<QByteArray>("reply");  // empty: HTTP 500
    QTest::addColumn<QString>("report");
    // A kind of -1 marks the declined row, where neither a request nor a second message follows.
    QTest::addColumn<int>("kind");

    QTest::newRow("declined") << int(QMessageBox::No) << QByteArray() << QString() << -1;
    QTest::newRow("restored") << int(QMessageBox::Yes) << QByteArray(R"({"total": 7, "restored": 3})")
                              << "Из отбракованных измерений 7 было восстановлено 3 успешно."
                              << int(MessageKind::Information);
    QTest::newRow("nothing to restore") << int(QMessageBox::Yes) << QByteArray(R"({"total": 0, "restored": 0})")
                                        << "Из отбракованных измерений 0 было восстановлено 0 успешно."
                                        << int(MessageKind::Information);
    // The bytes "refused" are not JSON. They make the server answer with error code 3, and that
    // message is the expected report.
    QTest::newRow("refused") << int(QMessageBox::Yes) << QByteArray("refused")
                             << "Процедура восстановления уже выполняется" << int(MessageKind::Critical);
    QTest::newRow("http error") << int(QMessageBox::Yes) << QByteArray()
                                << "Ошибка выполнения процедуры восстановления: " << int(MessageKind::Critical);
}

void RestoreMsrWindowTest::restoreAsksAndReports()
{
    QFETCH(int, answer);
    QFETCH(QByteArray, reply);
    QFETCH(QString, report);
    QFETCH(int, kind);

    RestoreMsrListWindow window;
    chooseCarriage(window);
    // Requests made while choosing the carriage are cleared, so the counts below cover only the
    // restore.
    m_server.clearRequests();
    if (reply.isEmpty())
        m_server.setReply("PUT", "/api/ldm/errmeasure/action", FakeHttpServer::status(500));
    else if (reply == "refused")
        m_server.setReply("PUT", "/api/ldm/errmeasure/action",
                          FakeHttpServer::envelope(QJsonValue(), 3, "Процедура восстановления уже выполняется"));
    else
        m_server.setReply("PUT", "/api/ldm/errmeasure/action",
                          FakeHttpServer::envelope(QJsonDocument::fromJson(reply).object()));

    DialogAnswers answers;
    // The queued answer goes to the confirmation question that the action asks before anything is
    // sent.
    answers.queueButton(QMessageBox::StandardButton(answer));
    action(&window, "Восстановить")->trigger();
    QCOMPARE(answers.messages().at(0).kind, MessageKind::Question);
    QCOMPARE(answers.messages().at(0).text, QString("Запустить процедуру восстановления отбракованных измерений?"));
    QCOMPARE(answers.messages().at(0).parent, &window);
    // Declining ends the flow: nothing is sent and only the question was shown.
    if (kind < 0) {
        QCOMPARE(m_server.requestCount(), 0);
        QCOMPARE(answers.messages().size(), 1);
        return;
    }
    QCOMPARE(m_server.requestCount(), 1);
    const FakeHttpServer::Request request = m_server.lastRequest();
    QCOMPARE(request.method, QByteArray("PUT"));
    // The request body carries an empty arguments object.
    QCOMPARE(QJsonDocument::fromJson(request.body).object(), (QJsonObject{{"arguments", QJsonObject()}}));
    QCOMPARE(answers.messages().size(), 2);
    QCOMPARE(int(answers.messages().at(1).kind), kind);
    QCOMPARE(answers.messages().at(1).parent, &window);
    // A prefix match lets the HTTP-error row pass whatever network error text follows the prefix.
    QVERIFY2(answers.lastText().startsWith(report), qPrintable(answers.lastText()));
    // The list is not reloaded by the restore.
    QCOMPARE(checks(&window), (QStringList{"-", "-"}));
}

void RestoreMsrWindowTest::refreshShowsRestoredFlagsAndReselects()
{
    RestoreMsrListWindow window;
    chooseCarriage(window);
    // Rows are ordered by time, so the 1 July record is in row 0 even though kRejected lists it
    // second.
    QCOMPARE(table(&window)->model()->index(0, 0).data().toString(), QString("01.07.2023 10:00"));
    QVERIFY(selectName(&window, "Тверь"));
    // The new list adds an older restored record and marks Москва restored. Тверь keeps its time,
    // so after Refresh it must still be current, found again by that time.
    m_server.setReply("GET", "/api/ldm/carriage/200/errmeasure",
                      listReply({errMeasureJson("2023-06-01T10:00:00", "Клин", 1, true), kRejected.at(0),
                                 errMeasureJson("2023-07-01T10:00:00", "Москва", 1000, true)}));
    action(&window, "Обновить")->trigger();
    // Ordered by time: Клин (1 June, restored), Москва (1 July, restored) and Тверь (2 July, not
    // restored) give x, x, -.
    QCOMPARE(checks(&window), (QStringList{"x", "x", "-"}));
    QVERIFY(window.currentErrMeasure());
    QCOMPARE(window.currentErrMeasure()->name(), QString("Тверь"));

    // Тверь's time is missing from this list, so no row is selected again and Open becomes
    // disabled.
    m_server.setReply("GET", "/api/ldm/carriage/200/errmeasure", listReply({kRejected.at(1)}));
    action(&window, "Обновить")->trigger();
    QVERIFY(!window.currentErrMeasure());
    QVERIFY(!action(&window, "Открыть")->isEnabled());

    DialogAnswers answers;
    // A failed refresh empties the table and reports the list error with its prefix.
    m_server.setReply("GET", "/api/ldm/carriage/200/errmeasure", FakeHttpServer::status(500));
    action(&window, "Обновить")->trigger();
    QCOMPARE(table(&window)->model()->rowCount(), 0);
    QVERIFY2(answers.lastText().startsWith("Ошибка получения списка отбракованных измерений: "),
             qPrintable(answers.lastText()));
}

void RestoreMsrWindowTest::openShowsCopyWithoutCoefficients()
{
    RestoreMsrListWindow window;
    chooseCarriage(window);
    QVERIFY(selectName(&window, "Тверь"));
    // The view's doubleClicked signal is emitted directly with the current index, which opens the
    // viewer for that row.
    emit table(&window)->doubleClicked(table(&window)->currentIndex());
    // The viewer is a child of the window, so finding exactly one MeasureDialog shows that exactly
    // one viewer opened.
    const QList<MeasureDialog *> viewers = window.findChildren<MeasureDialog *>();
    QCOMPARE(viewers.size(), 1);
    QCOMPARE(viewers.at(0)->findChild<QLineEdit *>("sectionField")->text(), QString("Тверь"));
    QCOMPARE(viewers.at(0)->findChild<QLineEdit *>("mileageField")->text(), QString("2000"));
    QAbstractItemModel *flange = viewers.at(0)->findChild<QTableView *>("flangeView")->model();
    QCOMPARE(flange->index(0, 1).data().toString(), QString("31,0"));
    // A rejected measurement has no correlation coefficients, so the table shows 0,000 at row 0,
    // Нет at row 8 and 0 at row 9.
    QAbstractItemModel *coefficients = viewers.at(0)->findChild<QTableView *>("coefficientView")->model();
    QCOMPARE(coefficients->index(0, 1).data().toString(), QString("0,000"));
    QCOMPARE(coefficients->index(8, 1).data().toString(), QString("Нет"));
    QCOMPARE(coefficients->index(9, 1).data().toString(), QString("0"));
}

QTEST_MAIN(RestoreMsrWindowTest)
#include "tst_restoremsrwindow.moc"
