// Login: the login body, the login and logout requests, the program-module
// directory and the connect dialog loop with its settings.

#include "client/shell/clientsession.h"
#include "client/shell/clientsettings.h"
#include "client/shell/login.h"
#include "client/shell/logindialog.h"
#include "client/shell/progmoduledirectory.h"
#include "client/shell/resources.h"
#include "support/dialoganswers.h"
#include "support/fakehttpserver.h"
#include "support/modaldialoghelper.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QSettings>
#include <QTest>

using namespace Axl::Client;
using Axl::Test::DialogAnswers;
using Axl::Test::FakeHttpServer;
using Axl::Test::ModalDialogHelper;

namespace {

// Builds the data object of a login reply. The login is always "ivanov", and each module id gets
// the name "m" plus the id. The session keeps only the ids as a set.
QJsonObject userData(const QString &name, const QList<int> &modules)
{
    QJsonArray array;
    for (const int id : modules)
        array.append(QJsonObject{{"pmd_id", id}, {"pmd_name", QStringLiteral("m%1").arg(id)}});
    return QJsonObject{{"usr_login", "ivanov"}, {"usr_name", name}, {"prog_modules", array}};
}

// The token is returned in an Auth-Token response header, not in the JSON, and the session takes
// it from there.
FakeHttpServer::Reply loginReply(const QString &name, const QList<int> &modules, const QByteArray &token = "tok-1")
{
    FakeHttpServer::Reply reply = FakeHttpServer::envelope(userData(name, modules));
    reply.headers.append({"Auth-Token", token});
    return reply;
}

// Fills the login dialog and presses OK (or Cancel with an empty user).
ModalDialogHelper::Handler answerLogin(const QString &user, const QString &password, const QString &server,
                                       const QString &port, QStringList *seen = nullptr)
{
    // When seen is given, the handler records the five values the dialog opened with before
    // overwriting them: user, password, server, port and which field had focus. slotOk runs the
    // dialog's own validation and accepts. seen is captured as a pointer, so it must outlive the
    // dialog run.
    return [=](QDialog *dialog) {
        auto *login = qobject_cast<LoginDialog *>(dialog);
        QVERIFY(login);
        if (seen) {
            *seen << login->userEdit()->text() << login->passwordEdit()->text() << login->serverEdit()->text()
                  << login->portEdit()->text()
                  << (login->focusWidget() == login->passwordEdit() ? QStringLiteral("focus:password")
                                                                    : QStringLiteral("focus:user"));
        }
        login->userEdit()->setText(user);
        login->passwordEdit()->setText(password);
        login->serverEdit()->setText(server);
        login->portEdit()->setText(port);
        login->slotOk();
    };
}

ModalDialogHelper::Handler recordAndCancel(QStringList *seen)
{
    // Records the same five values the dialog opened with, then rejects, so the loop sees a
    // cancel.
    return [=](QDialog *dialog) {
        auto *login = qobject_cast<LoginDialog *>(dialog);
        QVERIFY(login);
        *seen << login->userEdit()->text() << login->passwordEdit()->text() << login->serverEdit()->text()
              << login->portEdit()->text()
              << (login->focusWidget() == login->passwordEdit() ? QStringLiteral("focus:password")
                                                                : QStringLiteral("focus:user"));
        dialog->reject();
    };
}

ModalDialogHelper::Handler cancelLogin()
{
    return [](QDialog *dialog) { dialog->reject(); };
}

void resetSession()
{
    ClientSession &session = clientSession();
    // Assigning a default ClientSession clears the token, the connection flag, the user name and
    // the modules left by the previous test.
    session = ClientSession();
}

QString settingsText()
{
    // sync() flushes pending writes, so the raw file text shows everything persisted, including
    // anything that should never have been written. It returns an empty string if the file cannot
    // be opened.
    QSettings settings(clientOrganizationName(), clientApplicationName());
    settings.sync();
    QFile file(settings.fileName());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class tst_Login : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void loginBody_data();
    void loginBody();
    void loginStoresTheSession();
    void loginFailures_data();
    void loginFailures();

    void logout_data();
    void logout();
    void logoutWhenNotConnectedSendsNothing();
    void directoryIsRefilledFromTheServer();

    void dialogDefaultsAndRememberedValues();
    void dialogValidatesNameAndServer();
    void loopEndsAfterThreeFailures();
    void loopEndsOnCancel();
    void loopSavesSettingsOnlyOnSuccess();

private:
    FakeHttpServer m_server;
};

// The server starts once for the run. init() later resets its replies before each test.
void tst_Login::initTestCase()
{
    initClientResources();
    QVERIFY(m_server.listen());
}

void tst_Login::init()
{
    m_server.reset();
    resetSession();
    // Clearing the settings stops remembered login values from one test from showing up in the
    // next test's dialog.
    QSettings(clientOrganizationName(), clientApplicationName()).clear();
}

void tst_Login::loginBody_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("hash");
    // Each row gives the hash that buildLoginBody must put in the body for that login and
    // password. The rows cover an empty password, Cyrillic text, a blank and a double quote.
    QTest::newRow("empty password") << "abc" << ""
                                    << "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    QTest::newRow("ascii") << "admin" << "secret"
                           << "f82959d41f9330bd853d3e11345e08eda948544666bfc17806493df9d4b305f0";
    QTest::newRow("cyrillic") << "Иванов" << "пароль"
                              << "67bf83d070736ac3e5bb15024aea19271ca33b616a3fbeb3745b74ad10e8776c";
    QTest::newRow("quotes and blanks") << "a b" << "p:\"q"
                                       << "b5e962c22727092c354ea7dbe45a633e9f85bdcfeb93cde562e6c8c8fe1b5a40";
}

