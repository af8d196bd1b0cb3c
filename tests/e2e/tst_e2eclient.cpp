// The whole client against a real server with both plug-ins, the spline
// stand-in and a scratch database, driven as an operator would: the admin
// creates an operator, the operator imports a generated CSV file, runs the
// correlation and the prognosis, publishes a carriage, opens its prognosis
// and a chart, saves the PDF, exports the three files, restores rejected
// measurements and logs out. Every step compares what the window shows
// with what the database holds.
//
// With AXL_SCREENSHOT_DIR set, each step also saves a PNG of the window it
// shows into that folder (scripts/screenshots).
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QKeyEvent>
#include <QFile>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProcess>
#include <QPushButton>
#include <QQueue>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>

#include <functional>
#include <memory>

#include "client/shell/buttonlineedit.h"
#include "client/shell/clientsession.h"
#include "client/shell/dialogseam.h"
#include "client/shell/logindialog.h"
#include "client/shell/mainwindow.h"
#include "client/shell/messages.h"
#include "client/shell/okcancelbuttonpanel.h"
#include "client/shell/qttranslation.h"
#include "client/shell/resources.h"
#include "client/shell/windowfactory.h"
#include "client/windows/carriagelisttablemodel.h"
#include "client/windows/carriagelistwindow.h"
#include "client/windows/prognozchart.h"
#include "client/windows/prognozviewer.h"
#include "client/windows/usereditor.h"
#include "client/windows/userslisttablemodel.h"
#include "client/windows/userslistwindow.h"
#include "client/windows/usrmoduletablemodel.h"
#include "client/windows/windowregistration.h"
#include "common/testsupport.h"
#include "serverprocess.h"
#include "support/modaldialoghelper.h"

using namespace Axl::Client;
using namespace Axl::Test;

