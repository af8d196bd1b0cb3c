// The carriage-measurements window and the carriage selector against the
// fake server: empty start, choosing a carriage (Ok gating, double click,
// cancel, a failed carriage list as an error box), the state column, refresh
// with re-selection by time, the coefficients fetched once per measurement
// with the validity the server sent, and a window busy with its call.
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
#include "client/shell/filterpanel.h"
#include "client/shell/okcancelbuttonpanel.h"
#include "client/shell/servercallguard.h"
#include "client/windows/carriageselector.h"
#include "client/windows/crgmeasurelistwindow.h"
#include "client/windows/measuredialog.h"
#include "support/dialoganswers.h"
#include "support/fakehttpserver.h"
#include "support/modaldialoghelper.h"

using namespace Axl::Client;
using namespace Axl::Test;
using namespace Axl::Wear;

namespace {

// Builds one measurement as the JSON the server sends, with the fields the window's columns read
// plus a tgl1 value.
QJsonObject measureJson(const QString &crg, const QString &isoTime, const QString &name, int mileage, int sttId)
{
    QJsonObject object{{"crg_num", crg}, {"time", isoTime}, {"name", name}, {"mileage", mileage}, {"stt_id", sttId}};
    object.insert("tgl1", 30.27);
    return object;
}

// Wraps a carriage list in the server envelope; only the numbers vary, and the other fields carry
// fixed values.
FakeHttpServer::Reply carriagesReply(const QStringList &numbers)
{
    QJsonArray data;
    for (const QString &number : numbers)
        data.append(QJsonObject{{"crg_num", number}, {"crg_days", -1}, {"crg_state", 0}, {"crg_is_pub", false}});
    return FakeHttpServer::envelope(data);
}

FakeHttpServer::Reply measuresReply(const QList<QJsonObject> &measures)
{
    QJsonArray data;
    for (const QJsonObject &m : measures)
        data.append(m);
    return FakeHttpServer::envelope(data);
}

// The three measurements are given out of time order (2, 1, 3 July), so the tests can check that
// the window sorts them: Москва, then Тверь, then Клин.
const QList<QJsonObject> kMeasures{measureJson("200", "2023-07-02T10:00:00", "Тверь", 2000, 3),
                                   measureJson("200", "2023-07-01T10:00:00", "Москва", 1000, 2),
                                   measureJson("200", "2023-07-03T10:00:00", "Клин", 3000, 6)};

// Request paths may arrive percent-encoded, so comparing decoded paths lets an ISO time with
// colons match the plain text.
QString decodedPath(const FakeHttpServer::Request &request)
{
    return QUrl::fromPercentEncoding(request.path);
}

// Serves the carriage list, the measurements of carriage 200 and one
// coefficient reply for the measurement of `time`, by decoded path.
void serveCoefficient(FakeHttpServer &server, const QString &time, const FakeHttpServer::Reply &coefficient)
{
    server.setHandler([time, coefficient](const FakeHttpServer::Request &request) {
        const QString path = decodedPath(request);
        if (path == "/api/ldm/carriage")
            return carriagesReply({"100", "200", "300"});
        if (path == "/api/ldm/carriage/200")
            return measuresReply(kMeasures);
        if (path == "/api/ldm/correlcoef/200/msrtime/" + time)
            return coefficient;
        // Any other path gets a 404, so an unplanned request shows up as an error in the window.
        return FakeHttpServer::status(404);
    });
}

QAction *action(QWidget *window, const QString &text)
{
    for (QAction *a : window->findChildren<QAction *>()) {
        if (a->text() == text)
            return a;
    }
    return nullptr;
}

QTableView *table(QWidget *window)
{
    return window->findChild<QTableView *>("measuresView");
}

bool selectRow(QTableView *view, int column, const QString &text)
{
    QAbstractItemModel *model = view->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        if (model->index(row, column).data().toString() == text) {
            view->selectionModel()->setCurrentIndex(model->index(row, 0),
                                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            return true;
        }
    }
    return false;
}

// Collects the text of one column for every row in view order, for the given role.
QStringList column(QTableView *view, int column, int role = Qt::DisplayRole)
{
    QStringList out;
    for (int row = 0; row < view->model()->rowCount(); ++row)
        out << view->model()->index(row, column).data(role).toString();
    return out;
}

// Chooses `number` in the selector that the next modal dialog is.
void expectChoice(ModalDialogHelper &modal, const QString &number, bool doubleClick = false)
{
    // Checks the selector's title and that Ok stays disabled until a carriage is selected, then
    // accepts either with Ok or with a double click.
    modal.expect([number, doubleClick](QDialog *dialog) {
        QCOMPARE(dialog->windowTitle(), QString("Выбор вагона"));
        QPushButton *ok = dialog->findChild<OkCancelButtonPanel *>("buttonPanel")->okButton();
        QVERIFY(!ok->isEnabled());
        auto *view = dialog->findChild<QTableView *>("carriagesView");
        QVERIFY(selectRow(view, 0, number));
        QVERIFY(ok->isEnabled());
        if (doubleClick)
            emit view->doubleClicked(view->currentIndex());
        else
            ok->click();
    });
}

} // namespace