void tst_Login::loginBody()
{
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(QString, hash);
    const QByteArray body = buildLoginBody(login, password);
    const QJsonObject expected{{"arguments", QJsonObject{{"login", login}, {"hash", hash}}}};
    // The body must parse to {"arguments": {"login", "hash"}} and also match the compact
    // serialisation byte for byte, so key order and spacing are fixed.
    QCOMPARE(QJsonDocument::fromJson(body).object(), expected);
    QCOMPARE(body, QJsonDocument(expected).toJson(QJsonDocument::Compact));
    // QByteArray::contains is true for an empty needle, so an empty password is excused from the
    // check.
    QVERIFY(!body.contains(password.toUtf8()) || password.isEmpty());
}

void tst_Login::loginStoresTheSession()
{
    m_server.setReply("PUT", "/api/login", loginReply(QStringLiteral("Иванов И. И."), {1, 4}, "dG9rZW4="));
    QString error;
    // The function takes the server and port as arguments, not from the session, and stores them
    // in the session on success.
    QVERIFY2(serverLogin(QStringLiteral("Иванов"), QStringLiteral("пароль"), FakeHttpServer::host(), m_server.port(),
                         error),
             qPrintable(error));

    const FakeHttpServer::Request request = m_server.lastRequest();
    QCOMPARE(request.method, QByteArray("PUT"));
    QCOMPARE(request.path, QByteArray("/api/login"));
    // The login request is sent without an Auth-Token header, since no token exists yet.
    QVERIFY(!request.hasHeader("Auth-Token"));
    QCOMPARE(request.body, buildLoginBody(QStringLiteral("Иванов"), QStringLiteral("пароль")));

    const ClientSession &session = clientSession();
    QVERIFY(session.isConnected());
    QCOMPARE(session.token(), QByteArray("dG9rZW4="));
    QCOMPARE(session.login(), QStringLiteral("Иванов"));
    QCOMPARE(session.userName(), QStringLiteral("Иванов И. И."));
    QCOMPARE(session.server(), FakeHttpServer::host());
    QCOMPARE(session.port(), int(m_server.port()));
    // The modules from the reply data become a set of their pmd_id values.
    QCOMPARE(session.progModules(), (QSet<int>{1, 4}));
}

void tst_Login::loginFailures_data()
{
    QTest::addColumn<FakeHttpServer::Reply>("reply");
    // A prefix form also requires some text after the prefix, for example the reason for the HTTP
    // error.
    QTest::addColumn<QString>("error");      // exact text, or a prefix ending in ": "
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("userName");

    // With error code 3, the server's message is the whole error text, with no prefix added.
    QTest::newRow("refused by the server")
        << FakeHttpServer::envelope(QJsonValue::Null, 3, QStringLiteral("Неверный логин или пароль"))
        << "Неверный логин или пароль" << false << "";
    QTest::newRow("HTTP 400") << FakeHttpServer::status(400) << "Ошибка регистрации: " << false << "";
    QTest::newRow("HTTP 501") << FakeHttpServer::status(501) << "Ошибка регистрации: " << false << "";
    QTest::newRow("not JSON") << FakeHttpServer::json("<html>")
                              << "При обработке загруженных данных от сервера обнаружена ошибка: " << false << "";
    QTest::newRow("no status") << FakeHttpServer::json(R"({"data": {}})")
                               << "Получена недопустимая структура данных." << false << "";
    // A 204 reply expects the exact text "Запрос уже выполняется.".
    QTest::newRow("request already running") << FakeHttpServer::status(204) << "Запрос уже выполняется." << false
                                             << "";
    QTest::newRow("closed without reply") << FakeHttpServer::closeWithoutReply() << "Ошибка регистрации: " << false
                                          << "";
    // error_code 0 without data: logged in, no name, no modules
    QTest::newRow("no data") << FakeHttpServer::json(R"({"status": {"error_code": 0}})") << "" << true << "";
}

