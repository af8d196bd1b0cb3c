// Module dispatch driven through the test plug-in, loaded as the server
// loads it: real requests, answers read from a loopback socket, a real
// session and a real database.

#include "lib/module/httpdbrequestinterface.h"
#include "lib/restdb/abstracthandler.h"
#include "lib/restdb/databasemanager.h"
#include "lib/restdb/restdatastruct.h"
#include "lib/serverdata/progmodule.h"
#include "lib/serverdata/securityprofile.h"
#include "lib/serverdata/serverdata.h"
#include "lib/serverdata/useraccount.h"
#include "lib/serverdata/usersession.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QPluginLoader>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <functional>
#include <memory>

#include "common/testsupport.h"
#include "server/tst_sessionsupport.h"

using Axl::Module::HttpDbRequestInterface;
using Axl::Server::SecurityProfile;
using Axl::Server::ServerData;
using Axl::Server::UserAccount;
using Session = Axl::Server::UserSession<SecurityProfile>;
using SessionTest::Answer;
using SessionTest::ResponseCapture;

namespace {

// Every path passed to call() is appended to this prefix. initTestCase checks that it is the test
// plug-in's one base path, and every route URL in the "/route" answer must start with it followed
// by '/'.
const QByteArray kBase = "/api/tst";
// The same boundary goes into multipartBody() and into the Content-Type header that the multipart
// rows send. If the two differ, the body cannot be split into its parts.
const QByteArray kBoundary = "----AxlModuleBoundary";
// Compared word for word with status.error_message when the down module cannot reach its database.
const QString kDbError = QStringLiteral("Ошибка подключения к базе данных.");
// Compared word for word with status.error_message when the session's user lacks the module that
// "/admin" declares.
const QString kForbidden = QStringLiteral("Недостаточно прав для выполнения операции.");

// A logged-in session whose user has the given program modules.
Session loggedIn(const QList<int> &modules)
{
    // Builds the session, gives it a profile holding a user with the listed module ids, and
    // returns it by value. The class default uses {1, 2}, and checksRouteRights builds one per
    // data row.
    Session session(true);
    // The user and profile are allocated here and handed to setUser and setProfile. No code in
    // this test deletes them.
    auto *user = new UserAccount(true);
    user->setLogin(QStringLiteral("tester"));
    for (int id : modules) {
        // Each id becomes a ProgModule named "m" followed by the id, so {1, 4} gives m1 and m4. In
        // checksRouteRights only the presence of id 4 decides access to "/admin".
        Axl::Server::ProgModule module(id, QStringLiteral("m%1").arg(id));
        user->addModule(&module);
    }
    auto *profile = new SecurityProfile;
    profile->setUser(user);
    session.setProfile(profile);
    return session;
}

// Builds a form-data body with a single part named arguments.json whose content is {"a":1}. The
// final boundary ends in "--". A multipart executer must echo that content under
// data.files."arguments.json".
QByteArray multipartBody()
{
    return "--" + kBoundary
        + "\r\nContent-Disposition: form-data; name=\"arguments.json\"; filename=\"arguments.json\""
          "\r\nContent-Type: text/xml; charset=UTF-8\r\n\r\n{\"a\":1}\r\n--"
        + kBoundary + "--\r\n";
}

} // namespace

// Drives two instances of the test plug-in. m_liveModule is bound to a working scratch database.
// m_downModule is bound to a manager whose port has no listener. Every request goes through call()
// and runs on m_connectionThread.
class tst_ModuleDispatch : public QObject
{
    Q_OBJECT

private slots:
    // Order matters: the thread starts first, the down manager is made before the live fixture,
    // and then both plug-in copies are loaded and initialised.
    void initTestCase();
    void cleanupTestCase();

