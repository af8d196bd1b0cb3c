// The carriage list against the fake server: loading and cells, refresh
// re-selecting by number, the publish gating, the download of a carriage's
// prognosis data into three files (byte for byte, safe file names, an
// unwritable folder), and the prognosis viewer opened from the list.
#include <QAction>
#include <QDir>
#include <QFile>
#include <QItemSelectionModel>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QLocale>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include "client/shell/clientsession.h"
#include "client/windows/carriagelisttablemodel.h"
#include "client/windows/carriagelistwindow.h"
#include "client/windows/exportfiles.h"
#include "client/windows/prognozviewer.h"
#include "support/dialoganswers.h"
#include "support/fakehttpserver.h"
#include "support/modaldialoghelper.h"

using namespace Axl::Client;
using Axl::Test::DialogAnswers;
using Axl::Test::FakeHttpServer;
using Axl::Test::ModalDialogHelper;

namespace {

// List route data with three carriages: a published one with a day count, one whose null day count
// must give an empty cell, and one at the int maximum, which loadsCarriages expects shown in full.
QJsonArray carriages()
{
    return QJsonArray{
        QJsonObject{{"crg_num", "52345678"}, {"crg_days", 35}, {"crg_state", 2}, {"crg_is_pub", true}},
        QJsonObject{{"crg_num", "2"}, {"crg_days", QJsonValue()}, {"crg_state", 4}, {"crg_is_pub", false}},
        QJsonObject{{"crg_num", "3"}, {"crg_days", 2147483647}, {"crg_state", 3}, {"crg_is_pub", false}},
    };
}

// One prognosis value of carriage 52345678; a null date comes out as an empty field in the
// prognosis file.
QJsonObject point(int id, int day, const QJsonValue &date, double value, double smooth)
{
    return QJsonObject{{"cgp_id", id},        {"crg_num", "52345678"}, {"pzv_day_num", day},
                       {"pzv_date", date},    {"pzv_value", value},    {"pzv_smooth_value", smooth}};
}

// One parameter with its prognosis values nested under prognoz_values; days may be a number, -1 or
// null, and both -1 and null come out as an empty field in kParametersFile.
QJsonObject parameter(int id, int number, int type, int side, const QJsonValue &days, int state,
                      const QJsonArray &points)
{
    return QJsonObject{{"cgp_id", id},          {"crg_num", "52345678"}, {"cgp_num", number},
                       {"cgp_parm_type", type}, {"cgp_side", side},      {"cgp_days", days},
                       {"cgp_state", state},    {"prognoz_values", points}};
}

// Parameter 11 has type 1 and two values, the second without a date. Parameter 12 has type 2 and
// days -1. Parameter 13 has type 1, null days and no values. That is two parameters of type 1 and
// one of type 2, the counts opensThePrognosisViewer expects for rim and flange.
QJsonObject prognozObject()
{
    return QJsonObject{
        {"crg_num", "52345678"},
        {"crg_days", 35},
        {"crg_state", 2},
        {"crg_is_pub", true},
        {"crg_parameters",
         QJsonArray{parameter(11, 1, 1, 1, 35, 2,
                              {point(11, 0, "2024-03-01", 30.0, 30.05), point(11, 1, QJsonValue(), 0, 29.951234567)}),
                    parameter(12, 1, 2, 2, -1, 3, {point(12, 0, "2024-03-01", 1234.5, 1234.5)}),
                    parameter(13, 2, 1, 2, QJsonValue(), 4, {})}}};
}

// Number, days, state and the published flag as 1, without a trailing newline.
const QByteArray kCarriageFile = "52345678;35;2;1";
// One line per parameter with id, carriage number, parameter number, type, side, days and state,
// each ending in a newline; 12 (days -1) and 13 (null days) leave the days field empty.
const QByteArray kParametersFile = "11;52345678;1;1;1;35;2\n"
                                   "12;52345678;1;2;2;;3\n"
                                   "13;52345678;2;1;2;;4\n";
// One line per value with parameter id, day, date as dd.MM.yyyy, value and smoothed value with six
// decimals and a decimal comma; 29.951234567 rounds to 29,951235, the null date stays empty,
// parameter 13 adds no line, and the last line has no newline.
const QByteArray kPrognozFile = "11;0;01.03.2024;30,000000;30,050000\n"
                                "11;1;;0,000000;29,951235\n"
                                "12;0;01.03.2024;1234,500000;1234,500000";

// A file that cannot be opened yields the marker text instead of empty bytes, so it never matches
// an expected empty file as in carriageWithoutParametersExportsEmptyFiles.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

// One fake server serves every test; each test gets a fresh window from openWindow, and cleanup
// deletes it.
class CarriageListWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void loadsCarriages();
    void refreshKeepsTheSelectedNumber();
    // Each _data slot fills the rows that its test reads with QFETCH.
    void publishGating_data();
    void publishGating();
    void downloadNeedsAPublishedCarriage();
    void exportsThreeFilesByteForByte();
    void carriageWithoutParametersExportsEmptyFiles();
    void hostileNumberStaysInTheFolder_data();
    void hostileNumberStaysInTheFolder();
    void unwritableFolderStopsTheExport();
    void linkedTargetFileStopsTheExport_data();
    void linkedTargetFileStopsTheExport();
    void opensThePrognosisViewer();
    void badPrognosisReplyIsReported_data();
    void badPrognosisReplyIsReported();
    void staysOpenWhileItsCallRuns();

private:
    CarriageListWindow *openWindow(bool show = true);
    void select(CarriageListWindow *window, const QString &number);