// Every test runs the window against a local fake server. init points the client session at it
// with a token and marks it connected, so no login is needed.
class CrgMeasureWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void opensEmptyAndRefreshDoesNothing();
    void choosingCarriageLoadsItsMeasurements();
    void selectorFilterCancelAndFailure();
    void measurementListFailureLeavesListEmpty();
    void refreshReselectsByTime_data();
    void refreshReselectsByTime();
    void coefficientsFetchedOnceWithServerValidity();
    void coefficientFailureStillOpensViewer();
    void busyWindowRefusesClose();

private:
    // Opens a window on carriage 200 with kMeasures.
    void chooseCarriage(CrgMeasureListWindow &window);

    // The server listens once for the whole class, and init resets it between tests.
    FakeHttpServer m_server;
};

void CrgMeasureWindowTest::initTestCase()
{
    QVERIFY(m_server.listen());
}

void CrgMeasureWindowTest::init()
{
    // Clears the replies and recorded requests of the previous test, so request counts start at 0.
    m_server.reset();
    ClientSession &session = clientSession();
    session.setServer(FakeHttpServer::host());
    session.setPort(m_server.port());
    session.setToken("dG9rZW4=");
    session.setConnected();
}

void CrgMeasureWindowTest::chooseCarriage(CrgMeasureListWindow &window)
{
    m_server.setReply("GET", "/api/ldm/carriage", carriagesReply({"100", "200", "300"}));
    m_server.setReply("GET", "/api/ldm/carriage/200", measuresReply(kMeasures));
    ModalDialogHelper modal;
    expectChoice(modal, "200");
    // Clicking the field opens the modal selector. The queued choice picks 200, whose three
    // measurements then load.
    window.findChild<ButtonLineEdit *>("carriageField")->mainButton()->click();
    // Exactly one dialog was handled, which shows the selector did open.
    QCOMPARE(modal.handled(), 1);
}

void CrgMeasureWindowTest::opensEmptyAndRefreshDoesNothing()
{
    CrgMeasureListWindow window;
    QCOMPARE(window.windowTitle(), QString("Параметры колёсных пар вагона"));
    QCOMPARE(window.windowTag(), 2);
    QString error;
    QVERIFY(window.loadData(error));
    QCOMPARE(table(&window)->model()->rowCount(), 0);
    QVERIFY(!action(&window, "Открыть")->isEnabled());
    QVERIFY(action(&window, "Обновить")->isEnabled());
    // With no carriage chosen, Обновить does nothing and sends no request.
    action(&window, "Обновить")->trigger();
    QCOMPARE(m_server.requestCount(), 0);

    // Each status tip ends with the portable text of the standard shortcut.
    QCOMPARE(action(&window, "Открыть")->statusTip(),
             "Открыть измерения для просмотра " + QKeySequence(QKeySequence::Open).toString(QKeySequence::PortableText));
    QCOMPARE(action(&window, "Обновить")->statusTip(),
             "Обновить список параметров " + QKeySequence(QKeySequence::Refresh).toString(QKeySequence::PortableText));
    auto *field = window.findChild<ButtonLineEdit *>("carriageField");
    QCOMPARE(field->maximumWidth(), 200);
    QVERIFY(field->lineEdit()->isReadOnly());
    QStringList bar;
    for (QAction *a : window.findChild<QToolBar *>("controlBar")->actions())
        bar << (a->isSeparator() ? "|" : a->text());
    // The tool bar layout is exact: three actions with empty text, a separator, Открыть, a
    // separator, Обновить.
    QCOMPARE(bar, (QStringList{"", "", "", "|", "Открыть", "|", "Обновить"}));
    QVERIFY(!table(&window)->isSortingEnabled());
    // Открыть is the table's only context action.
    QCOMPARE(table(&window)->actions(), QList<QAction *>{action(&window, "Открыть")});
}