void tst_Login::loginFailures()
{
    QFETCH(FakeHttpServer::Reply, reply);
    QFETCH(QString, error);
    QFETCH(bool, connected);
    QFETCH(QString, userName);

    m_server.setReply("PUT", "/api/login", reply);
    QString text;
    // The return value must equal the connected column. Only the no-data row expects success.
    QCOMPARE(serverLogin(QStringLiteral("u"), QStringLiteral("p"), FakeHttpServer::host(), m_server.port(), text),
             connected);
    if (error.endsWith(QLatin1String(": ")))
        QVERIFY2(text.startsWith(error) && text.size() > error.size(), qPrintable(text));
    else
        QCOMPARE(text, error);
    QCOMPARE(clientSession().isConnected(), connected);
    QCOMPARE(clientSession().userName(), userName);
    // A success without data leaves the session with no name and no modules.
    if (connected)
        QVERIFY(clientSession().progModules().isEmpty());
}

void tst_Login::logout_data()
{
    QTest::addColumn<FakeHttpServer::Reply>("reply");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("error");
    QTest::newRow("done") << FakeHttpServer::envelope(QJsonValue::Null) << true << "";
    QTest::newRow("refused") << FakeHttpServer::envelope(QJsonValue::Null, 2, QStringLiteral("Сессия занята")) << false
                             << "Сессия занята";
    QTest::newRow("HTTP 500") << FakeHttpServer::status(500) << false << "Ошибка отключения от сервера: ";
    // A server that never answers makes the logout fail with the prefixed error.
    QTest::newRow("no answer in time") << FakeHttpServer::hang() << false << "Ошибка отключения от сервера: ";
}

void tst_Login::logout()
{
    QFETCH(FakeHttpServer::Reply, reply);
    QFETCH(bool, ok);
    QFETCH(QString, error);

    // A connected session with token tok-9 is set up directly, since logout needs a session to
    // end.
    ClientSession &session = clientSession();
    session.setServer(FakeHttpServer::host());
    session.setPort(m_server.port());
    session.setToken("tok-9");
    session.setConnected();
    m_server.setReply("PUT", "/api/logout", reply);

    QString text;
    // The second argument is 500 in every row, including the one with no answer.
    QCOMPARE(serverLogout(text, 500), ok);
    if (error.endsWith(QLatin1String(": ")))
        QVERIFY2(text.startsWith(error) && text.size() > error.size(), qPrintable(text));
    else
        QCOMPARE(text, error);
    // A failed logout leaves the session connected, and a successful one disconnects it.
    QCOMPARE(session.isConnected(), !ok);

    const FakeHttpServer::Request request = m_server.lastRequest();
    QCOMPARE(request.method, QByteArray("PUT"));
    QCOMPARE(request.path, QByteArray("/api/logout"));
    QCOMPARE(request.header("Auth-Token"), QByteArray("tok-9"));
    // The token alone identifies the session, and the PUT body is empty.
    QVERIFY(request.body.isEmpty());
}

void tst_Login::logoutWhenNotConnectedSendsNothing()
{
    QString error;
    // After init() the session is disconnected, so logout returns true at once with no error and
    // sends no request.
    QVERIFY(serverLogout(error));
    QVERIFY(error.isEmpty());
    QCOMPARE(m_server.requestCount(), 0);
}