    FakeHttpServer m_server;
    QScopedPointer<CarriageListWindow> m_window;
};

void CarriageListWindowTest::initTestCase()
{
    // Listening once keeps the port fixed; init only resets the replies and points the session at
    // that port.
    QVERIFY(m_server.listen());
}

void CarriageListWindowTest::init()
{
    // Drops the handler, replies and requests left by the previous test; the 404 default makes any
    // route not set below fail in the client.
    m_server.reset();
    m_server.setDefaultReply(FakeHttpServer::status(404));
    // Total rows 3 matches the three carriages in the envelope.
    m_server.setReply("GET", "/api/ldm/carriage", FakeHttpServer::envelope(carriages(), 0, QString(), 3));
    // This route answers a bare JSON object, not the envelope; badPrognosisReplyIsReported swaps
    // in envelope replies to check their errors.
    m_server.setReply("GET", "/api/ldm/carriage/52345678/prognozvalue",
                      FakeHttpServer::json(QJsonDocument(prognozObject()).toJson()));
    ClientSession &session = clientSession();
    session.setServer(FakeHttpServer::host());
    session.setPort(m_server.port());
    session.setToken("dG9rZW4=");
    session.setLogin(QStringLiteral("operator"));
    // Module 2 is the one publishGating ties to publishing; its rows without it expect the refusal
    // text.
    session.setProgModuleIds({1, 2, 5});
    session.setConnected();
}

void CarriageListWindowTest::cleanup()
{
    // Deleting the window here keeps its calls and dialogs from reaching the next test.
    m_window.reset();
}

CarriageListWindow *CarriageListWindowTest::openWindow(bool show)
{
    // loadData makes the list call at once; the fake server lives on this thread and is served by
    // the client's local event loop.
    m_window.reset(new CarriageListWindow);
    QString error;
    // A failed load only warns, so tests of a failing server still get a window.
    if (!m_window->loadData(error))
        qWarning("loadData: %s", qPrintable(error));
    // A fixed size makes the column widths checked in loadsCarriages repeatable.
    m_window->resize(800, 500);
    // Without show, loadsCarriages can check the actions before the window is exposed.
    if (show)
        m_window->show();
    return m_window.data();
}

