// The request functions against a real axleon-server with the wear and the
// account module: a load session goes up as a multipart upload and comes
// back through the list, the download and the carriage routes, is edited
// and deleted; users are created, read, changed and deleted; a refusal of
// the server reaches the caller as the server's text.

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "client/shell/clientsession.h"
#include "client/shell/login.h"
#include "client/shell/progmoduledirectory.h"
#include "client/shell/restusers.h"
#include "client/shell/restwear.h"
#include "common/testsupport.h"
#include "serverprocess.h"

using namespace Axl::Client;
using namespace Axl::Test;
using namespace Axl::Wear;
using Axl::Accounts::ProgModule;
using Axl::Accounts::UserAccount;

namespace {

// Holds the raw pointers that the request functions append, and deletes whatever is in the list
// when it leaves scope, so a failing check that returns early does not leak. Tests that refill a
// list run qDeleteAll and clear first, because the destructor only deletes what the list holds at
// the end.
template<typename T>
struct Owned
{
    QList<T *> list;
    ~Owned() { qDeleteAll(list); }
};

// Builds a heap measure for a carriage number and time, with all kWearValueCount values stepping
// up from base by 0.5 (base 31.0 gives 31.0, 31.5, 32.0 and so on). The caller owns the result.
Measure *newMeasure(const QString &number, const QDateTime &time, double base)
{
    auto *measure = new Measure;
    measure->setCrgNum(number);
    measure->setTime(time);
    measure->setName(QStringLiteral("Москва - Тверь"));
    measure->setMileage(120000);
    measure->setSpeed(60);
    for (int i = 0; i < kWearValueCount; ++i)
        measure->setValue(i, base + i * 0.5);
    return measure;
}

} // namespace

class TestRestServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void loadSessionGoesUpAndComesBack();
    void usersAreAdministered();
    void refusalsShowTheServersText();

private:
    // Shared by all slots, which run in declared order against one server and one database. That
    // is why usersAreAdministered can count the admin row inserted here.
    std::unique_ptr<ScratchDatabase> m_db;
    std::unique_ptr<ServerProcess> m_server;
};

// The admin row and its rights are inserted before the server starts and before the login, so the
// login finds them. The stored hash is built by clientHash from the login and password, the same
// pair then passed to serverLogin.
void TestRestServer::initTestCase()
{
    AXL_REQUIRE_DATABASE();
    m_db = std::make_unique<ScratchDatabase>(QStringLiteral("restserver"));
    QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
    QVERIFY2(m_db->exec(QStringLiteral("insert into axl.users (usr_login, usr_last_name, usr_first_name, usr_hash) "
                                       "values ('admin', 'Администратор', 'Axleon', '%1')")
                            .arg(QString::fromLatin1(clientHash(QStringLiteral("admin"), QStringLiteral("ось-2"))))),
             qPrintable(m_db->error()));
    // Grants admin one right for every row in axl.prog_modules, whatever that table holds.
    QVERIFY(m_db->exec(QStringLiteral("insert into axl.user_rights (usr_login, pmd_id) "
                                      "select 'admin', pmd_id from axl.prog_modules")));

    m_server = std::make_unique<ServerProcess>();
    ServerOptions options;
    options.databaseGroup = m_db->iniGroup();
    options.withModule = false;
    options.sessionsGroup = QStringLiteral("[sessions]\nexpirationTime=3600000\nhashIterations=1000\n");
    options.moduleFiles = QStringList{QStringLiteral(AXL_WEARMODULE_FILE), QStringLiteral(AXL_ACCOUNTMODULE_FILE)};
    // On failure the server's captured output becomes the test message.
    QVERIFY2(m_server->start(options), m_server->output().constData());

    QString error;
    QVERIFY2(serverLogin(QStringLiteral("admin"), QStringLiteral("ось-2"), QStringLiteral("127.0.0.1"),
                         m_server->port(), error),
             qPrintable(error));
    QVERIFY2(loadProgModuleDirectory(progModuleDirectory(), error), qPrintable(error));
}