    void callsExecuterByMethodAndKind_data();
    void callsExecuterByMethodAndKind();
    void answersRouteListForEveryMethod_data();
    void answersRouteListForEveryMethod();
    void answersStructSchemaInBothFormats_data();
    void answersStructSchemaInBothFormats();
    void refusesUnknownRoutesAndMethods_data();
    void refusesUnknownRoutesAndMethods();
    void refusesBadBodyBeforeTakingConnection_data();
    void refusesBadBodyBeforeTakingConnection();
    void reportsDatabaseDown_data();
    void reportsDatabaseDown();
    void checksRouteRights_data();
    void checksRouteRights();
    void writesExecuterFailureInEnvelope();
    void answersTextsOfUnimplementedExecuters_data();
    void answersTextsOfUnimplementedExecuters();
    void rollsBackTransactionLeftOpen();
    void failsRequestWhenCommitFails();
    void rollsBackWhenExecuterThrows();
    void countsSlotsOfEachDeliverable();
    void lastHandlerOfARouteWins();

private:
    // Runs `work` on the test's connection thread and waits for it.
    void onConnectionThread(const std::function<void()> &work);
    // Sends method and kBase + path to the module's service on the connection thread and returns
    // what was written. When session is null, m_session (modules 1 and 2) is used.
    Answer call(HttpDbRequestInterface *module, const QByteArray &method, const QByteArray &path,
                const QByteArray &body = QByteArray(), const QList<QByteArray> &headers = {},
                Session *session = nullptr);

    // Requests run on a thread of their own, as on a connection handler's
    // thread; it ends before the managers go, so every deliverable's
    // connection record of it is given back to a living manager.
    QThread m_connectionThread;
    // Lives on m_connectionThread, so a queued invokeMethod on it runs its work on that thread.
    QObject m_connectionContext;
    // Scratch database behind the live fixture. It is reset last in cleanupTestCase, after
    // everything that connects to it.
    std::unique_ptr<Axl::Test::ScratchDatabase> m_db;
    QTemporaryDir m_dir;
    // Holds the live manager, which is configured with keepDbConnection so its connection outlasts
    // each request.
    std::unique_ptr<SessionTest::DbFixture> m_live;
    // Declared before m_downManager, which is given a raw pointer to these settings. The settings
    // are therefore destroyed after the manager.
    std::unique_ptr<QSettings> m_downSettings;
    std::unique_ptr<Axl::RestDb::DataBaseManager> m_downManager;
    // Shared by both modules through init. reportsDatabaseDown reads its connection-error counter
    // before and after a request.
    ServerData m_serverData;
    // Two loaders because the down module is a copy of the library under another file name. Each
    // loader is unloaded in cleanupTestCase only if its instance was obtained.
    QPluginLoader m_liveLoader;
    QPluginLoader m_downLoader;
    HttpDbRequestInterface *m_liveModule = nullptr;
    HttpDbRequestInterface *m_downModule = nullptr;
    // Default session for call(). Its user has modules 1 and 2 but not module 4, which "/admin"
    // requires.
    Session m_session = loggedIn({1, 2});
};

void tst_ModuleDispatch::onConnectionThread(const std::function<void()> &work)
{
    // BlockingQueuedConnection makes the caller wait until work has returned on the connection
    // thread. Calling this from that thread itself would deadlock.
    QMetaObject::invokeMethod(&m_connectionContext, work, Qt::BlockingQueuedConnection);
}

Answer tst_ModuleDispatch::call(HttpDbRequestInterface *module, const QByteArray &method,
                                const QByteArray &path, const QByteArray &body,
                                const QList<QByteArray> &headers, Session *session)
{
    Answer answer;
    // The lambda captures answer by reference. This works because onConnectionThread does not
    // return until the lambda has finished.
    onConnectionThread([&] {
        auto request = SessionTest::makeRequest(method, kBase + path, headers, body);
        ResponseCapture capture;
        // The request object, the capture and the service call all live on the connection thread,
        // as they would on a connection handler's thread.
        module->service(*request, capture.response(), session ? *session : m_session);
        // Turns what service wrote into status, reason, headers and body for the checks.
        answer = capture.finish();
    });
    return answer;
}