void CarriageListWindowTest::select(CarriageListWindow *window, const QString &number)
{
    // Rows are searched through the view's model, which may order them unlike the window's model,
    // and matched on the number in column 0.
    auto *view = window->findChild<QTableView *>("carriagesView");
    QAbstractItemModel *proxy = view->model();
    for (int row = 0; row < proxy->rowCount(); ++row) {
        if (proxy->index(row, 0).data().toString() == number) {
            // Making the row current is what gives the window a current carriage and enables its
            // actions.
            view->selectionModel()->setCurrentIndex(proxy->index(row, 0),
                                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            return;
        }
    }
    // QFAIL returns only from this helper; the calling test goes on but is already failed.
    QFAIL("no such carriage");
}

void CarriageListWindowTest::loadsCarriages()
{
    CarriageListWindow *window = openWindow(false);
    // Nothing current after loading: only Refresh.
    QVERIFY(!window->publishAction()->isEnabled());
    QVERIFY(!window->downloadAction()->isEnabled());
    QVERIFY(!window->prognozAction()->isEnabled());
    QVERIFY(window->refreshAction()->isEnabled());
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QCOMPARE(window->windowTitle(), QString("Список вагонов"));
    QCOMPARE(window->windowTag(), int(CarriagesWindowTag));
    // The published column has a check state and no display text, a null day count gives no data
    // at all, and the int maximum is shown in full.
    CarriageListTableModel *model = window->model();
    QCOMPARE(model->rowCount(), 3);
    QStringList headers;
    for (int column = 0; column < model->columnCount(); ++column)
        headers << model->headerData(column, Qt::Horizontal).toString();
    QCOMPARE(headers, QStringList({"Номер вагона", "Количество дней до ремонта", "Состояние", "Опубликовано"}));

    QCOMPARE(model->index(0, 1).data().toString(), QString("35"));
    QCOMPARE(model->index(0, 2).data().toString(), QString("На контроле"));
    QCOMPARE(model->index(0, 3).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    QVERIFY(!model->index(0, 3).data().isValid());
    QVERIFY(!model->index(1, 1).data().isValid()); // no day count: empty
    QCOMPARE(model->index(1, 2).data().toString(), QString("Недостаточно данных"));
    QCOMPARE(model->index(1, 3).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    QCOMPARE(model->index(2, 1).data().toString(), QString("2147483647"));
    // Day counts are aligned right and centred vertically.
    QCOMPARE(model->index(0, 1).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight | Qt::AlignVCenter));
    // indexOfCarriage finds a row by number and gives an invalid index for an unknown one.
    QCOMPARE(model->indexOfCarriage("3").row(), 2);
    QVERIFY(!model->indexOfCarriage("4").isValid());

    // Columns 40/30/20/10 of the viewport.
    auto *view = window->findChild<QTableView *>("carriagesView");
    // Widths come from the viewport, not the 800-pixel window; for a viewport of 780 the columns
    // would be 312, 234, 156 and 78 after integer division.
    const int width = view->viewport()->width();
    QCOMPARE(view->columnWidth(0), width * 40 / 100);
    QCOMPARE(view->columnWidth(1), width * 30 / 100);
    QCOMPARE(view->columnWidth(2), width * 20 / 100);
    QCOMPARE(view->columnWidth(3), width * 10 / 100);

    QCOMPARE(window->publishAction()->statusTip(), QString("Опубликовать данные выбранного вагона"));
    QVERIFY(window->refreshAction()->statusTip().startsWith("Обновить список вагонов"));
    // Selecting even the unpublished carriage 2 enables all three actions; publishing and download
    // check the carriage only when triggered.
    select(window, "2");
    QCOMPARE(window->currentCarriage()->number(), QString("2"));
    QVERIFY(window->publishAction()->isEnabled());
    QVERIFY(window->downloadAction()->isEnabled());
    QVERIFY(window->prognozAction()->isEnabled());
}

void CarriageListWindowTest::refreshKeepsTheSelectedNumber()
{
    CarriageListWindow *window = openWindow();
    select(window, "3");
    // Refresh reloads the list and makes the same number current again, keeping the actions on.
    window->refreshAction()->trigger();
    QVERIFY(window->currentCarriage());
    QCOMPARE(window->currentCarriage()->number(), QString("3"));
    QVERIFY(window->publishAction()->isEnabled());

    // The carriage is gone on the server: nothing selected, actions off.
    QJsonArray fewer = carriages();
    // Drops carriage 3, the selected one, and sends total rows 2.
    fewer.removeAt(2);
    m_server.setReply("GET", "/api/ldm/carriage", FakeHttpServer::envelope(fewer, 0, QString(), 2));
    window->refreshAction()->trigger();
    QCOMPARE(window->model()->rowCount(), 2);
    QVERIFY(!window->currentCarriage());
    QVERIFY(!window->publishAction()->isEnabled());
    QVERIFY(!window->downloadAction()->isEnabled());
    QVERIFY(!window->prognozAction()->isEnabled());

    // A failed refresh says so and leaves the list empty.
    m_server.setReply("GET", "/api/ldm/carriage", FakeHttpServer::status(500));
    // Records the message the failed refresh shows.
    DialogAnswers answers;
    window->refreshAction()->trigger();
    QCOMPARE(answers.messages().size(), 1);
    QCOMPARE(answers.messages().first().kind, MessageKind::Critical);
    // Only the prefix is fixed; the rest is the transport error text.
    QVERIFY(answers.lastText().startsWith("Ошибка получения списка вагонов: "));
    // A failed load clears the list rather than keeping the old rows.
    QCOMPARE(window->model()->rowCount(), 0);
}

void CarriageListWindowTest::publishGating_data()
{
    QTest::addColumn<QSet<int>>("modules");
    QTest::addColumn<QString>("carriage");
    QTest::addColumn<int>("answer"); // to the question; 0: none asked
    QTest::addColumn<FakeHttpServer::Reply>("reply");
    QTest::addColumn<QStringList>("texts");
    // puts is how many PUT requests reach the server; published is the expected check state of the
    // row afterwards.
    QTest::addColumn<int>("puts");
    QTest::addColumn<bool>("published");

    // A successful envelope: an empty object as data and error code 0.
    const FakeHttpServer::Reply ok = FakeHttpServer::envelope(QJsonObject());
    // Without module 2 the refusal comes first, even when no carriage is selected.
    QTest::newRow("no module 2") << QSet<int>{1, 3, 4, 5} << "2" << 0 << ok
                                 << QStringList{"Модуль публикаций данных не доступен текущему пользователю."} << 0
                                 << false;
    QTest::newRow("no module 2, nothing selected")
        << QSet<int>{1} << QString() << 0 << ok
        << QStringList{"Модуль публикаций данных не доступен текущему пользователю."} << 0 << false;
    // A published carriage is refused before any question.
    QTest::newRow("already published") << QSet<int>{2} << "52345678" << 0 << ok
                                       << QStringList{"Данные вагона уже опубликованы."} << 0 << true;
    // Answering No sends nothing.
    QTest::newRow("declined") << QSet<int>{2} << "2" << int(QMessageBox::No) << ok
                              << QStringList{"Опубликовать данные вагона № '2'?"} << 0 << false;
    QTest::newRow("success") << QSet<int>{2} << "2" << int(QMessageBox::Yes) << ok
                             << QStringList{"Опубликовать данные вагона № '2'?", "Данные вагона опубликованы успешно."}
                             << 1 << true;
    // The envelope's error text is shown as sent, markup included.
    QTest::newRow("server error") << QSet<int>{2} << "2" << int(QMessageBox::Yes)
                                  << FakeHttpServer::envelope(QJsonObject(), 1, "Нет такого вагона <b>2</b>")
                                  << QStringList{"Опубликовать данные вагона № '2'?", "Нет такого вагона <b>2</b>"}
                                  << 1 << false;
    // The expected text ends in ': ' because the shown one goes on with error detail that
    // publishGating cuts off before comparing.
    QTest::newRow("transport failure") << QSet<int>{2} << "2" << int(QMessageBox::Yes) << FakeHttpServer::status(500)
                                       << QStringList{"Опубликовать данные вагона № '2'?",
                                                      "Ошибка изменения атрибутов вагона: "}
                                       << 1 << false;
}

void CarriageListWindowTest::publishGating()
{
    QFETCH(QSet<int>, modules);
    QFETCH(QString, carriage);
    QFETCH(int, answer);
    QFETCH(FakeHttpServer::Reply, reply);
    QFETCH(QStringList, texts);
    QFETCH(int, puts);
    QFETCH(bool, published);

    // Modules are set before the window opens and apply to the trigger below.
    clientSession().setProgModuleIds(modules);
    m_server.setReply("PUT", "/api/ldm/carriage/action", reply);
    CarriageListWindow *window = openWindow();
    if (!carriage.isEmpty())
        select(window, carriage);
    // Forgets the list GET so that only the publish PUT is counted.
    m_server.clearRequests();

    DialogAnswers answers;
    // Rows with 0 ask no question, so no button is queued and none is left unanswered.
    if (answer)
        answers.queueButton(QMessageBox::StandardButton(answer));
    window->publishAction()->setEnabled(true); // the module rule holds without a selection too
    window->publishAction()->trigger();

    QStringList shown = answers.texts();
    // When the counts agree and the expected last text ends in ': ', the shown text is cut to that
    // length, so the transport failure row compares only its prefix.
    if (texts.size() == shown.size() && texts.last().endsWith(": "))
        shown.last().truncate(texts.last().size());
    QCOMPARE(shown, texts);
    // Every message is parented to the window.
    for (const MessageRequest &request : answers.messages())
        QCOMPARE(request.parent, static_cast<QWidget *>(window));
    QCOMPARE(answers.unanswered(), 0);
    QCOMPARE(m_server.requestCount(), puts);
    if (puts) {
        const FakeHttpServer::Request put = m_server.lastRequest();
        QCOMPARE(put.method, QByteArray("PUT"));
        // The PUT body carries its values under arguments: the number, published true and state 4.
        const QJsonObject arguments = QJsonDocument::fromJson(put.body).object().value("arguments").toObject();
        QCOMPARE(arguments.value("crg_num").toString(), carriage);
        QCOMPARE(arguments.value("crg_is_pub").toBool(), true);
        QCOMPARE(arguments.value("crg_state").toInt(), 4);
    }
    // The row's check state shows the outcome: checked after success or when already published,
    // unchecked otherwise; the selection survives the update.
    if (!carriage.isEmpty()) {
        const QModelIndex index = window->model()->indexOfCarriage(carriage);
        QCOMPARE(window->model()->index(index.row(), 3).data(Qt::CheckStateRole).toInt(),
                 int(published ? Qt::Checked : Qt::Unchecked));
        QCOMPARE(window->currentCarriage()->number(), carriage); // still selected
    }
}

void CarriageListWindowTest::downloadNeedsAPublishedCarriage()
{
    CarriageListWindow *window = openWindow();
    select(window, "2");
    // The list GET is forgotten so the count below shows that download made no call at all.
    m_server.clearRequests();
    DialogAnswers answers;
    window->downloadAction()->trigger();
    // An unpublished carriage stops the download with a warning before a folder is asked for.
    QCOMPARE(answers.texts(), QStringList{"Для выгрузки данных необходимо их сначала опубликовать."});
    QCOMPARE(answers.messages().first().kind, MessageKind::Warning);
    QVERIFY(answers.fileRequests().isEmpty());
    QCOMPARE(m_server.requestCount(), 0);
}

void CarriageListWindowTest::exportsThreeFilesByteForByte()
{
    // Whatever the default locale says, the export writes a decimal comma
    // without group separators.
    const QLocale before;
    // US English would write a decimal point and group separators; the expected files use a comma
    // and none.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QTemporaryDir dir;
    CarriageListWindow *window = openWindow();
    select(window, "52345678");
    DialogAnswers answers;
    // Answers the folder question with the temporary folder.
    answers.queueFile(dir.path());
    window->downloadAction()->trigger();
    // The default locale is restored before any check can end the test early.
    QLocale::setDefault(before);

    QCOMPARE(answers.texts(), QStringList{"Данные выгружены успешно."});
    QCOMPARE(answers.messages().first().kind, MessageKind::Information);
    QCOMPARE(answers.fileRequests().size(), 1);
    // Download asks once for an existing folder, starting in the home folder.
    QCOMPARE(answers.fileRequests().first().kind, FileDialogKind::ExistingDirectory);
    QCOMPARE(answers.fileRequests().first().caption, QString("Выберите папку для сохранения файлов"));
    QCOMPARE(answers.fileRequests().first().directory, QDir::homePath());
    // The prognosis data is fetched from its route at download time.
    QCOMPARE(m_server.lastRequest().path, QByteArray("/api/ldm/carriage/52345678/prognozvalue"));

    QCOMPARE(fileBytes(dir.filePath("52345678.csv")), kCarriageFile);
    QCOMPARE(fileBytes(dir.filePath("52345678_параметры.csv")), kParametersFile);
    QCOMPARE(fileBytes(dir.filePath("52345678_прогноз.csv")), kPrognozFile);
    // Nothing but the three files is written.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 3);

    // A second export overwrites the files.
    QFile::remove(dir.filePath("52345678.csv"));
    // The second run recreates the removed carriage file and cuts the prognosis file, padded here
    // with 4096 extra bytes, back to the expected content.
    QFile stale(dir.filePath("52345678_прогноз.csv"));
    QVERIFY(stale.open(QIODevice::Append));
    stale.write(QByteArray(4096, 'x'));
    stale.close();
    answers.queueFile(dir.path());
    window->downloadAction()->trigger();
    QCOMPARE(fileBytes(dir.filePath("52345678_прогноз.csv")), kPrognozFile);
    QCOMPARE(fileBytes(dir.filePath("52345678.csv")), kCarriageFile);
}

void CarriageListWindowTest::carriageWithoutParametersExportsEmptyFiles()
{
    QTemporaryDir dir;
    QString error;
    const QJsonObject object{{"crg_num", "2"}, {"crg_days", QJsonValue()}, {"crg_state", 4}, {"crg_is_pub", true},
                             {"crg_parameters", QJsonArray()}};
    // Calls the writer directly with an empty parameter list: the carriage file holds 2;;4;1 with
    // the null days empty, and the other two files exist but are empty, which fileBytes tells
    // apart from missing files.
    QVERIFY2(CarriageExport::write(dir.path(), "2", object, error), qPrintable(error));
    QCOMPARE(fileBytes(dir.filePath("2.csv")), QByteArray("2;;4;1"));
    QCOMPARE(fileBytes(dir.filePath("2_параметры.csv")), QByteArray());
    QCOMPARE(fileBytes(dir.filePath("2_прогноз.csv")), QByteArray());
}

void CarriageListWindowTest::hostileNumberStaysInTheFolder_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("safe");
    QTest::newRow("parent") << "../x" << "__x";
    QTest::newRow("slash") << "a/b" << "a_b";
    QTest::newRow("backslash and refused") << "a\\b:c*?\"<>|" << "a_b_c______";
    QTest::newRow("dots only") << ".." << "_";
    QTest::newRow("control") << QString("a\nb\tc") << "a_b_c";
    QTest::newRow("empty") << "" << "_";
    QTest::newRow("cyrillic kept") << "Вагон 7" << "Вагон 7";
}

void CarriageListWindowTest::hostileNumberStaysInTheFolder()
{
    QFETCH(QString, number);
    QFETCH(QString, safe);
    // First the name mapping alone, then a real write with the raw number.
    QCOMPARE(CarriageExport::safeNumber(number), safe);

    QTemporaryDir parent;
    // Writing into a subfolder lets the test see whether anything landed next to it in the parent.
    QVERIFY(QDir(parent.path()).mkdir("out"));
    const QString folder = parent.filePath("out");
    QString error;
    QVERIFY2(CarriageExport::write(folder, number, prognozObject(), error), qPrintable(error));
    // Only out is in the parent, so a number such as ../x places no file outside the chosen
    // folder.
    QCOMPARE(QDir(parent.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"out"});
    QStringList files = QDir(folder).entryList(QDir::Files);
    // Both lists are sorted so that entryList order does not matter.
    files.sort();
    QStringList expected{safe + ".csv", safe + "_параметры.csv", safe + "_прогноз.csv"};
    expected.sort();
    QCOMPARE(files, expected);
}

void CarriageListWindowTest::unwritableFolderStopsTheExport()
{
    QTemporaryDir dir;
    CarriageListWindow *window = openWindow();
    select(window, "52345678");
    DialogAnswers answers;
    // A folder that does not exist gives one warning with detail after the prefix, and the folder
    // is not created.
    answers.queueFile(dir.filePath("missing"));
    window->downloadAction()->trigger();
    QCOMPARE(answers.messages().size(), 1);
    QCOMPARE(answers.messages().first().kind, MessageKind::Warning);
    QVERIFY2(answers.lastText().startsWith("Ошибка создания файла: "), qPrintable(answers.lastText()));
    QVERIFY(answers.lastText().size() > QString("Ошибка создания файла: ").size());
    QVERIFY(!QFileInfo::exists(dir.filePath("missing")));

    // The parameters file cannot be written: the carriage file stays, the
    // prognosis file is never written.
    QVERIFY(QDir(dir.path()).mkdir("52345678_параметры.csv"));
    QString error;
    // A folder named like the parameters file makes that file unwritable; files are written
    // carriage, parameters, prognosis and writing stops at the first failure, so the carriage file
    // is complete and the prognosis file absent.
    QVERIFY(!CarriageExport::write(dir.path(), "52345678", prognozObject(), error));
    QVERIFY(error.startsWith("Ошибка создания файла: "));
    QCOMPARE(fileBytes(dir.filePath("52345678.csv")), kCarriageFile);
    QVERIFY(!QFile::exists(dir.filePath("52345678_прогноз.csv")));
}

void CarriageListWindowTest::linkedTargetFileStopsTheExport_data()
{
    // Each target file in turn is a link to a file in another folder; the last row links to a file
    // that does not exist yet.
    QTest::addColumn<QString>("linkName");
    QTest::addColumn<bool>("dangling");
    QTest::newRow("carriage file") << "52345678.csv" << false;
    QTest::newRow("parameters file") << "52345678_параметры.csv" << false;
    QTest::newRow("prognosis file") << "52345678_прогноз.csv" << false;
    QTest::newRow("link to nothing yet") << "52345678_прогноз.csv" << true;
}

void CarriageListWindowTest::linkedTargetFileStopsTheExport()
{
    QFETCH(QString, linkName);
    QFETCH(bool, dangling);
    // A file of the chosen folder is a link to a file elsewhere: the export
    // refuses before it writes anything, and the file elsewhere stays.
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("out"));
    QVERIFY(QDir(dir.path()).mkdir("elsewhere"));
    const QString target = dir.filePath("elsewhere/secret.txt");
    // Only the rows that are not dangling create the link's target.
    if (!dangling) {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep");
    }
    const QString folder = dir.filePath("out");
    // The link sits in the folder the export is given.
    QVERIFY(QFile::link(target, folder + "/" + linkName));

    CarriageListWindow *window = openWindow();
    select(window, "52345678");
    DialogAnswers answers;
    answers.queueFile(folder);
    window->downloadAction()->trigger();
    QCOMPARE(answers.messages().size(), 1);
    QCOMPARE(answers.messages().first().kind, MessageKind::Warning);
    QVERIFY2(answers.lastText().startsWith("Ошибка создания файла: "), qPrintable(answers.lastText()));
    // The message names the linked file.
    QVERIFY2(answers.lastText().contains(linkName), qPrintable(answers.lastText()));
    // A dangling link is not followed to create its target.
    if (dangling)
        QVERIFY(!QFileInfo::exists(target));
    else
        QCOMPARE(fileBytes(target), QByteArray("keep"));
    // No regular file is in the folder, not even those written before the linked one in the usual
    // order, so the refusal comes before any write.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::NoSymLinks), QStringList());
    // The other folder still holds only what the test put there.
    QCOMPARE(QDir(dir.filePath("elsewhere")).entryList(QDir::Files), dangling ? QStringList() : QStringList{"secret.txt"});
}