void tst_Login::directoryIsRefilledFromTheServer()
{
    // The session gets server, port and token but is never marked connected, yet the request is
    // still sent with the token.
    ClientSession &session = clientSession();
    session.setServer(FakeHttpServer::host());
    session.setPort(m_server.port());
    session.setToken("tok-2");
    ProgModuleDirectory directory;
    // The stale module with id 9 must be gone after the refill.
    directory.insert(new Axl::Accounts::ProgModule(9, QStringLiteral("старый")));

    const QJsonArray modules{QJsonObject{{"pmd_id", 1}, {"pmd_name", "Износ"}},
                             QJsonObject{{"pmd_id", 5}, {"pmd_name", "Загрузка"}}};
    m_server.setReply("GET", "/api/usr/progmodules", FakeHttpServer::envelope(modules));
    QString error;
    QVERIFY2(loadProgModuleDirectory(directory, error), qPrintable(error));
    QCOMPARE(directory.size(), 2);
    QCOMPARE(directory.value(5)->name(), QStringLiteral("Загрузка"));
    QVERIFY(!directory.contains(9));
    QCOMPARE(m_server.lastRequest().header("Auth-Token"), QByteArray("tok-2"));

    // A refused reply returns the server's text verbatim and still leaves the directory empty, so
    // the old contents are cleared even on failure.
    m_server.setReply("GET", "/api/usr/progmodules", FakeHttpServer::envelope(QJsonValue::Null, 7, "нет прав"));
    QVERIFY(!loadProgModuleDirectory(directory, error));
    QCOMPARE(error, QStringLiteral("нет прав"));
    QVERIFY(directory.isEmpty());
}

void tst_Login::dialogDefaultsAndRememberedValues()
{
    DialogAnswers answers;
    ModalDialogHelper modal;
    m_server.setReply("PUT", "/api/login", loginReply(QStringLiteral("Петров"), {3}));
    const QString port = QString::number(m_server.port());

    QStringList first;
    modal.expect(answerLogin(QStringLiteral("petrov"), QStringLiteral("секрет"), FakeHttpServer::host(), port, &first));
    QVERIFY(runLoginLoop());
    // With empty settings, the first dialog shows an empty user and password, the default server
    // and port, and focus on the user field.
    QCOMPARE(first, (QStringList{"", "", "localhost", "80", "focus:user"}));

    // The next connect starts from the values of this login.
    clientSession().setDisconnected();
    QStringList second;
    modal.expect(recordAndCancel(&second));
    QVERIFY(!runLoginLoop());
    QCOMPARE(second, (QStringList{"petrov", "", FakeHttpServer::host(), port, "focus:password"}));
    QCOMPARE(modal.unexpected(), 0);
}

void tst_Login::dialogValidatesNameAndServer()
{
    DialogAnswers answers;
    LoginDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // A user made only of blanks counts as empty, and so does a blank server. Each failed check
    // shows a warning parented to the dialog and keeps it open.
    dialog.userEdit()->setText(QStringLiteral("   "));
    dialog.serverEdit()->setText(QStringLiteral("host"));
    dialog.slotOk();
    QVERIFY(dialog.isVisible());
    dialog.userEdit()->setText(QStringLiteral("u"));
    dialog.serverEdit()->setText(QStringLiteral(" "));
    dialog.slotOk();
    QVERIFY(dialog.isVisible());
    QCOMPARE(answers.texts(), (QStringList{"Необходимо указать имя пользователя!", "Необходимо указать сервер!"}));
    QCOMPARE(answers.messages().first().kind, MessageKind::Warning);
    QCOMPARE(answers.messages().first().parent, static_cast<QWidget *>(&dialog));
    dialog.serverEdit()->setText(QStringLiteral("host"));
    dialog.slotOk();
    // Once both fields have text, OK accepts the dialog.
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Подключение к серверу"));
    QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));

    // Fields come back as typed; a port of letters is port 0.
    ModalDialogHelper modal;
    // Values are returned untrimmed. The port "8o" does not parse as a number, so it becomes 0.
    modal.expect(answerLogin(QStringLiteral(" u "), QStringLiteral(" p "), QStringLiteral(" h "), QStringLiteral("8o")));
    // The starting values are overwritten only when the dialog is accepted.
    LoginParams params{QStringLiteral("a"), QString(), QStringLiteral("b"), 1};
    LoginDialog second;
    QVERIFY(second.exec(params));
    QCOMPARE(params.login, QStringLiteral(" u "));
    QCOMPARE(params.password, QStringLiteral(" p "));
    QCOMPARE(params.server, QStringLiteral(" h "));
    QCOMPARE(params.port, 0);
    modal.expect(cancelLogin());
    // A cancelled exec must leave params exactly as they were.
    LoginParams kept = params;
    QVERIFY(!second.exec(params));
    QCOMPARE(params.login, kept.login);
    QCOMPARE(params.port, kept.port);
}