void tst_ModuleDispatch::initTestCase()
{
    AXL_REQUIRE_DATABASE();
    // The context is moved before the thread starts, so the first queued call already lands on
    // m_connectionThread.
    m_connectionContext.moveToThread(&m_connectionThread);
    m_connectionThread.start();
    m_db = std::make_unique<Axl::Test::ScratchDatabase>(QStringLiteral("moduledispatch"));
    QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));

    QString error;
    // The other manager points at a port where no database listens. It is
    // made first: a manager's init takes over the calling thread's record
    // of this program's copy, and the live one must keep its slot.
    const QString downIni = m_dir.filePath(QStringLiteral("down.ini"));
    // Nothing listens on the port from freeTcpPort(), so every connection attempt through this
    // file fails.
    Axl::Test::writeFile(downIni, "[database]\nLOGIN=postgres\nPASSWORD=x\nHOSTNAME=127.0.0.1\nPORT="
                                      + QByteArray::number(Axl::Test::freeTcpPort())
                                      + "\nDATABASE=nowhere\nconnectionTimeout=2\n");
    m_downSettings = std::make_unique<QSettings>(downIni, QSettings::IniFormat);
    m_downManager = std::make_unique<Axl::RestDb::DataBaseManager>(m_downSettings.get());
    // init is expected to fail here. The failure is ignored beyond that check, and the manager is
    // kept for the down module.
    QVERIFY(!m_downManager->init(QStringLiteral("axl"), QStringLiteral("1.0.0.18"), error));

    // The live manager keeps its connections between requests, so a
    // transaction left open would be seen by the next request.
    const QString liveIni = SessionTest::writeIni(m_dir, *m_db, QByteArray());
    QSettings edit(liveIni, QSettings::IniFormat);
    // Sets keepDbConnection in every group whose name matches "database" without regard to case,
    // so "Database" or "DATABASE" gets it too.
    for (const QString &group : edit.childGroups()) {
        if (group.compare(QLatin1String("database"), Qt::CaseInsensitive) == 0)
            edit.setValue(group + QStringLiteral("/keepDbConnection"), QStringLiteral("true"));
    }
    // Writes the change to disk before DbFixture reads the same file.
    edit.sync();
    m_live = std::make_unique<SessionTest::DbFixture>(liveIni);
    QVERIFY2(m_live->ok, qPrintable(m_live->error));

    // The server loads modules by file; a copy under another name is a
    // second module with library state of its own.
    m_liveLoader.setFileName(QStringLiteral(AXL_TESTMODULE_PATH));
    // Loading the same file twice through two QPluginLoaders would yield one shared instance. The
    // copy yields a separate one, which the check below confirms.
    const QString copy = m_dir.filePath(QStringLiteral("testmodule_copy.so"));
    QVERIFY(QFile::copy(QStringLiteral(AXL_TESTMODULE_PATH), copy));
    m_downLoader.setFileName(copy);
    m_liveModule = qobject_cast<HttpDbRequestInterface *>(m_liveLoader.instance());
    QVERIFY2(m_liveModule, qPrintable(m_liveLoader.errorString()));
    m_downModule = qobject_cast<HttpDbRequestInterface *>(m_downLoader.instance());
    QVERIFY2(m_downModule, qPrintable(m_downLoader.errorString()));
    QVERIFY(m_liveModule != m_downModule);

    // Both modules get the same ServerData but different managers. As a result, live and down
    // behaviour differ only through the database.
    QVERIFY2(m_liveModule->init(&m_serverData, &m_live->manager, error), qPrintable(error));
    QVERIFY2(m_downModule->init(&m_serverData, m_downManager.get(), error), qPrintable(error));
    // The plug-in answers a single base path, which is why kBase can prefix every request.
    QCOMPARE(m_liveModule->basePaths(), QStringList{QString::fromLatin1(kBase)});
    QCOMPARE(m_liveModule->version(), QStringLiteral("1.0.0.18"));
}

void tst_ModuleDispatch::cleanupTestCase()
{
    // The thread is stopped first, so no queued work can run into a plug-in that is being
    // unloaded.
    m_connectionThread.quit();
    m_connectionThread.wait();
    if (m_liveModule)
        m_liveLoader.unload();
    if (m_downModule)
        m_downLoader.unload();
    // Fixture and managers go before the scratch database they connect to.
    m_live.reset();
    m_downManager.reset();
    m_db.reset();
}

// Four methods times three route kinds makes twelve rows. For "/multipart", only POST and PUT send
// a multipart body and expect executeMultipart. GET and DELETE to "/multipart" send no multipart
// body and expect executeBinary instead.
void tst_ModuleDispatch::callsExecuterByMethodAndKind_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("multipart");
    QTest::addColumn<QString>("expectedCall");

    const QList<QByteArray> methods = {"GET", "POST", "PUT", "DELETE"};
    for (const QByteArray &method : methods) {
        QTest::addRow("%s json", method.constData()) << method << QByteArray("/json") << false
                                                     << QStringLiteral("executeJson");
        QTest::addRow("%s binary", method.constData()) << method << QByteArray("/binary") << false
                                                       << QStringLiteral("executeBinary");
        // For example, the row "DELETE multipart" gets upload false, so it expects executeBinary
        // and later sends jsonBody, because its method is not GET.
        const bool upload = method == "POST" || method == "PUT";
        QTest::addRow("%s multipart", method.constData())
            << method << QByteArray("/multipart") << upload
            << (upload ? QStringLiteral("executeMultipart") : QStringLiteral("executeBinary"));
    }
}