void CarriageListWindowTest::opensThePrognosisViewer()
{
    CarriageListWindow *window = openWindow();
    select(window, "52345678");
    // The viewer is modal; the handler runs from its event loop, so trigger returns only after the
    // dialog is accepted.
    ModalDialogHelper modal;
    int rim = -1;
    int flange = -1;
    QString number;
    // Any dialog that appears is accepted, so a different one cannot hold the test; only the
    // viewer fills the counts.
    modal.expect([&](QDialog *dialog) {
        if (auto *viewer = qobject_cast<CarriagePrognozViewer *>(dialog)) {
            rim = viewer->rimParameters().size();
            flange = viewer->flangeParameters().size();
            number = viewer->numberField()->text();
        }
        dialog->accept();
    });
    window->prognozAction()->trigger();
    QCOMPARE(modal.handled(), 1);
    // The viewer shows the selected number and splits the three parameters two and one.
    QCOMPARE(number, QString("52345678"));
    QCOMPARE(rim, 2);
    QCOMPARE(flange, 1);
}

void CarriageListWindowTest::badPrognosisReplyIsReported_data()
{
    QTest::addColumn<FakeHttpServer::Reply>("reply");
    QTest::addColumn<QString>("text");
    // kind is kept as an int and compared with the message's kind cast the same way.
    QTest::addColumn<int>("kind");
    // A 500 gives a transport error, malformed JSON a parse error and an array a structure error,
    // all warnings with detail after the prefix.
    QTest::newRow("server down") << FakeHttpServer::status(500) << "Ошибка получения данных от сервера: "
                                 << int(MessageKind::Warning);
    QTest::newRow("not JSON") << FakeHttpServer::json("{oops")
                              << "При обработке загруженных данных от сервера обнаружена ошибка: "
                              << int(MessageKind::Warning);
    QTest::newRow("not an object") << FakeHttpServer::json("[1,2]") << "Получена недопустимая структура данных."
                                   << int(MessageKind::Warning);
    // The route answers its errors in the envelope (a carriage deleted since
    // the list was loaded): no data, however object-shaped.
    QTest::newRow("server error") << FakeHttpServer::envelope(QJsonObject(), 3, "Вагон <b>52345678</b> не найден")
                                  << "Вагон <b>52345678</b> не найден" << int(MessageKind::Critical);
    // Envelope errors are critical and show the server's text as sent; without a text the code is
    // quoted in a generic message.
    QTest::newRow("server error without text") << FakeHttpServer::envelope(QJsonValue(), 7)
                                               << "Сервер вернул ошибку с кодом 7." << int(MessageKind::Critical);
}