void tst_Login::loopEndsAfterThreeFailures()
{
    DialogAnswers answers;
    ModalDialogHelper modal;
    m_server.setReply("PUT", "/api/login",
                      FakeHttpServer::envelope(QJsonValue::Null, 3, QStringLiteral("Неверный логин или пароль")));
    const QString port = QString::number(m_server.port());
    QStringList seen;
    // Four handlers are queued, so a fourth dialog would be detected: handled would reach 4.
    for (int i = 0; i < 4; ++i)
        modal.expect(answerLogin(QStringLiteral("u%1").arg(i), QStringLiteral("p"), FakeHttpServer::host(), port, &seen));

    QVERIFY(!runLoginLoop());
    QCOMPARE(modal.handled(), 3); // no fourth dialog
    QCOMPARE(modal.unexpected(), 0);
    // Each of the three attempts sends one login request and shows one critical box with the
    // server's text.
    QCOMPARE(m_server.requestCount(), 3);
    const QString refused = QStringLiteral("Неверный логин или пароль");
    QCOMPARE(answers.texts(), (QStringList{refused, refused, refused}));
    QCOMPARE(answers.messages().first().kind, MessageKind::Critical);
    // Each later dialog starts from the values just entered, password empty.
    QCOMPARE(seen.mid(5, 5), (QStringList{"u0", "", FakeHttpServer::host(), port, "focus:password"}));
    QVERIFY(!clientSession().isConnected());
    // The failed attempts write nothing to the settings.
    QVERIFY(!settingsText().contains(QLatin1String("u0")));
}

void tst_Login::loopEndsOnCancel()
{
    DialogAnswers answers;
    ModalDialogHelper modal;
    // A failed attempt shows its error, and then the loop opens the dialog again.
    m_server.setReply("PUT", "/api/login", FakeHttpServer::status(500));
    modal.expect(answerLogin(QStringLiteral("u"), QStringLiteral("p"), FakeHttpServer::host(),
                             QString::number(m_server.port())));
    // The first cancel ends the loop, so the third queued handler is never used and handled stays
    // at 2.
    modal.expect(cancelLogin());
    modal.expect(cancelLogin());
    QVERIFY(!runLoginLoop());
    QCOMPARE(modal.handled(), 2);
    QCOMPARE(m_server.requestCount(), 1);
    QCOMPARE(answers.messages().size(), 1);
    QVERIFY2(answers.lastText().startsWith(QStringLiteral("Ошибка регистрации: ")), qPrintable(answers.lastText()));
}

void tst_Login::loopSavesSettingsOnlyOnSuccess()
{
    DialogAnswers answers;
    ModalDialogHelper modal;
    int attempts = 0;
    // The handler answers any request and counts the attempts. The first attempt is refused and
    // every later one succeeds.
    m_server.setHandler([&](const FakeHttpServer::Request &) {
        return ++attempts == 1 ? FakeHttpServer::envelope(QJsonValue::Null, 3, QStringLiteral("нет"))
                               : loginReply(QStringLiteral("Сидоров"), {2, 3});
    });
    const QString port = QString::number(m_server.port());
    modal.expect(answerLogin(QStringLiteral("bad"), QStringLiteral("pw-one"), FakeHttpServer::host(), port));
    modal.expect(answerLogin(QStringLiteral("sidorov"), QStringLiteral("pw-two"), FakeHttpServer::host(), port));
    QVERIFY(runLoginLoop());
    QCOMPARE(clientSession().userName(), QStringLiteral("Сидоров"));
    QCOMPARE(clientSession().progModules(), (QSet<int>{2, 3}));

    LoginParams params;
    // The saved settings hold the last successful user, server and port, while the password stays
    // empty.
    loadLoginSettings(params);
    QCOMPARE(params.login, QStringLiteral("sidorov"));
    QCOMPARE(params.server, FakeHttpServer::host());
    QCOMPARE(params.port, int(m_server.port()));
    QVERIFY(params.password.isEmpty());
    const QString stored = settingsText();
    QVERIFY(!stored.isEmpty());
    // Neither password, pw-one or pw-two, appears anywhere in the settings file.
    QVERIFY(!stored.contains(QLatin1String("pw-")));
}

// The moc include is needed because the Q_OBJECT test class is defined in this .cpp file.
QTEST_MAIN(tst_Login)
#include "tst_login.moc"