void tst_ModuleDispatch::callsExecuterByMethodAndKind()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(bool, multipart);
    QFETCH(QString, expectedCall);

    const QByteArray jsonBody = "{\"arguments\":{\"x\":1}}";
    // GET sends no body. Multipart rows send the form body with its boundary header. All other
    // rows send jsonBody.
    QByteArray body;
    QList<QByteArray> headers;
    if (multipart) {
        body = multipartBody();
        headers << "Content-Type: multipart/form-data; boundary=" + kBoundary;
    } else if (method != "GET") {
        body = jsonBody;
    }
    const Answer answer = call(m_liveModule, method, path, body, headers);
    QCOMPARE(answer.status, 200);

    // For example, "PUT binary" must answer "executeBinary PUT {"arguments":{"x":1}}" as plain
    // text, and "GET multipart" must answer "executeBinary GET " with nothing after the space.
    if (expectedCall == QLatin1String("executeBinary")) {
        // A binary executer writes the whole answer; GET passes an empty body.
        const QByteArray expectedBody = method == "GET" ? QByteArray() : jsonBody;
        QCOMPARE(answer.body, "executeBinary " + method + ' ' + expectedBody);
        QCOMPARE(answer.header("content-type"), QByteArray("text/plain; charset=UTF-8"));
        return;
    }
    // Every executer other than binary answers inside the JSON envelope of data and status.
    QCOMPARE(answer.header("content-type"), QByteArray("application/json; charset=UTF-8"));
    const QJsonObject reply = answer.json();
    const QJsonObject data = reply.value("data").toObject();
    QCOMPARE(data.value("call").toString(), expectedCall);
    QCOMPARE(data.value("method").toString(), QString::fromLatin1(method));
    QCOMPARE(reply.value("status").toObject().value("error_code").toInt(-1), 0);
    // The multipart executer must expose each part's content by part name.
    if (multipart) {
        QCOMPARE(data.value("files").toObject().value("arguments.json").toString(),
                 QStringLiteral("{\"a\":1}"));
    } else {
        // A single data object counts as one row. Its body echo is the whole parsed request object
        // for non-GET methods and an empty object for GET.
        QCOMPARE(reply.value("status").toObject().value("total_rows").toInt(), 1);
        const QJsonObject expected =
            method == "GET" ? QJsonObject() : QJsonDocument::fromJson(jsonBody).object();
        QCOMPARE(data.value("body").toObject(), expected);
    }
}

void tst_ModuleDispatch::answersRouteListForEveryMethod_data()
{
    QTest::addColumn<QByteArray>("method");
    // PATCH is included. "/route" answers even under a method that other routes answer with 405.
    for (const char *method : {"GET", "POST", "PUT", "DELETE", "PATCH"})
        QTest::newRow(method) << QByteArray(method);
}

void tst_ModuleDispatch::answersRouteListForEveryMethod()
{
    QFETCH(QByteArray, method);
    // No body even where a route would need one: "/route" reads none.
    const Answer answer = call(m_liveModule, method, "/route");
    QCOMPARE(answer.status, 200);
    const QJsonObject reply = answer.json();
    const QJsonArray routes = reply.value("data").toArray();
    // total_rows must equal the array's length, which in turn must equal the module's own
    // routes().
    QCOMPARE(reply.value("status").toObject().value("total_rows").toInt(), routes.size());
    QCOMPARE(routes.size(), m_liveModule->routes().size());

    QStringList keys;
    QJsonObject noop, schema;
    for (const QJsonValue &value : routes) {
        const QJsonObject route = value.toObject();
        QVERIFY(route.value("url").toString().startsWith(QString::fromLatin1(kBase) + '/'));
        // The key is the path after kBase plus the method, for example "/noop GET". The next check
        // requires the list to come in ascending order of these keys.
        keys << route.value("url").toString().mid(kBase.size()) + ' ' + route.value("method").toString();
        if (route.value("url").toString() == QLatin1String("/api/tst/noop"))
            noop = route;
        if (route.value("url").toString() == QLatin1String("/api/tst/tstitem/struct"))
            schema = route;
    }
    QStringList sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    QCOMPARE(keys, sorted);
    // The "/noop" route is listed as GET with struct "void". The schema route of tstitem is listed
    // as GET with struct "tstitem".
    QCOMPARE(noop.value("method").toString(), QStringLiteral("GET"));
    QCOMPARE(noop.value("name").toString(), QStringLiteral("Ничего"));
    QCOMPARE(noop.value("struct").toString(), QStringLiteral("void"));
    QCOMPARE(schema.value("method").toString(), QStringLiteral("GET"));
    QCOMPARE(schema.value("struct").toString(), QStringLiteral("tstitem"));
}