void CarriageListWindowTest::badPrognosisReplyIsReported()
{
    QFETCH(FakeHttpServer::Reply, reply);
    QFETCH(QString, text);
    QFETCH(int, kind);
    // Both actions fetch this route, so one bad reply is checked for each.
    m_server.setReply("GET", "/api/ldm/carriage/52345678/prognozvalue", reply);
    CarriageListWindow *window = openWindow();
    select(window, "52345678");
    // The helper counts any modal dialog, handled or not, so the final check proves no viewer
    // opened.
    ModalDialogHelper modal;
    for (QAction *action : {window->prognozAction(), window->downloadAction()}) {
        // A fresh recorder per action keeps each action's single message apart.
        DialogAnswers answers;
        action->trigger();
        QCOMPARE(answers.messages().size(), 1);
        QVERIFY2(answers.lastText().startsWith(text), qPrintable(answers.lastText()));
        QCOMPARE(int(answers.messages().first().kind), kind);
        // No folder asked for, so no file written.
        QVERIFY(answers.fileRequests().isEmpty());
    }
    QCOMPARE(modal.handled() + modal.unexpected(), 0);
}

void CarriageListWindowTest::staysOpenWhileItsCallRuns()
{
    // The 200 ms delay keeps the prognosis call running after the server has recorded the request.
    FakeHttpServer::Reply slow = FakeHttpServer::json(QJsonDocument(prognozObject()).toJson());
    slow.delayMs = 200;
    m_server.setReply("GET", "/api/ldm/carriage/52345678/prognozvalue", slow);
    CarriageListWindow *window = openWindow();
    select(window, "52345678");
    // From here the server counts only the prognosis GET and anything the window sends during it.
    m_server.clearRequests();

    DialogAnswers answers;
    ModalDialogHelper modal;
    // Accepts the viewer once the delayed reply arrives.
    modal.expect([](QDialog *dialog) { dialog->accept(); });
    // Start values the slot must overwrite; if it never runs, the checks below fail.
    bool closed = true;
    int requestsDuring = -1;
    // requestReceived fires when the GET is recorded, before the delayed reply, inside the
    // client's wait; with the window as context the connection goes when the window is deleted.
    connect(&m_server, &FakeHttpServer::requestReceived, window, [&] {
        // While the prognosis is fetched: no close, no second call.
        closed = window->close();
        window->refreshAction()->trigger();
        window->downloadAction()->trigger();
        requestsDuring = m_server.requestCount();
    });
    window->prognozAction()->trigger();
    QVERIFY(!closed);
    // Neither refresh nor download made a second call, during the wait or after it.
    QCOMPARE(requestsDuring, 1);
    QCOMPARE(m_server.requestCount(), 1);
    QCOMPARE(modal.handled(), 1); // the viewer opened once the reply came
    // The refresh tried during the call did not reload the list.
    QCOMPARE(window->model()->rowCount(), 3);
    // Every text shown is the busy message, and there are at least two.
    QVERIFY(answers.texts().size() >= 2);
    for (const QString &text : answers.texts())
        QCOMPARE(text, QString("Выполняется запрос к серверу. Дождитесь его завершения."));
    QVERIFY(window->isVisible());
}

// QTEST_MAIN supplies main and the application object that the windows and the application-wide
// event filter need.
QTEST_MAIN(CarriageListWindowTest)
#include "tst_carriagelistwindow.moc"
