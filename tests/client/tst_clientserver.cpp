// The client against a real axleon-server with the account module: connect
// as admin through the login dialog, the program-module directory and the
// actions of the user's modules, then disconnect.

#include "client/shell/clientsession.h"
#include "client/shell/login.h"
#include "client/shell/logindialog.h"
#include "client/shell/mainwindow.h"
#include "client/shell/messages.h"
#include "client/shell/progmoduledirectory.h"
#include "client/shell/resources.h"
#include "common/testsupport.h"
#include "serverprocess.h"
#include "support/dialoganswers.h"
#include "support/modaldialoghelper.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <memory>

using namespace Axl::Client;
using namespace Axl::Test;

// One server process is started for the whole class, so both test functions share its scratch
// database and its admin account.
class tst_ClientServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void adminConnectsSeesAllModulesAndDisconnects();
    void wrongPasswordIsRefusedByTheServer();

private:
    // cleanupTestCase resets the server before this, so the server is stopped before its scratch
    // database is released.
    std::unique_ptr<ScratchDatabase> m_db;
    std::unique_ptr<ServerProcess> m_server;
};

void tst_ClientServer::initTestCase()
{
    // The database guard comes first, so nothing below runs without a test database.
    AXL_REQUIRE_DATABASE();
    initClientResources();
    m_db = std::make_unique<ScratchDatabase>(QStringLiteral("clientserver"));
    QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
    // The stored hash comes from the client's own clientHash of login and password, so the plain
    // password typed into the login dialog below must match it exactly.
    QVERIFY2(m_db->exec(QStringLiteral("insert into axl.users (usr_login, usr_last_name, usr_first_name, usr_hash) "
                                       "values ('admin', 'Администратор', 'Axleon', '%1')")
                            .arg(QString::fromLatin1(clientHash(QStringLiteral("admin"), QStringLiteral("колесо-1"))))),
             qPrintable(m_db->error()));
    // Grants admin every program module in the directory; the test later expects module ids 1 to 5
    // in the session.
    QVERIFY(m_db->exec(QStringLiteral("insert into axl.user_rights (usr_login, pmd_id) "
                                      "select 'admin', pmd_id from axl.prog_modules")));

    m_server = std::make_unique<ServerProcess>();
    ServerOptions options;
    options.databaseGroup = m_db->iniGroup();
    options.withModule = false;
    // Few iterations of the stored password form: the sanitizer build
    // derives slowly.
    options.sessionsGroup = QStringLiteral("[sessions]\nexpirationTime=3600000\nhashIterations=1000\n");
    // Only the account module file is loaded for this class.
    options.moduleFiles = QStringList{QStringLiteral(AXL_ACCOUNTMODULE_FILE)};
    // When the start fails, the server's captured output becomes the failure message.
    QVERIFY2(m_server->start(options), m_server->output().constData());
}

void tst_ClientServer::cleanupTestCase()
{
    // initTestCase may have failed before the server was created, so the pointer is checked first.
    if (m_server)
        m_server->stop();
    m_server.reset();
    m_db.reset();
}

void tst_ClientServer::adminConnectsSeesAllModulesAndDisconnects()
{
    DialogAnswers answers;
    ModalDialogHelper modal;
    const quint16 port = m_server->port();
    // Answers the login dialog that the connect action opens modally. It fills in the credentials
    // and the port the server actually listens on, then accepts as Ok would.
    modal.expect([port](QDialog *dialog) {
        auto *login = qobject_cast<LoginDialog *>(dialog);
        QVERIFY(login);
        login->userEdit()->setText(QStringLiteral("admin"));
        login->passwordEdit()->setText(QStringLiteral("колесо-1"));
        login->serverEdit()->setText(QStringLiteral("127.0.0.1"));
        login->portEdit()->setText(QString::number(port));
        login->slotOk();
    });

    // Registered with setMainWindow for the test and unregistered before the window goes out of
    // scope.
    MainWindow window(nullptr, false);
    setMainWindow(&window);
    window.show();
    window.findChild<QAction *>(QStringLiteral("actionConnect"))->trigger();

    // DialogAnswers captures message boxes, so any recorded message means the connect failed, and
    // its text becomes the failure message.
    QVERIFY2(answers.messages().isEmpty(), qPrintable(answers.lastText()));
    const ClientSession &session = clientSession();
    QVERIFY(session.isConnected());
    QVERIFY(!session.token().isEmpty());
    // Every module granted in initTestCase arrives in the session as a set of ids.
    QCOMPARE(session.progModules(), (QSet<int>{1, 2, 3, 4, 5}));
    QVERIFY(window.statusLabel()->text().startsWith(QStringLiteral("Администратор")));
    QCOMPARE(progModuleDirectory().size(), 5);
    QCOMPARE(progModuleDirectory().value(5)->name(), QStringLiteral("Загрузка измерений"));
    // Each of these actions must be visible after an admin login with all modules granted.
    for (const char *name : {"actionLoadSession", "actionTeach", "actionWheelSets", "actionCorrelation", "actionUsers",
                             "actionPrognoz", "actionCarriages", "actionRestore"}) {
        QVERIFY2(window.findChild<QAction *>(QString::fromLatin1(name))->isVisible(), name);
    }

    window.findChild<QAction *>(QStringLiteral("actionDisconnect"))->trigger();
    QVERIFY2(answers.messages().isEmpty(), qPrintable(answers.lastText()));
    QVERIFY(!session.isConnected());
    QVERIFY(window.statusLabel()->text().isEmpty());

    // The token is no good any more.
    const HttpTestResponse after =
        httpRequest(port, "GET", "/api/usr/progmodules", {{"Auth-Token", session.token()}});
    // Either an HTTP error status or an envelope whose error_code is not 0 shows that the server
    // no longer accepts the token.
    QVERIFY2(after.status >= 400 || !after.body.contains("\"error_code\":0"), after.body.constData());
    setMainWindow(nullptr);
}

void tst_ClientServer::wrongPasswordIsRefusedByTheServer()
{
    QString error;
    // serverLogin reports failure through its return value and fills error, and the session must
    // stay disconnected.
    QVERIFY(!serverLogin(QStringLiteral("admin"), QStringLiteral("wrong"), QStringLiteral("127.0.0.1"),
                         m_server->port(), error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!clientSession().isConnected());
}

QTEST_MAIN(tst_ClientServer)
#include "tst_clientserver.moc"