void tst_ModuleDispatch::answersStructSchemaInBothFormats_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("hasNote");
    // Without a query, the schema comes as type "array" without the note property. With
    // format=detail it comes as "object" with note. In both formats only id is required.
    QTest::newRow("list by default") << QByteArray() << QStringLiteral("array") << false;
    QTest::newRow("detail") << QByteArray("?format=detail") << QStringLiteral("object") << true;
}

void tst_ModuleDispatch::answersStructSchemaInBothFormats()
{
    QFETCH(QByteArray, query);
    QFETCH(QString, type);
    QFETCH(bool, hasNote);
    // The down module shows the schema needs no database.
    const Answer answer = call(m_downModule, "GET", "/tstitem/struct" + query);
    QCOMPARE(answer.status, 200);
    const QJsonObject reply = answer.json();
    QCOMPARE(reply.value("status").toObject().value("error_code").toInt(-1), 0);
    const QJsonObject schema = reply.value("data").toObject();
    QCOMPARE(schema.value("type").toString(), type);
    QCOMPARE(schema.value("description").toString(), QStringLiteral("Тестовая запись"));
    const QJsonObject properties = schema.value("properties").toObject();
    QVERIFY(properties.contains("id"));
    QVERIFY(properties.contains("name"));
    QCOMPARE(properties.contains("note"), hasNote);
    QCOMPARE(schema.value("required").toArray(), QJsonArray{QStringLiteral("id")});
}

void tst_ModuleDispatch::refusesUnknownRoutesAndMethods_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reason");
    // Five rows expect 400 and one expects 405. Method names must match in capitals, so "get" is
    // refused. A route that exists only under another method is a 400, while PATCH on "/json" is
    // the 405 case.
    QTest::newRow("unknown path") << QByteArray("GET") << QByteArray("/nothing") << 400
                                  << QByteArray("Bad Request");
    QTest::newRow("method in small letters") << QByteArray("get") << QByteArray("/noop") << 400
                                             << QByteArray("Bad Request");
    QTest::newRow("route not registered for the method")
        << QByteArray("POST") << QByteArray("/noop") << 400 << QByteArray("Bad Request");
    QTest::newRow("route without executer") << QByteArray("GET") << QByteArray("/item") << 400
                                            << QByteArray("Bad Request");
    QTest::newRow("struct of another name") << QByteArray("GET") << QByteArray("/nothing/struct")
                                            << 400 << QByteArray("Bad Request");
    QTest::newRow("registered under a fifth method")
        << QByteArray("PATCH") << QByteArray("/json") << 405 << QByteArray("Method Not Allowed");
}

void tst_ModuleDispatch::refusesUnknownRoutesAndMethods()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(int, status);
    QFETCH(QByteArray, reason);
    // Every row sends the same valid JSON body, so no refusal can come from a missing or broken
    // body.
    const Answer answer = call(m_liveModule, method, path, "{\"arguments\":{\"x\":1}}");
    QCOMPARE(answer.status, status);
    QCOMPARE(answer.reason, reason);
}

void tst_ModuleDispatch::refusesBadBodyBeforeTakingConnection_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");
    // The message is compared as a prefix, because the broken-JSON row's text continues with the
    // parser's own error.
    QTest::newRow("POST without body") << QByteArray("POST") << QByteArray()
                                       << QStringLiteral("Body отсутствует в запросе");
    QTest::newRow("PUT with an array") << QByteArray("PUT") << QByteArray("[1,2]")
                                       << QStringLiteral("Недопустимые аргументы для метода.");
    QTest::newRow("DELETE with broken JSON")
        << QByteArray("DELETE") << QByteArray("{\"arguments\":")
        << QStringLiteral("При загрузке body запроса обнаружена ошибка: ");
}