void CrgMeasureWindowTest::choosingCarriageLoadsItsMeasurements()
{
    CrgMeasureListWindow window;
    chooseCarriage(window);
    // One request fetches the carriage list and one the chosen carriage's measurements, in that
    // order.
    QCOMPARE(m_server.requestCount(), 2);
    QCOMPARE(m_server.requests().at(0).path, QByteArray("/api/ldm/carriage"));
    QCOMPARE(m_server.requests().at(1).path, QByteArray("/api/ldm/carriage/200"));
    QCOMPARE(window.carriageNumber(), QString("200"));
    QCOMPARE(window.findChild<ButtonLineEdit *>("carriageField")->text(), QString("200"));

    // In time order, with the state as an icon and a tool tip.
    QTableView *view = table(&window);
    // Rows come sorted by time although kMeasures gives 2, 1, 3 July, and times show as dd.MM.yyyy
    // HH:mm.
    QCOMPARE(column(view, 0), (QStringList{"01.07.2023 10:00", "02.07.2023 10:00", "03.07.2023 10:00"}));
    QCOMPARE(column(view, 1), (QStringList{"Москва", "Тверь", "Клин"}));
    QCOMPARE(column(view, 2), (QStringList{"1000", "2000", "3000"}));
    // The tool tips follow stt_id 2, 3 and 6 of the sorted rows, and the row with 6 gets an empty
    // tip.
    QCOMPARE(column(view, 3, Qt::ToolTipRole), (QStringList{"Начало серии", "Прямое движение", ""}));
    // Loading a list leaves no row current, so Открыть stays disabled.
    QVERIFY(!action(&window, "Открыть")->isEnabled());

    // The filter panel filters every column.
    window.findChild<FilterPanel *>("filterPanel")->lineEdit()->setText("твер");
    // Lower-case 'твер' still finds Тверь, and the next filter matches the text of the time
    // column.
    QCOMPARE(view->model()->rowCount(), 1);
    window.findChild<FilterPanel *>("filterPanel")->lineEdit()->setText("03.07");
    QCOMPARE(column(view, 1), QStringList{"Клин"});
    window.findChild<FilterPanel *>("filterPanel")->lineEdit()->clear();

    // A second choice by double click replaces the list.
    m_server.setReply("GET", "/api/ldm/carriage/100", measuresReply({measureJson("100", "2023-08-01T00:00:00", "А", 1, 0)}));
    // Only the reply for 100 is added here; the carriage list reply set in chooseCarriage still
    // serves the selector.
    ModalDialogHelper modal;
    expectChoice(modal, "100", true);
    window.findChild<ButtonLineEdit *>("carriageField")->mainButton()->click();
    QCOMPARE(window.carriageNumber(), QString("100"));
    QCOMPARE(column(view, 1), QStringList{"А"});
}

void CrgMeasureWindowTest::selectorFilterCancelAndFailure()
{
    CrgMeasureListWindow window;
    m_server.setReply("GET", "/api/ldm/carriage", carriagesReply({"100", "200", "300"}));
    ModalDialogHelper modal;
    modal.expect([](QDialog *dialog) {
        auto *filter = dialog->findChild<QLineEdit *>("filterField");
        // Typing 30 leaves only carriage 300 in the selector. Cancelling then sends nothing beyond
        // the list request.
        QTest::keyClicks(filter, "30");
        QCOMPARE(column(dialog->findChild<QTableView *>("carriagesView"), 0), QStringList{"300"});
        dialog->findChild<OkCancelButtonPanel *>("buttonPanel")->cancelButton()->click();
    });
    window.findChild<ButtonLineEdit *>("carriageField")->mainButton()->click();
    QCOMPARE(modal.handled(), 1);
    QCOMPARE(m_server.requestCount(), 1);
    // Cancel leaves no carriage chosen.
    QVERIFY(window.carriageNumber().isEmpty());

    // A failed carriage list is an error, not a silent cancel.
    m_server.setReply("GET", "/api/ldm/carriage", FakeHttpServer::status(500));
    DialogAnswers answers;
    window.findChild<ButtonLineEdit *>("carriageField")->mainButton()->click();
    // handled stays at 1 from the cancelled selector and unexpected stays at 0, so no dialog
    // opened on the failed list.
    QCOMPARE(modal.handled() + modal.unexpected(), 1);
    QCOMPARE(answers.messages().size(), 1);
    QCOMPARE(answers.messages().at(0).kind, MessageKind::Critical);
    // The error box is parented to the list window itself.
    QCOMPARE(answers.messages().at(0).parent, &window);
    QVERIFY2(answers.lastText().startsWith("Ошибка получения списка вагонов: "), qPrintable(answers.lastText()));
    QCOMPARE(m_server.requestCount(), 2);
}