void TestRestServer::cleanupTestCase()
{
    // Logs out only if a server exists and the shared session is still connected, so a failure in
    // initTestCase before the login leaves nothing to log out.
    if (m_server && clientSession().isConnected()) {
        QString error;
        QVERIFY2(serverLogout(error), qPrintable(error));
    }
    // The server is stopped and released before the scratch database it was pointed at is
    // destroyed.
    if (m_server)
        m_server->stop();
    m_server.reset();
    m_db.reset();
}

void TestRestServer::loadSessionGoesUpAndComesBack()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("замеры.csv"));
    QVERIFY(writeFile(file, "header\n"));
    const QDateTime first(QDate(2024, 3, 1), QTime(10, 0));
    // An id of -1 marks a session not yet stored; after the upload, the check that it is above
    // zero shows the id was filled in.
    LoadSession session(-1, QDateTime(QDate(2024, 3, 2), QTime(9, 30)), file, QStringLiteral("проверка"));
    Owned<Measure> measures;
    // Upload order is not time order: the later 50001 measure (three days on) comes first. The
    // carriage route below must still return the base-31 measure first.
    measures.list.append(newMeasure(QStringLiteral("50001"), first.addDays(3), 30.0));
    measures.list.append(newMeasure(QStringLiteral("50001"), first, 31.0));
    measures.list.append(newMeasure(QStringLiteral("50002"), first, 29.0));
    Owned<ErrMeasure> rejected;
    // One rejected row for 50001, dated a day after first, is read back later through the
    // carriage's rejected route.
    rejected.list.append(new ErrMeasure);
    rejected.list.at(0)->setCrgNum(QStringLiteral("50001"));
    rejected.list.at(0)->setTime(first.addDays(1));

    QString error;
    QVERIFY2(requestAddLoadSession(session, measures.list, rejected.list, error), qPrintable(error));
    QVERIFY(session.id() > 0);

    Owned<LoadSession> sessions;
    QVERIFY2(requestLoadSessions(sessions.list, error), qPrintable(error));
    // The scratch database starts with no sessions, so exactly this one must be listed.
    QCOMPARE(sessions.list.size(), 1);
    QCOMPARE(sessions.list.at(0)->id(), session.id());
    QCOMPARE(sessions.list.at(0)->note(), QStringLiteral("проверка"));

    LoadSession downloaded;
    Owned<Measure> downloadedMeasures;
    QVERIFY2(requestLoadSession(session.id(), downloaded, downloadedMeasures.list, error), qPrintable(error));
    QCOMPARE(downloaded.id(), session.id());
    QCOMPARE(downloadedMeasures.list.size(), 3);

    Owned<Carriage> carriages;
    QVERIFY2(requestCarriages(carriages.list, error), qPrintable(error));
    // Two distinct carriage numbers among the three measures give two carriages.
    QCOMPARE(carriages.list.size(), 2);

    Owned<Measure> carriageMeasures;
    QVERIFY2(requestCarriageMeasures(QStringLiteral("50001"), carriageMeasures.list, error), qPrintable(error));
    // Only the two 50001 measures come back; the 50002 one is filtered out.
    QCOMPARE(carriageMeasures.list.size(), 2);
    QCOMPARE(carriageMeasures.list.at(0)->time(), first);  // sorted by time
    QCOMPARE(carriageMeasures.list.at(0)->tgl1(), 31.0);
    QCOMPARE(carriageMeasures.list.at(0)->name(), QStringLiteral("Москва - Тверь"));

    Owned<ErrMeasure> carriageRejected;
    QVERIFY2(requestCarriageErrMeasures(QStringLiteral("50001"), carriageRejected.list, error), qPrintable(error));
    QCOMPARE(carriageRejected.list.size(), 1);

    // A carriage built from its number alone. After publishing it, each listed carriage's flag
    // must equal whether it is 50001, so 50002 stays unpublished.
    Carriage carriage(QStringLiteral("50001"));
    carriage.setPublished(true);
    QVERIFY2(requestPublishCarriage(carriage, error), qPrintable(error));
    qDeleteAll(carriages.list);
    carriages.list.clear();
    QVERIFY(requestCarriages(carriages.list, error));
    for (const Carriage *c : qAsConst(carriages.list))
        QCOMPARE(c->published(), c->number() == QLatin1String("50001"));

    QByteArray prognoz;
    QVERIFY2(requestPrognozValues(carriage, prognoz, error), qPrintable(error));
    // The forecast reply is raw bytes, so it is checked only by a substring with the carriage
    // number.
    QVERIFY(prognoz.contains("\"crg_num\": \"50001\""));

    session.setNote(QStringLiteral("изменено"));
    QVERIFY2(requestEditLoadSession(session, error), qPrintable(error));
    qDeleteAll(sessions.list);
    sessions.list.clear();
    QVERIFY(requestLoadSessions(sessions.list, error));
    QCOMPARE(sessions.list.at(0)->note(), QStringLiteral("изменено"));

    // After the delete the list must be empty, which also shows the session was the only one.
    QVERIFY2(requestDeleteLoadSession(session.id(), error), qPrintable(error));
    qDeleteAll(sessions.list);
    sessions.list.clear();
    QVERIFY(requestLoadSessions(sessions.list, error));
    QVERIFY(sessions.list.isEmpty());
}