void tst_ModuleDispatch::refusesBadBodyBeforeTakingConnection()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    // On the module whose database is down: a connection attempt would
    // have answered the connection error instead.
    const Answer answer = call(m_downModule, method, "/json", body);
    QCOMPARE(answer.status, 200);
    const QJsonObject reply = answer.json();
    const QJsonObject status = reply.value("status").toObject();
    QCOMPARE(status.value("error_code").toInt(), 1);
    QVERIFY2(status.value("error_message").toString().startsWith(message),
             qPrintable(status.value("error_message").toString()));
    QCOMPARE(reply.value("data").toObject(), QJsonObject());
    // An elapsed time of 0 and no open connections together show the body was refused before any
    // connection was taken.
    QCOMPARE(reply.value("debug").toObject().value("elapsed_time").toInt(-1), 0);
    QCOMPARE(m_downManager->connectDbCount(), 0);
}

void tst_ModuleDispatch::reportsDatabaseDown_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("hasDetail");
    // JSON and multipart failures carry a non-empty error_message_detail. The binary route answers
    // without one.
    QTest::newRow("json") << QByteArray("GET") << QByteArray("/json") << true;
    QTest::newRow("multipart upload") << QByteArray("POST") << QByteArray("/multipart") << true;
    QTest::newRow("binary") << QByteArray("GET") << QByteArray("/binary") << false;
}

void tst_ModuleDispatch::reportsDatabaseDown()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(bool, hasDetail);
    QList<QByteArray> headers;
    QByteArray body;
    // Only the POST row targets "/multipart" and needs the form body. The GET rows send nothing.
    if (method == "POST") {
        body = multipartBody();
        headers << "Content-Type: multipart/form-data; boundary=" + kBoundary;
    }
    // Read before the call, so the check holds whatever earlier rows added. Each failed request
    // must add exactly one.
    const qint64 connectErrorsBefore = m_serverData.statistics().errorDbConnectCount;
    const Answer answer = call(m_downModule, method, path, body, headers);
    QCOMPARE(answer.status, 200);
    QCOMPARE(m_serverData.statistics().errorDbConnectCount, connectErrorsBefore + 1);
    const QJsonObject reply = answer.json();
    const QJsonObject status = reply.value("status").toObject();
    QCOMPARE(status.value("error_code").toInt(), 1);
    QCOMPARE(status.value("error_message").toString(), kDbError);
    QCOMPARE(!status.value("error_message_detail").toString().isEmpty(), hasDetail);
    QCOMPARE(reply.value("data").toObject(), QJsonObject());
    QCOMPARE(m_downManager->connectDbCount(), 0);
}

void tst_ModuleDispatch::checksRouteRights_data()
{
    QTest::addColumn<QList<int>>("modules");
    QTest::addColumn<bool>("withProfile");
    QTest::addColumn<bool>("allowed");
    // Access to "/admin" depends only on module 4. A session with no profile at all is refused as
    // well.
    QTest::newRow("user with module 4") << QList<int>{1, 4} << true << true;
    QTest::newRow("user without module 4") << QList<int>{1, 2, 3, 5} << true << false;
    QTest::newRow("session without profile") << QList<int>{} << false << false;
}

void tst_ModuleDispatch::checksRouteRights()
{
    QFETCH(QList<int>, modules);
    QFETCH(bool, withProfile);
    QFETCH(bool, allowed);
    // In the no-profile row the session gets no setProfile call.
    Session session = withProfile ? loggedIn(modules) : Session(true);

    const Answer answer = call(m_liveModule, "GET", "/admin", QByteArray(), {}, &session);
    const QJsonObject reply = answer.json();
    const QJsonObject status = reply.value("status").toObject();
    if (allowed) {
        QCOMPARE(answer.status, 200);
        QCOMPARE(status.value("error_code").toInt(-1), 0);
        QCOMPARE(reply.value("data").toObject().value("noop").toBool(), true);
        return;
    }
    QCOMPARE(answer.status, 403);
    QCOMPARE(answer.reason, QByteArray("Forbidden"));
    QCOMPARE(status.value("error_code").toInt(), 1);
    QCOMPARE(status.value("error_message").toString(), kForbidden);
    QCOMPARE(reply.value("data").toObject(), QJsonObject());

    // The server records every answer by its status; a refusal lands in
    // the 403 counter.
    ServerData statistics;
    statistics.addRequest(answer.status, QStringLiteral("/api/tst/admin"), 0, false);
    QCOMPARE(statistics.statistics().error403Count, qint64(1));

    // A route without a declared module stays open to the same user.
    QCOMPARE(call(m_liveModule, "GET", "/noop", QByteArray(), {}, &session).status, 200);
}