void CrgMeasureWindowTest::measurementListFailureLeavesListEmpty()
{
    CrgMeasureListWindow window;
    chooseCarriage(window);
    QCOMPARE(table(&window)->model()->rowCount(), 3);
    // An envelope with error code 3 and a message; the window must show the server's message text
    // as it stands.
    m_server.setReply("GET", "/api/ldm/carriage/200", FakeHttpServer::envelope(QJsonValue(), 3, "Нет доступа"));
    DialogAnswers answers;
    ModalDialogHelper modal;
    expectChoice(modal, "200");
    window.findChild<ButtonLineEdit *>("carriageField")->mainButton()->click();
    // The earlier three rows are gone after the failed reload, and nothing is current.
    QCOMPARE(table(&window)->model()->rowCount(), 0);
    QCOMPARE(answers.texts(), QStringList{"Нет доступа"});
    QCOMPARE(answers.messages().at(0).kind, MessageKind::Critical);
    QVERIFY(!action(&window, "Открыть")->isEnabled());
}

void CrgMeasureWindowTest::refreshReselectsByTime_data()
{
    // second is the list the refresh returns, and current is the name expected to be current
    // afterwards, or empty when none should be.
    QTest::addColumn<QList<QJsonObject>>("second");
    QTest::addColumn<QString>("current");
    // Тверь's time is still present, next to a new earlier measurement, so Тверь must be found
    // again by its time.
    QTest::newRow("kept") << QList<QJsonObject>{measureJson("200", "2023-06-30T10:00:00", "Новый", 10, 0), kMeasures.at(0)}
                          << "Тверь";
    // Only Москва remains, so no row has Тверь's time and nothing is current.
    QTest::newRow("vanished") << QList<QJsonObject>{kMeasures.at(1)} << QString();
}

void CrgMeasureWindowTest::refreshReselectsByTime()
{
    QFETCH(QList<QJsonObject>, second);
    QFETCH(QString, current);

    CrgMeasureListWindow window;
    chooseCarriage(window);
    QVERIFY(selectRow(table(&window), 1, "Тверь"));
    QVERIFY(action(&window, "Открыть")->isEnabled());
    m_server.setReply("GET", "/api/ldm/carriage/200", measuresReply(second));
    // The selector's requests are forgotten, so only the refresh's single call is counted.
    m_server.clearRequests();
    action(&window, "Обновить")->trigger();
    QCOMPARE(m_server.requestCount(), 1);
    QCOMPARE(m_server.lastRequest().path, QByteArray("/api/ldm/carriage/200"));
    // Gives the name of the current measure, or an empty string when there is none.
    QCOMPARE(window.currentMeasure() ? window.currentMeasure()->name() : QString(), current);
    QCOMPARE(action(&window, "Открыть")->isEnabled(), !current.isEmpty());
}

