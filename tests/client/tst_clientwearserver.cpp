// The working windows of the load sessions, the carriage measurements and
// the rejected measurements against a real axleon-server with the wear and
// account plug-ins, driven from the main window as an operator would: import
// a generated CSV in the editor and upload it, see the session in the list,
// run the correlation, see the measurement states and a measurement with
// its coefficients, restore the rejected measurements. Each step is checked
// against what the database holds. Last, the carriage list asks for the
// prognosis of a carriage deleted since the list was loaded.

#include "client/shell/buttonlineedit.h"
#include "client/shell/clientsession.h"
#include "client/shell/logindialog.h"
#include "client/shell/mainwindow.h"
#include "client/shell/messages.h"
#include "client/shell/okcancelbuttonpanel.h"
#include "client/shell/resources.h"
#include "client/shell/windowfactory.h"
#include "client/windows/carriagelistwindow.h"
#include "client/windows/crgmeasurelistwindow.h"
#include "client/windows/crgmeasuretablemodel.h"
#include "client/windows/loadsessioneditor.h"
#include "client/windows/loadsessionslistwindow.h"
#include "client/windows/loadsessiontablemodel.h"
#include "client/windows/measuredialog.h"
#include "client/windows/restoremsrlistwindow.h"
#include "client/windows/windowregistration.h"
#include "common/testsupport.h"
#include "serverprocess.h"
#include "support/dialoganswers.h"
#include "support/modaldialoghelper.h"
#include "tools/gen-measurements/generator.h"

#include <QAction>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <memory>

using namespace Axl::Client;
using namespace Axl::Test;

namespace {

// The same UTF-8 password builds the stored hash and is typed into the login dialog, so the two
// cannot diverge.
const char kPassword[] = "колесо-1";

// Runs a query and returns the first column of its first row as text. A failed query or an empty
// result gives an empty string, which the callers compare against.
QString sql(QSqlDatabase &db, const QString &text)
{
    QSqlQuery query(db);
    if (!query.exec(text) || !query.next())
        return QString();
    return query.value(0).toString();
}

// Finds a window's action by its visible text and returns the first match in findChildren order,
// or nullptr when none matches.
QAction *windowAction(QWidget *window, const QString &text)
{
    for (QAction *a : window->findChildren<QAction *>()) {
        if (a->text() == text)
            return a;
    }
    return nullptr;
}

// Makes the first row whose cell in `column` shows `text` current and selects it as a whole row,
// as a click would. It returns false when no row matches.
bool selectRowWhere(QTableView *view, int column, const QString &text)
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

// Chooses carriage `number` in the carriage selector shown next.
void expectCarriage(ModalDialogHelper &modal, const QString &number)
{
    modal.expect([number](QDialog *dialog) {
        auto *view = dialog->findChild<QTableView *>("carriagesView");
        QVERIFY(view);
        QVERIFY2(selectRowWhere(view, 0, number), qPrintable(number));
        // Ok is clicked after the selection, so the selector returns the carriage just selected.
        dialog->findChild<OkCancelButtonPanel *>("buttonPanel")->okButton()->click();
    });
}

} // namespace

// One server with the wear and account modules serves the class. The operator's steps run in one
// function because each step reads what the previous one stored.
class tst_ClientWearServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void operatorImportsCorrelatesViewsAndRestores();

private:
    std::unique_ptr<ScratchDatabase> m_db;
    std::unique_ptr<ServerProcess> m_server;
    // Holds the generated CSV, whose full path is also what the server stores as the session's
    // file name.
    QTemporaryDir m_dir;
};