void tst_ModuleDispatch::writesExecuterFailureInEnvelope()
{
    // "/fail" sets its own error code (17) and texts. The HTTP status stays 200, with the failure
    // carried inside the envelope.
    const Answer answer = call(m_liveModule, "GET", "/fail");
    QCOMPARE(answer.status, 200);
    const QJsonObject status = answer.json().value("status").toObject();
    QCOMPARE(status.value("error_code").toInt(), 17);
    QCOMPARE(status.value("error_message").toString(), QStringLiteral("Операция не выполнена"));
    QCOMPARE(status.value("error_message_detail").toString(), QStringLiteral("подробности"));
}

void tst_ModuleDispatch::answersTextsOfUnimplementedExecuters_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("message");
    // The method selects which executer kind "/unimplemented" runs: GET reaches json, DELETE
    // reaches binary and POST reaches multipart. Each kind answers its own default text.
    QTest::newRow("json") << QByteArray("GET")
                          << QStringLiteral("Не реализовано (RequestExecuter типа json)!");
    QTest::newRow("binary") << QByteArray("DELETE")
                            << QStringLiteral("Не реализовано (RequestExecuter типа binary)!");
    QTest::newRow("multipart") << QByteArray("POST")
                               << QStringLiteral("Не реализовано (RequestExecuter типа Multipart)!");
}

void tst_ModuleDispatch::answersTextsOfUnimplementedExecuters()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, message);
    QList<QByteArray> headers;
    // A JSON body is sent for every method except POST, which gets the form body and its boundary
    // header.
    QByteArray body = "{\"arguments\":{\"x\":1}}";
    if (method == "POST") {
        body = multipartBody();
        headers << "Content-Type: multipart/form-data; boundary=" + kBoundary;
    }
    const Answer answer = call(m_liveModule, method, "/unimplemented", body, headers);
    QCOMPARE(answer.status, 200);
    const QJsonObject status = answer.json().value("status").toObject();
    QCOMPARE(status.value("error_code").toInt(), 1);
    QCOMPARE(status.value("error_message").toString(), message);
}

void tst_ModuleDispatch::rollsBackTransactionLeftOpen()
{
    // "/txleft" writes the mark and returns without ending its transaction. With keepDbConnection,
    // a missing rollback would leave the mark visible to the next request on this thread.
    const Answer left =
        call(m_liveModule, "POST", "/txleft", "{\"arguments\":{\"mark\":\"left-open\"}}");
    QCOMPARE(left.json().value("status").toObject().value("error_code").toInt(-1), 0);

    // Same thread, same kept connection: the mark died with the transaction.
    const Answer next = call(m_liveModule, "GET", "/txmark");
    QCOMPARE(next.json().value("status").toObject().value("error_code").toInt(-1), 0);
    // An empty mark means the left-open transaction was rolled back before the connection was
    // reused.
    QCOMPARE(next.json().value("data").toObject().value("mark").toString(), QString());
}

void tst_ModuleDispatch::failsRequestWhenCommitFails()
{
    // The executer overlooks the failed commit and answers true.
    const Answer answer = call(m_liveModule, "POST", "/commitfail", "{\"arguments\":{\"x\":1}}");
    QCOMPARE(answer.status, 200);
    const QJsonObject status = answer.json().value("status").toObject();
    QCOMPARE(status.value("error_code").toInt(), 1);
    // The error text must name the tst_deferred object whose check refused the commit. The request
    // fails even though the executer reported success.
    QVERIFY2(status.value("error_message").toString().contains(QLatin1String("tst_deferred")),
             qPrintable(status.value("error_message").toString()));

    // The next request on the same kept connection must succeed, which shows the failed commit
    // left no transaction behind.
    const Answer next = call(m_liveModule, "GET", "/txmark");
    QCOMPARE(next.json().value("status").toObject().value("error_code").toInt(-1), 0);
}