void CrgMeasureWindowTest::coefficientsFetchedOnceWithServerValidity()
{
    // A null crc_gr_right and crc_is_valid false are values the viewer must show as the server
    // sent them.
    QJsonObject coef{{"cls_id", 41},         {"crc_gr_left", 0.9512}, {"crc_gr_right", QJsonValue()},
                     {"crc_gr_left_mirr", -2}, {"crc_gr_right_mirr", -2}, {"crc_ob_left", 0.5},
                     {"crc_ob_right", 0.25}, {"crc_ob_left_mirr", -2}, {"crc_ob_right_mirr", -2},
                     {"crc_is_valid", false}};
    // The coefficient reply is served only for Тверь's time, 2023-07-02T10:00:00.
    serveCoefficient(m_server, "2023-07-02T10:00:00", FakeHttpServer::envelope(coef));
    DialogAnswers answers;
    CrgMeasureListWindow window;
    chooseCarriage(window);
    m_server.clearRequests();
    QVERIFY(selectRow(table(&window), 1, "Тверь"));
    // The double click and Открыть each open a viewer, but the coefficients are fetched once; the
    // second opening uses what the first fetched.
    emit table(&window)->doubleClicked(table(&window)->currentIndex());
    action(&window, "Открыть")->trigger();
    QCOMPARE(m_server.requestCount(), 1);
    QCOMPARE(decodedPath(m_server.lastRequest()), QString("/api/ldm/correlcoef/200/msrtime/2023-07-02T10:00:00"));
    QCOMPARE(answers.messages().size(), 0);

    const QList<MeasureDialog *> viewers = window.findChildren<MeasureDialog *>();
    // Two viewers are open, one for each opening.
    QCOMPARE(viewers.size(), 2);
    QAbstractItemModel *coefficients = viewers.at(0)->findChild<QTableView *>("coefficientView")->model();
    QStringList shown;
    for (int row = 0; row < coefficients->rowCount(); ++row)
        shown << coefficients->index(row, 1).data().toString();
    // Numbers show three decimals with a comma, so 0.9512 becomes 0,951 and -2 becomes -2,000. The
    // null value shows empty, then come the validity as Нет and the class id 41.
    QCOMPARE(shown, (QStringList{"0,951", "", "-2,000", "-2,000", "0,500", "0,250", "-2,000", "-2,000", "Нет", "41"}));
    QCOMPARE(viewers.at(0)->findChild<QLineEdit *>("carriageField")->text(), QString("200"));
}

void CrgMeasureWindowTest::coefficientFailureStillOpensViewer()
{
    // The reply for Москва's time is an error envelope with code 3.
    serveCoefficient(m_server, "2023-07-01T10:00:00",
                     FakeHttpServer::envelope(QJsonValue(), 3, "Коэффициенты не рассчитаны"));
    DialogAnswers answers;
    CrgMeasureListWindow window;
    chooseCarriage(window);
    QVERIFY(selectRow(table(&window), 1, "Москва"));
    action(&window, "Открыть")->trigger();
    QCOMPARE(answers.texts(), QStringList{"Коэффициенты не рассчитаны"});
    // A coefficient failure is a warning, not critical. The viewer still opens with zero
    // coefficients and validity Нет.
    QCOMPARE(answers.messages().at(0).kind, MessageKind::Warning);
    const QList<MeasureDialog *> viewers = window.findChildren<MeasureDialog *>();
    QCOMPARE(viewers.size(), 1);
    QAbstractItemModel *coefficients = viewers.at(0)->findChild<QTableView *>("coefficientView")->model();
    QCOMPARE(coefficients->index(8, 1).data().toString(), QString("Нет"));
    QCOMPARE(coefficients->index(0, 1).data().toString(), QString("0,000"));
    // Not fetched: asked again on the next opening.
    m_server.clearRequests();
    action(&window, "Открыть")->trigger();
    // The failed fetch is not kept, so the next opening asks the server again.
    QCOMPARE(m_server.requestCount(), 1);
}

void CrgMeasureWindowTest::busyWindowRefusesClose()
{
    CrgMeasureListWindow window;
    // The window is shown so that isVisible can tell whether the refused close kept it open.
    window.show();
    chooseCarriage(window);
    FakeHttpServer::Reply slow = measuresReply(kMeasures);
    // The reply is delayed so the window is still waiting when requestReceived fires.
    slow.delayMs = 100;
    m_server.setReply("GET", "/api/ldm/carriage/200", slow);
    m_server.clearRequests();
    DialogAnswers answers;
    bool closed = true;
    // While the refresh is in flight, closing, refreshing again and choosing a carriage are each
    // refused with the busy text, and none of them sends a request.
    connect(&m_server, &FakeHttpServer::requestReceived, &window, [&] {
        closed = window.close();
        action(&window, "Обновить")->trigger();
        window.findChild<ButtonLineEdit *>("carriageField")->mainButton()->click();
    });
    action(&window, "Обновить")->trigger();
    QVERIFY(!closed);
    QVERIFY(window.isVisible());
    // Only the first refresh reached the server.
    QCOMPARE(m_server.requestCount(), 1);
    QCOMPARE(answers.texts(), (QStringList{ServerCallGuard::busyText(), ServerCallGuard::busyText(), ServerCallGuard::busyText()}));
    // The delayed reply still lands and fills the three rows.
    QCOMPARE(table(&window)->model()->rowCount(), 3);
    // Once the call has finished, the window agrees to close.
    QVERIFY(window.close());
}

QTEST_MAIN(CrgMeasureWindowTest)
#include "tst_crgmeasurewindow.moc"