namespace {

// Non-ASCII passwords; clientHash hashes their UTF-8 bytes, and the admin's hash is stored
// directly in initTestCase.
const QString kAdminPassword = QStringLiteral("колесо-1");
const QString kOperatorPassword = QStringLiteral("Смена-1");
// Set by the admin in step 1; the operator's login in step 2 must succeed with it.
const QString kOperatorNewPassword = QStringLiteral("Смена-2");

QAction *actionNamed(QWidget *window, const char *name)
{
    // Returns null when no child action carries that object name.
    return window->findChild<QAction *>(QString::fromLatin1(name));
}

QAction *actionTexted(QWidget *window, const QString &text)
{
    // Returns the first child action whose displayed text matches exactly, or null.
    for (QAction *action : window->findChildren<QAction *>()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// Types into a field as a keyboard would, so the editor sees an edit.
void typeText(QLineEdit *field, const QString &text)
{
    // Select-all and Delete clear the field first, so it ends up holding exactly `text`.
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    for (const QChar c : text) {
        // Key_unknown with the character as event text makes QLineEdit insert it, Cyrillic
        // included, and emit textEdited, which setText never emits.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(field, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(field, &release);
    }
}

// Presses OK; a dialog that stays open (a refused save) is closed, so the
// run fails on its checks instead of waiting for ever.
void pressOk(QDialog *dialog, QPushButton *ok)
{
    ok->click();
    if (dialog->isVisible()) {
        QWARN("the dialog stayed open after OK");
        // done(Rejected) ends the dialog's exec, so the action that opened it returns.
        dialog->done(QDialog::Rejected);
    }
}

void selectRow(QTableView *view, int column, const QString &text)
{
    QAbstractItemModel *model = view->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        // Matches the display text in `column`, then makes the row's first cell current and
        // selects the whole row.
        if (model->index(row, column).data().toString() == text) {
            view->selectionModel()->setCurrentIndex(model->index(row, 0),
                                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            return;
        }
    }
    // QFAIL returns from this helper only; the test function goes on unless it checks for failure
    // itself.
    QFAIL(qPrintable(QStringLiteral("no row '%1'").arg(text)));
}

} // namespace

class tst_E2eClient : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before wholeClientRun and sets up the database, the spline service, the server,
    // the CSV file and the dialog answerers.
    void initTestCase();
    void cleanupTestCase();
    void wholeClientRun();

private:
    QString scalar(const QString &sql);
    QStringList column(const QString &sql);
    void connectAs(MainWindow &window, const QString &login, const QString &password);
    void shot(QWidget *widget, const QString &name);
    ChildBaseWindow *open(MainWindow &window, const char *action, int tag);

    // Created in initTestCase after the database check and reset in cleanupTestCase, so the server
    // stops before its database is dropped.
    std::unique_ptr<ScratchDatabase> m_db;
    std::unique_ptr<ServerProcess> m_server;
    // The spline service; its port is read from its first line of output.
    QProcess m_spline;
    QTemporaryDir m_dir;
    QString m_csv;
    QString m_shots;
    // Points at the ModalDialogHelper of wholeClientRun only while that function runs; connectAs
    // and nested dialog handlers reach it through this.
    ModalDialogHelper *m_modal = nullptr;
    // Every message the client would have shown, in order, as captured by the message answerer.
    QList<MessageRequest> m_messages;
    // Paths handed out one per file dialog, in order; an empty queue answers with an empty path.
    QQueue<QString> m_files;
};

void tst_E2eClient::initTestCase()
{
    // QSKIP in initTestCase skips every test function of the class.
    AXL_REQUIRE_DATABASE();
    initClientResources();
    // Qt's own texts in Russian, as the client's start-up installs them.
    QString translationError;
    QVERIFY2(installQtTranslation(translationError), qPrintable(translationError));
    registerWorkingWindows(windowFactory());
    m_shots = qEnvironmentVariable("AXL_SCREENSHOT_DIR");
    if (!m_shots.isEmpty())
        QDir().mkpath(m_shots);

    m_db = std::make_unique<ScratchDatabase>(QStringLiteral("e2eclient"));
    QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
    // The admin's usr_hash is clientHash itself, the same value the login body sends.
    QVERIFY2(m_db->exec(QStringLiteral("insert into axl.users (usr_login, usr_last_name, usr_first_name, usr_hash) "
                                       "values ('admin', 'Администратор', 'Axleon', '%1')")
                            .arg(QString::fromLatin1(clientHash(QStringLiteral("admin"), kAdminPassword)))),
             qPrintable(m_db->error()));
    // The admin gets every row of prog_modules, which step 1 checks as ids 1 to 5.
    QVERIFY(m_db->exec(QStringLiteral("insert into axl.user_rights (usr_login, pmd_id) "
                                      "select 'admin', pmd_id from axl.prog_modules")));

    m_spline.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The first stdout line of the service must end in ":<port>"; stderr goes straight to the
    // test's own stderr.
    m_spline.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(AXL_SOURCE_DIR "/tools/spline-service/spline-service"),
                                                        QStringLiteral("0")});
    QVERIFY(m_spline.waitForStarted());
    // Each wait allows 60 s for that first line to arrive.
    while (!m_spline.canReadLine())
        QVERIFY(m_spline.waitForReadyRead(60000));
    const QByteArray line = m_spline.readLine().trimmed();
    const QByteArray splinePort = line.mid(line.lastIndexOf(':') + 1);
    QVERIFY2(splinePort.toUInt() > 0, line.constData());

    m_server = std::make_unique<ServerProcess>();
    ServerOptions options;
    options.databaseGroup = m_db->iniGroup();
    // Only the two plug-ins listed below are loaded, not the test module.
    options.withModule = false;
    // Keeps the low hashIterations of the default group but leaves out cookieName.
    options.sessionsGroup = QStringLiteral("[sessions]\nexpirationTime=3600000\nhashIterations=1000\n");
    options.extraGroups = QStringLiteral("[spline]\nhost=127.0.0.1\nport=%1\n").arg(QString::fromLatin1(splinePort));
    // 67108864 bytes is 64 MiB.
    options.listenerKeys = QStringLiteral("maxMultiPartSize=67108864\n");
    options.moduleFiles = QStringList{QStringLiteral(AXL_WEARMODULE_FILE), QStringLiteral(AXL_ACCOUNTMODULE_FILE)};
    QVERIFY2(m_server->start(options), m_server->output().constData());

    // Six carriages of a year, some rejected rows to restore.
    m_csv = m_dir.filePath(QStringLiteral("замеры.csv"));
    QProcess generator;
    generator.start(QStringLiteral(AXL_GENMEASUREMENTS_BINARY),
                    {"--carriages", "6", "--measures", "24", "--days", "360", "--seed", "7", "--rejected", "0.08",
                     "-o", m_csv});
    QVERIFY(generator.waitForFinished(60000));
    // The generator's stderr becomes the failure message when it exits nonzero.
    QVERIFY2(generator.exitCode() == 0, generator.readAllStandardError().constData());

    // Each message is recorded and answered without a window: questions get Yes, everything else
    // Ok, so confirmations always go ahead.
    DialogSeam::setMessageAnswerer([this](const MessageRequest &request) {
        m_messages.append(request);
        if (request.kind == MessageKind::Question || request.kind == MessageKind::QuestionYesNoCancel)
            return QMessageBox::Yes;
        return QMessageBox::Ok;
    });
    // Each file dialog takes the next queued path; the test enqueues one just before the action
    // that asks for it.
    DialogSeam::setFileAnswerer([this](const FileDialogRequest &) {
        return m_files.isEmpty() ? QString() : m_files.dequeue();
    });
}