void TestRestServer::usersAreAdministered()
{
    // Module 3 of the directory loaded in initTestCase must exist, since the new user is given it
    // and compared against it.
    QVERIFY(progModuleDirectory().value(3));
    UserAccount user(false);
    user.setLogin(QStringLiteral("пётр"));
    user.setLastName(QStringLiteral("Петров"));
    user.setFirstName(QStringLiteral("Пётр"));
    user.setHash(QString::fromLatin1(clientHash(QStringLiteral("пётр"), QStringLiteral("секрет-1"))));
    user.addModule(progModuleDirectory().value(3));
    QString error;
    QVERIFY2(requestCreateUser(user, error), qPrintable(error));

    UserAccount read(false);
    QVERIFY2(requestUser(QStringLiteral("пётр"), read, error), qPrintable(error));
    QCOMPARE(read.lastName(), QStringLiteral("Петров"));
    QCOMPARE(read.modules().size(), 1);
    QCOMPARE(read.modules().at(0), progModuleDirectory().value(3));

    user.setMiddleName(QStringLiteral("Петрович"));
    user.setHash(QString());
    QVERIFY2(requestUpdateUser(user, error), qPrintable(error));
    Owned<UserAccount> users;
    QVERIFY2(requestUsers(users.list, error), qPrintable(error));
    // The admin from initTestCase plus the new user.
    QCOMPARE(users.list.size(), 2);

    QVERIFY2(requestDeleteUser(user, error), qPrintable(error));
    qDeleteAll(users.list);
    users.list.clear();
    QVERIFY(requestUsers(users.list, error));
    // Only the admin remains.
    QCOMPARE(users.list.size(), 1);
}

void TestRestServer::refusalsShowTheServersText()
{
    QString error;
    LoadSession unknown;
    Owned<Measure> measures;
    // An id that no session has; the error must be the server's refusal, not the client's own
    // fixed text for a reply it could not read.
    QVERIFY(!requestLoadSession(987654321012LL, unknown, measures.list, error));
    QVERIFY(!error.isEmpty());
    QVERIFY2(error != QStringLiteral("Ошибка чтения данных о сеансе загрузки из xml"), qPrintable(error));

    error.clear();
    // An id of -1 is refused with this exact text.
    QVERIFY(!requestDeleteLoadSession(-1, error));
    QCOMPARE(error, QStringLiteral("Не указан идентификатор сеанса."));

    error.clear();
    UserAccount nobody(false);
    // A login holding a slash and a question mark must still end in a failure with text, not in an
    // empty error.
    QVERIFY(!requestUser(QStringLiteral("нет/такого?"), nobody, error));
    QVERIFY(!error.isEmpty());
}

QTEST_GUILESS_MAIN(TestRestServer)
#include "tst_restserver.moc"