void tst_ClientWearServer::initTestCase()
{
    AXL_REQUIRE_DATABASE();
    initClientResources();
    // Registers the working windows so that the main window's actions can open them.
    registerWorkingWindows(windowFactory());
    QVERIFY(m_dir.isValid());
    m_db = std::make_unique<ScratchDatabase>(QStringLiteral("clientwear"));
    QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
    QVERIFY2(m_db->exec(QStringLiteral("insert into axl.users (usr_login, usr_last_name, usr_first_name, usr_hash) "
                                       "values ('admin', 'Администратор', 'Axleon', '%1')")
                            .arg(QString::fromLatin1(clientHash(QStringLiteral("admin"), QString::fromUtf8(kPassword))))),
             qPrintable(m_db->error()));
    QVERIFY(m_db->exec(QStringLiteral("insert into axl.user_rights (usr_login, pmd_id) "
                                      "select 'admin', pmd_id from axl.prog_modules")));

    m_server = std::make_unique<ServerProcess>();
    ServerOptions options;
    options.databaseGroup = m_db->iniGroup();
    options.withModule = false;
    options.sessionsGroup = QStringLiteral("[sessions]\nexpirationTime=3600000\nhashIterations=1000\n");
    options.moduleFiles = QStringList{QStringLiteral(AXL_WEARMODULE_FILE), QStringLiteral(AXL_ACCOUNTMODULE_FILE)};
    // Listener setting for multipart requests, passed to the server for the CSV upload.
    options.listenerKeys = QStringLiteral("maxMultiPartSize=100000000\n");
    QVERIFY2(m_server->start(options), m_server->output().constData());
}

void tst_ClientWearServer::cleanupTestCase()
{
    if (m_server)
        m_server->stop();
    m_server.reset();
    m_db.reset();
}