void tst_E2eClient::cleanupTestCase()
{
    // Answerers are cleared first, so nothing later calls into this object's lambdas.
    DialogSeam::setMessageAnswerer({});
    DialogSeam::setFileAnswerer({});
    // The server stops before the scratch database is dropped by the reset below.
    if (m_server)
        m_server->stop();
    m_server.reset();
    if (m_spline.state() != QProcess::NotRunning) {
        m_spline.terminate();
        m_spline.waitForFinished(10000);
    }
    m_db.reset();
}

QString tst_E2eClient::scalar(const QString &sql)
{
    const QStringList values = column(sql);
    // The first value of the first row, or an empty string when there is no row or the query
    // failed.
    return values.value(0);
}

QStringList tst_E2eClient::column(const QString &sql)
{
    QSqlDatabase db = m_db->open(QStringLiteral("check"));
    QSqlQuery query(db);
    QStringList values;
    // A failed query is logged and yields an empty list, so the comparison that uses it fails
    // rather than the helper.
    if (!query.exec(sql)) {
        qWarning("%s", qPrintable(sql));
        return values;
    }
    while (query.next())
        values << query.value(0).toString();
    return values;
}

void tst_E2eClient::shot(QWidget *widget, const QString &name)
{
    if (m_shots.isEmpty() || !widget)
        return;
    // Pending layout and paint events run first, so the grab shows the current state.
    QApplication::processEvents();
    widget->grab().save(QDir(m_shots).filePath(name + QStringLiteral(".png")));
}

void tst_E2eClient::connectAs(MainWindow &window, const QString &login, const QString &password)
{
    const quint16 port = m_server->port();
    // The handler is registered before the trigger because the login dialog is handled while
    // trigger is still running, so the caller can check the session right after connectAs returns.
    m_modal->expect([port, login, password](QDialog *dialog) {
        auto *loginDialog = qobject_cast<LoginDialog *>(dialog);
        QVERIFY(loginDialog);
        loginDialog->userEdit()->setText(login);
        loginDialog->passwordEdit()->setText(password);
        loginDialog->serverEdit()->setText(QStringLiteral("127.0.0.1"));
        loginDialog->portEdit()->setText(QString::number(port));
        // slotOk starts the login with these fields, just as pressing OK would.
        loginDialog->slotOk();
    });
    actionNamed(&window, "actionConnect")->trigger();
}

ChildBaseWindow *tst_E2eClient::open(MainWindow &window, const char *action, int tag)
{
    QAction *trigger = actionNamed(&window, action);
    // A hidden action counts as absent, so windows the session has no right to open give null.
    if (!trigger || !trigger->isVisible())
        return nullptr;
    trigger->trigger();
    ChildBaseWindow *child = window.findChildWindow(tag);
    // The child's parent widget is maximised, so checks and screenshots see the window at full
    // size.
    if (child && child->parentWidget())
        child->parentWidget()->showMaximized();
    QApplication::processEvents();
    return child;
}