void tst_ModuleDispatch::rollsBackWhenExecuterThrows()
{
    bool thrown = false;
    // Calls service directly rather than through call(), so the exception is caught on the
    // connection thread and does not have to pass back through invokeMethod.
    onConnectionThread([&] {
        auto request = SessionTest::makeRequest("GET", kBase + "/throw");
        ResponseCapture capture;
        try {
            m_liveModule->service(*request, capture.response(), m_session);
        } catch (...) {
            thrown = true;
        }
    });
    QVERIFY(thrown);

    // The next request on the kept connection must find no mark, so the throwing request's
    // transaction was rolled back.
    const Answer next = call(m_liveModule, "GET", "/txmark");
    QCOMPARE(next.json().value("status").toObject().value("error_code").toInt(-1), 0);
    QCOMPARE(next.json().value("data").toObject().value("mark").toString(), QString());
}

void tst_ModuleDispatch::countsSlotsOfEachDeliverable()
{
    // The main thread holds the test program's connection (taken by the
    // manager's init). The connection thread takes one through the test
    // program's copy of the manager code, as the server's built-in routes
    // do, and one through the plug-in's copy: each deliverable keeps its
    // own record of the thread, and all count against the one limit.
    bool taken = false;
    QString error;
    // Takes a connection on the connection thread through the manager code built into this test
    // program.
    onConnectionThread([&] { taken = m_live->manager.getConnection(error); });
    QVERIFY2(taken, qPrintable(error));
    const Answer answer = call(m_liveModule, "GET", "/dbslots");
    const QJsonObject data = answer.json().value("data").toObject();
    // The plug-in side and the test side must report the same total of three slots: the main
    // thread's, and the connection thread's once through each copy of the manager code.
    QCOMPARE(data.value("connect_db_count").toInt(), 3);
    QCOMPARE(m_live->manager.connectDbCount(), 3);
}

void tst_ModuleDispatch::lastHandlerOfARouteWins()
{
    struct Module : HttpDbRequestInterface
    {
        // A minimal module with base "/api/x". Its init always succeeds, and nothing here touches
        // a database.
        Module() : HttpDbRequestInterface(QStringLiteral("/api/x")) {}
        QStringList basePaths() const override { return {m_basePath}; }
        bool init(ServerData *, Axl::RestDb::DataBaseManager *, QString &) override { return true; }
    };
    Module module;
    // Both handlers are created with new and passed to addHandler. Nothing here deletes them.
    auto *first = new Axl::RestDb::AbstractHandler;
    auto *second = new Axl::RestDb::AbstractHandler;
    const Axl::RestDb::RestDataStruct none;
    first->addRoute(QStringLiteral("/a"), QStringLiteral("первый"), QStringLiteral("GET"), none, nullptr);
    first->addRoute(QStringLiteral("/b"), QStringLiteral("b"), QStringLiteral("GET"), none, nullptr);
    // "/a" under GET is registered by both handlers. Since second is added after first,
    // findHandler must return second.
    second->addRoute(QStringLiteral("/a"), QStringLiteral("второй"), QStringLiteral("GET"), none, nullptr);
    module.addHandler(first);
    module.addHandler(second);

    const Axl::RestDb::RouteKey a(QStringLiteral("/a"), QStringLiteral("GET"));
    QCOMPARE(module.findHandler(a), second);
    // "/b" is registered only by first, so the later handler does not displace it.
    QCOMPARE(module.findHandler(Axl::RestDb::RouteKey(QStringLiteral("/b"), QStringLiteral("GET"))), first);
    // The method is part of the key: "/a" is registered only under GET, so POST finds nothing.
    QCOMPARE(module.findHandler(Axl::RestDb::RouteKey(QStringLiteral("/a"), QStringLiteral("POST"))), nullptr);
    // "/a", "/b" and the schema route of "void", each once.
    QCOMPARE(module.routes().size(), 3);
    // Both handlers are owned and deleted with the module (the sanitizer
    // reports a leak otherwise).
}

// Runs without a GUI application, since no widgets are involved.
QTEST_GUILESS_MAIN(tst_ModuleDispatch)
#include "tst_moduledispatch.moc"