void tst_ClientWearServer::operatorImportsCorrelatesViewsAndRestores()
{
    // A generated measurement file with rejected, dropped and duplicate rows.
    Axl::Tools::GeneratorOptions generatorOptions;
    // With a fixed seed the generated rows repeat from run to run, so the counts compared below
    // stay stable. The rates only need to yield at least one rejected, dropped and duplicate row,
    // which the check after generate asserts.
    generatorOptions.carriages = 3;
    generatorOptions.measures = 14;
    generatorOptions.days = 60;
    generatorOptions.seed = 7;
    generatorOptions.rejectRate = 0.1;
    generatorOptions.dropRate = 0.08;
    generatorOptions.duplicateRate = 0.08;
    Axl::Tools::GeneratorSummary summary;
    const QVector<Axl::Tools::GeneratedRow> rows = Axl::Tools::Generator(generatorOptions).generate(&summary);
    QVERIFY(summary.rejected > 0 && summary.dropped > 0 && summary.duplicates > 0);
    // The duplicate question counts distinct measure keys, not duplicate rows, so the keys go into
    // a set: two duplicates of one measurement count once.
    QSet<QString> duplicatedKeys;
    for (const Axl::Tools::GeneratedRow &row : rows) {
        if (row.kind == Axl::Tools::GeneratedRow::Duplicate)
            duplicatedKeys.insert(row.measure.key());
    }
    const QString csv = m_dir.filePath(QStringLiteral("wear.csv"));
    QVERIFY(writeFile(csv, Axl::Tools::Generator::csvFile(rows)));

    DialogAnswers answers;
    ModalDialogHelper modal;
    const quint16 port = m_server->port();
    modal.expect([port](QDialog *dialog) {
        auto *login = qobject_cast<LoginDialog *>(dialog);
        QVERIFY(login);
        login->userEdit()->setText(QStringLiteral("admin"));
        login->passwordEdit()->setText(QString::fromUtf8(kPassword));
        login->serverEdit()->setText(QStringLiteral("127.0.0.1"));
        login->portEdit()->setText(QString::number(port));
        login->slotOk();
    });
    MainWindow window(nullptr, false);
    setMainWindow(&window);
    window.show();
    window.findChild<QAction *>(QStringLiteral("actionConnect"))->trigger();
    QVERIFY2(clientSession().isConnected(), qPrintable(answers.lastText()));
    QVERIFY2(answers.messages().isEmpty(), qPrintable(answers.lastText()));

    // A direct connection to the scratch database, used to check what the server stored after each
    // step.
    QSqlDatabase db = m_db->open(QStringLiteral("clientwear"));

    // Load measurements: an empty list, then a new session from the file.
    window.findChild<QAction *>(QStringLiteral("actionLoadSession"))->trigger();
    auto *sessions = window.findChild<LoadSessionsListWindow *>();
    QVERIFY(sessions);
    QCOMPARE(sessions->model()->rowCount(), 0);
    // Queued answers are used in order: the file dialog gets the CSV path, then each of the two
    // questions gets Yes.
    answers.queueFile(csv);
    answers.queueButton(QMessageBox::Yes);  // remove the duplicates
    answers.queueButton(QMessageBox::Yes);  // upload without the dropped lines
    int kept = -1;
    // Inside the modal editor, the file button imports the CSV and raises the two queued
    // questions. The number of measures kept is recorded before Ok uploads them.
    modal.expect([&kept](QDialog *dialog) {
        auto *editor = qobject_cast<LoadSessionEditor *>(dialog);
        QVERIFY(editor);
        editor->findChild<ButtonLineEdit *>("fileNameField")->mainButton()->click();
        kept = editor->measures().size();
        editor->findChild<OkCancelButtonPanel *>("buttonPanel")->okButton()->click();
    });
    windowAction(sessions, QStringLiteral("Новый"))->trigger();
    // Exactly two questions were asked. The first reports the distinct duplicate keys, and the
    // second names the dropped lines.
    QCOMPARE(answers.messages().size(), 2);
    QCOMPARE(answers.messages().at(0).text,
             QStringLiteral("В загруженных измерениях обнаружены дублирования номера вагона и времени измерения "
                            "(%1 шт.)! Запись в БД такого файла невозможна!\n\nУдалить дубликаты?")
                 .arg(duplicatedKeys.size()));
    QVERIFY2(answers.messages().at(1).text.contains(QStringLiteral(": %1 шт.").arg(summary.dropped)),
             qPrintable(answers.messages().at(1).text));
    // Only good and outlier rows stay in the editor, while the rejected ones must appear in
    // err_measures, as the queries below check.
    QCOMPARE(kept, summary.good + summary.outliers);
    QCOMPARE(sessions->model()->rowCount(), 1);
    QVERIFY(sessions->currentSession());
    const qint64 ldsId = sessions->currentSession()->id();
    // The server stores the full local path of the uploaded file.
    QCOMPARE(sql(db, QStringLiteral("select lds_filename from axl.load_sessions where lds_id = %1").arg(ldsId)), csv);
    QCOMPARE(sql(db, QStringLiteral("select count(*) from axl.measures where lds_id = %1").arg(ldsId)).toInt(), kept);
    QCOMPARE(sql(db, QStringLiteral("select count(*) from axl.err_measures where lds_id = %1").arg(ldsId)).toInt(),
             summary.rejected);
    windowAction(sessions, QStringLiteral("Обновить"))->trigger();
    // Refreshing must keep the new session current; -1 stands for no current session, so that case
    // fails the comparison.
    QCOMPARE(sessions->currentSession() ? sessions->currentSession()->id() : -1, ldsId);

    // Correlation from the main window.
    answers.clear();
    window.findChild<QAction *>(QStringLiteral("actionCorrelation"))->trigger();
    // Correlation reports its outcome as a single message.
    QCOMPARE(answers.texts(), QStringList{QStringLiteral("Расчет коэффициентов корреляции выполнен успешно!")});

    // The measurements of a carriage with their states, as stored.
    const QString carriage =
        sql(db, QStringLiteral("select crg_num from axl.correlation_coefficients order by crg_num, msr_time_curr limit 1"));
    // This is the first carriage by number that has correlation records. An empty value would mean
    // the correlation stored nothing.
    QVERIFY(!carriage.isEmpty());
    window.findChild<QAction *>(QStringLiteral("actionWheelSets"))->trigger();
    auto *measuresWindow = window.findChild<CrgMeasureListWindow *>();
    QVERIFY(measuresWindow);
    // The selector opens modally from the field's button, so its answer is queued before the
    // click.
    expectCarriage(modal, carriage);
    measuresWindow->findChild<ButtonLineEdit *>("carriageField")->mainButton()->click();
    QCOMPARE(measuresWindow->carriageNumber(), carriage);
    QTableView *view = measuresWindow->findChild<QTableView *>("measuresView");
    QSqlQuery states(db);
    // States are read in time order. The loop walks the view's rows in the same order, so row i
    // must show the tool tip for the i-th stored state.
    QVERIFY(states.exec(QStringLiteral("select stt_id from axl.measures where crg_num = '%1' order by msr_time").arg(carriage)));
    int row = 0;
    while (states.next()) {
        const QString tip = view->model()->index(row, CrgMeasureTableModel::StateColumn).data(Qt::ToolTipRole).toString();
        QCOMPARE(tip, CrgMeasureTableModel::stateToolTip(states.value(0).toInt()));
        QVERIFY2(!tip.isEmpty(), qPrintable(QString::number(row)));
        ++row;
    }
    // The row count matches the database, so the view has no extra or missing measurement.
    QCOMPARE(view->model()->rowCount(), row);

    // A measurement with its correlation record.
    QSqlQuery record(db);
    // The earliest correlation record of that carriage is the measurement opened below.
    QVERIFY(record.exec(QStringLiteral("select msr_time_curr, cls_id, crc_is_valid from axl.correlation_coefficients "
                                       "where crg_num = '%1' order by msr_time_curr limit 1").arg(carriage)));
    QVERIFY(record.next());
    const QDateTime time = record.value(0).toDateTime();
    // Column 0 shows the time to the minute in this format, so the row is found by formatting the
    // stored time the same way.
    QVERIFY(selectRowWhere(view, 0, time.toString(QStringLiteral("dd.MM.yyyy HH:mm"))));
    answers.clear();
    windowAction(measuresWindow, QStringLiteral("Открыть"))->trigger();
    QVERIFY2(answers.messages().isEmpty(), qPrintable(answers.lastText()));
    const QList<MeasureDialog *> viewers = measuresWindow->findChildren<MeasureDialog *>();
    // Exactly one viewer opens, as a child of the list window.
    QCOMPARE(viewers.size(), 1);
    QAbstractItemModel *coefficients = viewers.at(0)->findChild<QTableView *>("coefficientView")->model();
    // Row 9 of the coefficient table shows the class id, and row 8 shows the validity as Да when
    // crc_is_valid is 1 and Нет otherwise.
    QCOMPARE(coefficients->index(9, 1).data().toString(), record.value(1).toString());
    QCOMPARE(coefficients->index(8, 1).data().toString(),
             record.value(2).toInt() == 1 ? QStringLiteral("Да") : QStringLiteral("Нет"));
    viewers.at(0)->close();

    // Rejected measurements of a carriage, restored.
    const QString rejectedCarriage =
        sql(db, QStringLiteral("select crg_num from axl.err_measures order by crg_num limit 1"));
    // This is the row count the restore window should show for that carriage.
    const int rejectedOfCarriage =
        sql(db, QStringLiteral("select count(*) from axl.err_measures where crg_num = '%1'").arg(rejectedCarriage)).toInt();
    window.findChild<QAction *>(QStringLiteral("actionRestore"))->trigger();
    auto *restoreWindow = window.findChild<RestoreMsrListWindow *>();
    QVERIFY(restoreWindow);
    expectCarriage(modal, rejectedCarriage);
    restoreWindow->findChild<ButtonLineEdit *>("carriageField")->mainButton()->click();
    QTableView *rejectedView = restoreWindow->findChild<QTableView *>("errMeasuresView");
    QCOMPARE(rejectedView->model()->rowCount(), rejectedOfCarriage);
    answers.clear();
    // Yes answers the restore confirmation, so the second recorded message is the result report.
    answers.queueButton(QMessageBox::Yes);
    windowAction(restoreWindow, QStringLiteral("Восстановить"))->trigger();
    QCOMPARE(answers.messages().size(), 2);
    // The report counts every rejected measurement, not only those of the chosen carriage, so both
    // counts are taken over the whole table.
    const QString total = sql(db, QStringLiteral("select count(*) from axl.err_measures"));
    const QString restored = sql(db, QStringLiteral("select count(*) from axl.err_measures where erm_is_restored = 1"));
    QCOMPARE(answers.lastText(), QStringLiteral("Из отбракованных измерений %1 было восстановлено %2 успешно.")
                                     .arg(total, restored));
    windowAction(restoreWindow, QStringLiteral("Обновить"))->trigger();
    // Column 3 holds the restored flag as a check box. After refreshing, the checked rows must
    // equal this carriage's restored rows in the database.
    int checked = 0;
    for (int r = 0; r < rejectedView->model()->rowCount(); ++r)
        checked += rejectedView->model()->index(r, 3).data(Qt::CheckStateRole).toInt() == Qt::Checked ? 1 : 0;
    QCOMPARE(checked, sql(db, QStringLiteral("select count(*) from axl.err_measures where erm_is_restored = 1 "
                                            "and crg_num = '%1'").arg(rejectedCarriage)).toInt());

    // A carriage deleted since the carriage list was loaded: the server's
    // error is shown, no viewer opens and no file is written.
    QVERIFY(m_db->exec(QStringLiteral("insert into axl.carriages (crg_num, crg_days, crg_state, crg_is_pub) "
                                      "values ('Z-1', 10, 3, 1)")));
    // The carriage list loads while Z-1 exists, and Z-1 is selected there. The delete that follows
    // then happens without the client knowing.
    window.findChild<QAction *>(QStringLiteral("actionCarriages"))->trigger();
    auto *carriagesWindow = window.findChild<CarriageListWindow *>();
    QVERIFY(carriagesWindow);
    QVERIFY(selectRowWhere(carriagesWindow->findChild<QTableView *>("carriagesView"), 0, QStringLiteral("Z-1")));
    QVERIFY(m_db->exec(QStringLiteral("delete from axl.carriages where crg_num = 'Z-1'")));
    QTemporaryDir exportDir;
    QVERIFY(exportDir.isValid());
    // Any modal dialog opened by either action would raise the unexpected count above this
    // baseline.
    const int unexpectedBefore = modal.unexpected();
    for (const QString &action : {QStringLiteral("Прогноз"), QStringLiteral("Выгрузить")}) {
        answers.clear();
        // A directory is queued for a file dialog. fileRequests staying empty shows the action
        // stopped at the server's error before asking for a place to save.
        answers.queueFile(exportDir.path());
        windowAction(carriagesWindow, action)->trigger();
        QCOMPARE(answers.texts(), QStringList{QStringLiteral("Вагон с номером 'Z-1' не найден в базе данных.")});
        QCOMPARE(answers.messages().first().kind, MessageKind::Critical);
        QVERIFY(answers.fileRequests().isEmpty());
    }
    QCOMPARE(modal.unexpected(), unexpectedBefore);
    // Neither action wrote anything into the directory.
    QVERIFY(QDir(exportDir.path()).isEmpty());

    answers.clear();
    answers.queueButton(QMessageBox::Yes);  // close the windows before disconnecting
    window.findChild<QAction *>(QStringLiteral("actionDisconnect"))->trigger();
    QVERIFY(!clientSession().isConnected());
    // Unregistered before the window is destroyed at the end of scope.
    setMainWindow(nullptr);
}

QTEST_MAIN(tst_ClientWearServer)
#include "tst_clientwearserver.moc"