void tst_E2eClient::wholeClientRun()
{
    ModalDialogHelper modal;
    m_modal = &modal;
    // The guard clears m_modal when the function ends, including an early return after a failed
    // check.
    const auto done = qScopeGuard([this] { m_modal = nullptr; });
    MainWindow window(nullptr, false);
    setMainWindow(&window);
    // Declared after the window, so the guard unsets the main window before the window itself is
    // destroyed.
    const auto unset = qScopeGuard([] { setMainWindow(nullptr); });
    window.resize(1200, 800);
    window.show();

    // 1. The admin logs in and creates an operator with modules 1, 2 and 5.
    connectAs(window, QStringLiteral("admin"), kAdminPassword);
    // The last captured message, if any, explains a failed login.
    QVERIFY2(clientSession().isConnected(), qPrintable(m_messages.isEmpty() ? QString() : m_messages.last().text));
    QCOMPARE(clientSession().progModules(), (QSet<int>{1, 2, 3, 4, 5}));
    shot(&window, QStringLiteral("01-main-window"));

    auto *users = qobject_cast<UsersListWindow *>(open(window, "actionUsers", UsersWindowTag));
    QVERIFY(users);
    QCOMPARE(users->model()->rowCount(), scalar("select count(*) from axl.users").toInt());
    shot(&window, QStringLiteral("02-users"));
    modal.expect([this](QDialog *dialog) {
        auto *editor = qobject_cast<UserEditor *>(dialog);
        QVERIFY(editor);
        typeText(editor->lastNameField(), QStringLiteral("Операторова"));
        typeText(editor->firstNameField(), QStringLiteral("Анна"));
        typeText(editor->loginField(), QStringLiteral("operator"));
        typeText(editor->passwordField(), kOperatorPassword);
        typeText(editor->repeatField(), kOperatorPassword);
        UsrModuleTableModel *modules = editor->moduleModel();
        // Ticks modules 1, 2 and 5 by record id, whichever rows they sit on.
        for (int row = 0; row < modules->rowCount(); ++row) {
            const int id = modules->recordAt(row)->id();
            if (id == 1 || id == 2 || id == 5)
                modules->setData(modules->index(row, 1), Qt::Checked, Qt::CheckStateRole);
        }
        editor->resize(500, editor->height());
        shot(editor, QStringLiteral("03-user-editor"));
        pressOk(editor, editor->buttons()->okButton());
    });
    users->newAction()->trigger();
    // Two dialogs were handled: the login from connectAs and the user editor.
    QCOMPARE(modal.handled(), 2);
    // The saved rights equal the ticked ids exactly, in id order.
    QCOMPARE(column("select pmd_id from axl.user_rights where usr_login = 'operator' order by pmd_id"),
             (QStringList{"1", "2", "5"}));
    QCOMPARE(users->currentAccount()->login(), QStringLiteral("operator"));
    QCOMPARE(users->model()->rowCount(), scalar("select count(*) from axl.users").toInt());

    // Editing the names only keeps the stored password; a new one replaces it.
    const QString storedHash = scalar("select usr_hash from axl.users where usr_login = 'operator'");
    QVERIFY(!storedHash.isEmpty());
    modal.expect([](QDialog *dialog) {
        auto *editor = qobject_cast<UserEditor *>(dialog);
        QVERIFY(editor);
        // The editor shows a placeholder instead of the stored hash; leaving it untouched must
        // keep usr_hash unchanged, as checked below.
        QCOMPARE(editor->passwordField()->text(), UserEditor::kPasswordPlaceholder);
        typeText(editor->middleNameField(), QStringLiteral("Петровна"));
        pressOk(editor, editor->buttons()->okButton());
    });
    users->openAction()->trigger();
    QCOMPARE(scalar("select usr_middle_name from axl.users where usr_login = 'operator'"), QStringLiteral("Петровна"));
    QCOMPARE(scalar("select usr_hash from axl.users where usr_login = 'operator'"), storedHash);

    // Logging in with the first password proves the stored hash works before the admin replaces
    // it.
    actionNamed(&window, "actionDisconnect")->trigger();
    QVERIFY(!clientSession().isConnected());
    connectAs(window, QStringLiteral("operator"), kOperatorPassword);
    QVERIFY(clientSession().isConnected());
    actionNamed(&window, "actionDisconnect")->trigger();

    connectAs(window, QStringLiteral("admin"), kAdminPassword);
    users = qobject_cast<UsersListWindow *>(open(window, "actionUsers", UsersWindowTag));
    QVERIFY(users);
    // Column 3 of usersView holds the login.
    selectRow(users->findChild<QTableView *>("usersView"), 3, QStringLiteral("operator"));
    modal.expect([](QDialog *dialog) {
        auto *editor = qobject_cast<UserEditor *>(dialog);
        QVERIFY(editor);
        typeText(editor->passwordField(), kOperatorNewPassword);
        typeText(editor->repeatField(), kOperatorNewPassword);
        pressOk(editor, editor->buttons()->okButton());
    });
    users->openAction()->trigger();
    // A changed hash shows the new password replaced the old one; step 2 proves the new one works.
    QVERIFY(scalar("select usr_hash from axl.users where usr_login = 'operator'") != storedHash);
    actionNamed(&window, "actionDisconnect")->trigger();

    // 2. The operator logs in with the new password.
    const int messagesBefore = m_messages.size();
    connectAs(window, QStringLiteral("operator"), kOperatorNewPassword);
    QVERIFY2(clientSession().isConnected(), qPrintable(m_messages.size() > messagesBefore ? m_messages.last().text : QString()));
    QCOMPARE(clientSession().progModules(), (QSet<int>{1, 2, 5}));
    QVERIFY(!actionNamed(&window, "actionUsers")->isVisible());

    // 3. Import the generated CSV file and upload it.
    ChildBaseWindow *sessions = open(window, "actionLoadSession", LoadSessionsWindowTag);
    QVERIFY(sessions);
    int uploaded = -1;
    // The handler queues the CSV path, clicks the file button so the file answerer returns that
    // path, then reads how many measurement rows the editor loaded before pressing OK.
    modal.expect([this, &uploaded](QDialog *dialog) {
        m_files.enqueue(m_csv);
        auto *file = dialog->findChild<ButtonLineEdit *>("fileNameField");
        QVERIFY(file);
        file->mainButton()->click();
        auto *measures = dialog->findChild<QTableView *>("measuresView");
        QVERIFY(measures);
        uploaded = measures->model()->rowCount();
        dialog->resize(900, 600);
        shot(dialog, QStringLiteral("04-load-session-editor"));
        pressOk(dialog, dialog->findChild<OkCancelButtonPanel *>("buttonPanel")->okButton());
    });
    actionTexted(sessions, QStringLiteral("Новый"))->trigger();
    QVERIFY(uploaded > 0);
    QCOMPARE(scalar("select count(*) from axl.load_sessions"), QStringLiteral("1"));
    // Every row loaded in the editor becomes one row of axl.measures, and err_measures must not be
    // empty, since step 8 restores from it.
    QCOMPARE(scalar("select count(*) from axl.measures").toInt(), uploaded);
    QVERIFY(scalar("select count(*) from axl.err_measures").toInt() > 0);
    auto *sessionsView = sessions->findChild<QTableView *>();
    QCOMPARE(sessionsView->model()->rowCount(), 1);
    shot(&window, QStringLiteral("05-load-sessions"));

    // 4. Correlation and prognosis from the main window.
    m_messages.clear();
    actionNamed(&window, "actionCorrelation")->trigger();
    QCOMPARE(m_messages.last().text, QStringLiteral("Расчет коэффициентов корреляции выполнен успешно!"));
    QVERIFY(scalar("select count(*) from axl.measures where stt_id between 2 and 4").toInt() > 0);
    actionNamed(&window, "actionPrognoz")->trigger();
    QCOMPARE(m_messages.last().text, QStringLiteral("Прогнозирование параметров колёсных пар выполнено успешно!"));
    QVERIFY(scalar("select count(*) from axl.crg_parameters").toInt() > 0);

    ChildBaseWindow *wheelSets = open(window, "actionWheelSets", CarriageMeasuresWindowTag);
    // The measurements window is optional; when its action is hidden or missing, only the
    // screenshot is skipped.
    if (wheelSets)
        shot(&window, QStringLiteral("06-carriage-measurements"));

    // 5. The carriage list shows what the database holds.
    auto *carriages = qobject_cast<CarriageListWindow *>(open(window, "actionCarriages", CarriagesWindowTag));
    QVERIFY(carriages);
    QCOMPARE(carriages->model()->rowCount(), scalar("select count(*) from axl.carriages").toInt());
    // Column 1 must equal crg_days as text, with NULL shown as an empty cell: NULL days compare
    // against "".
    for (int row = 0; row < carriages->model()->rowCount(); ++row) {
        const QString number = carriages->model()->index(row, 0).data().toString();
        const QString days = scalar(QStringLiteral("select coalesce(crg_days::text, '') from axl.carriages "
                                                   "where crg_num = '%1'").arg(number));
        QCOMPARE(carriages->model()->index(row, 1).data().toString(), days);
        const int state = scalar(QStringLiteral("select crg_state from axl.carriages where crg_num = '%1'").arg(number)).toInt();
        QVERIFY(state >= 1 && state <= 4);
    }
    // The lowest carriage number that has prognosis parameters, so steps 6 and 7 have rows to
    // compare.
    const QString number =
        scalar("select c.crg_num from axl.carriages c where exists (select 1 from axl.crg_parameters p "
               "where p.crg_num = c.crg_num) order by c.crg_num limit 1");
    QVERIFY(!number.isEmpty());
    auto *carriageView = carriages->findChild<QTableView *>("carriagesView");
    selectRow(carriageView, 0, number);
    shot(&window, QStringLiteral("07-carriages"));

    // Publish it.
    m_messages.clear();
    carriages->publishAction()->trigger();
    QCOMPARE(m_messages.last().text, QStringLiteral("Данные вагона опубликованы успешно."));
    // crg_is_pub reads back as "1", and the list's own record agrees.
    QCOMPARE(scalar(QStringLiteral("select crg_is_pub from axl.carriages where crg_num = '%1'").arg(number)),
             QStringLiteral("1"));
    QVERIFY(carriages->currentCarriage()->published());

    // 6. Its prognosis, one chart, the PDF.
    const int parameters =
        scalar(QStringLiteral("select count(*) from axl.crg_parameters where crg_num = '%1'").arg(number)).toInt();
    const QString pdf = m_dir.filePath(QStringLiteral("прогноз.pdf"));
    // Nested dialogs: the viewer's handler registers the chart's handler through m_modal before it
    // triggers the chart, which opens modally inside the viewer; both dialogs accept to return.
    modal.expect([this, parameters, pdf](QDialog *dialog) {
        auto *viewer = qobject_cast<CarriagePrognozViewer *>(dialog);
        QVERIFY(viewer);
        // The rim and flange lists together cover every crg_parameters row of the carriage.
        QCOMPARE(viewer->rimParameters().size() + viewer->flangeParameters().size(), parameters);
        viewer->resize(900, 600);
        shot(viewer, QStringLiteral("08-prognosis-viewer"));
        m_modal->expect([this, pdf](QDialog *chartDialog) {
            auto *chart = qobject_cast<CarriagePrognozChart *>(chartDialog);
            QVERIFY(chart);
            QVERIFY(chart->chartView()->chart()->series().size() >= 2);
            chart->resize(1000, 700);
            shot(chart, QStringLiteral("09-chart"));
            // The PDF path is queued just before Save, so the save's file dialog receives it.
            m_files.enqueue(pdf);
            chart->findChild<QPushButton *>("saveButton")->click();
            chart->accept();
        });
        // The first flange row is made current, so the chart action has a parameter to plot.
        viewer->flangeView()->selectionModel()->setCurrentIndex(viewer->flangeView()->model()->index(0, 0),
                                                                 QItemSelectionModel::ClearAndSelect);
        viewer->flangeChartAction()->trigger();
        viewer->accept();
    });
    carriages->prognozAction()->trigger();
    // No dialog appeared without a registered handler.
    QCOMPARE(modal.unexpected(), 0);
    QVERIFY(QFile::exists(pdf));
    QProcess pdfinfo;
    pdfinfo.start(QStringLiteral("pdfinfo"), {pdf});
    // The page count is only checked when pdfinfo runs and exits with 0; then the PDF must have
    // exactly one page.
    if (pdfinfo.waitForFinished(30000) && pdfinfo.exitCode() == 0)
        QVERIFY(pdfinfo.readAllStandardOutput().contains("Pages:           1\n"));

    // 7. The three export files hold the database's rows.
    const QString folder = m_dir.filePath(QStringLiteral("выгрузка"));
    QVERIFY(QDir().mkpath(folder));
    // The folder answers the export's directory request.
    m_files.enqueue(folder);
    m_messages.clear();
    carriages->downloadAction()->trigger();
    QCOMPARE(m_messages.last().text, QStringLiteral("Данные выгружены успешно."));
    QFile carriageFile(QDir(folder).filePath(number + QStringLiteral(".csv")));
    QVERIFY(carriageFile.open(QIODevice::ReadOnly));
    // Files are named after the carriage number, and the carriage file begins with "<number>;".
    QVERIFY(carriageFile.readAll().startsWith((number + QStringLiteral(";")).toUtf8()));
    QFile parametersFile(QDir(folder).filePath(number + QStringLiteral("_параметры.csv")));
    QVERIFY(parametersFile.open(QIODevice::ReadOnly));
    // One line per parameter, each ended by a newline.
    QCOMPARE(parametersFile.readAll().count('\n'), parameters);
    QFile prognozFile(QDir(folder).filePath(number + QStringLiteral("_прогноз.csv")));
    QVERIFY(prognozFile.open(QIODevice::ReadOnly));
    const int values =
        scalar(QStringLiteral("select count(*) from axl.prognoz_values v join axl.crg_parameters p using (cgp_id) "
                              "where p.crg_num = '%1'").arg(number)).toInt();
    // One line per value, the last without a trailing newline, hence the +1: 40 values give 39
    // newlines.
    QCOMPARE(prognozFile.readAll().count('\n') + 1, values);

    // 8. Restore the rejected measurements.
    const int rejected = scalar("select count(*) from axl.err_measures").toInt();
    ChildBaseWindow *restore = open(window, "actionRestore", RestoreMeasuresWindowTag);
    QVERIFY(restore);
    shot(&window, QStringLiteral("10-restore"));
    m_messages.clear();
    actionTexted(restore, QStringLiteral("Восстановить"))->trigger();
    QVERIFY(!m_messages.isEmpty());
    // The server counts the rejected measurements it considered and those
    // it restored; the latter are marked in the database.
    const QRegularExpression restoreDone(QStringLiteral("^Из отбракованных измерений (\\d+) было восстановлено (\\d+) успешно\\.$"));
    const QRegularExpressionMatch match = restoreDone.match(m_messages.last().text);
    QVERIFY2(match.hasMatch(), qPrintable(m_messages.last().text));
    QVERIFY(match.captured(1).toInt() <= rejected);
    QCOMPARE(match.captured(2), scalar("select count(*) from axl.err_measures where erm_is_restored = 1"));

    // 9. Log out.
    actionNamed(&window, "actionDisconnect")->trigger();
    QVERIFY(!clientSession().isConnected());
    // No dialog in the whole run went unhandled.
    QCOMPARE(modal.unexpected(), 0);
}

// QTEST_MAIN creates the QApplication the client's widgets need.
QTEST_MAIN(tst_E2eClient)
#include "tst_e2eclient.moc"
