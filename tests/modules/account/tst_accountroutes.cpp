// The account module in a running axleon-server: route rights, creating,
// changing and deleting users with their rights and passwords, the end of a
// changed user's sessions, list queries and formats, the current user and
// the map settings.
#include "serverprocess.h"

#include "common/testsupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

#include <memory>

using namespace Axl::Test;

namespace {

// Tests the account routes of a server that runs as a separate process, over HTTP under /api/usr.
// Each test checks both the JSON envelope of the answer and the rows left in the scratch database,
// read through a second connection named account_check. initTestCase seeds admin, chief (right 4)
// and oper (right 1), starts one server and logs chief and oper in; their tokens and the database
// are shared by all later slots, which run in declaration order. So every slot adds users under
// logins of its own, often built from the data tag, and later slots must allow for what earlier
// ones left behind. This constant is the exact error text expected when a create hits a login that
// already exists.
const QString kPkUsersMessage = QStringLiteral("Пользователь с таким идентификатором уже существует в базе данных");
// Error text expected when a sent hash is refused, on both create and update, for each refusing
// row of the password data sets.
const QString kBadHashMessage = QStringLiteral("Недопустимое значение пароля пользователя.");
// Error text expected when an update would take right 4 away from admin.
const QString kAdminAccessMessage = QStringLiteral("Пользователю нельзя отключить управление доступом.");
// INI group handed to the server; answersMapSettingsFullAndEmpty expects startPoint back as
// [latitude, longitude], so [55.7558, 37.6173], the reverse of the order the keys are listed in
// here.
const char kMapGroup[] = "[map]\nurl=https://tiles.example.org/{z}/{x}/{y}.png\nminZoom=3\nmaxZoom=18\n"
                         "startLongitude=37.6173\nstartLatitude=55.7558\nstartZoom=10\n";

// One answer of the server: status and the parsed envelope.
struct Reply
{
    // HTTP status of the answer; the account routes report refusals such as a bad hash with 200
    // and put the reason in the envelope.
    int status = 0;
    // Whole parsed body; it stays an empty object when the body is not a JSON object, so every
    // accessor below then yields null, empty or 0.
    QJsonObject envelope;

    QJsonValue data() const { return envelope.value(QStringLiteral("data")); }
    QJsonObject statusObject() const { return envelope.value(QStringLiteral("status")).toObject(); }
    // An empty string when the member is absent, which is how a successful answer reads.
    QString error() const { return statusObject().value(QStringLiteral("error_message")).toString(); }
    QString detail() const { return statusObject().value(QStringLiteral("error_message_detail")).toString(); }
    // toInt gives 0 when total_rows is missing, so a check against 0 cannot tell a missing member
    // from an empty result.
    int totalRows() const { return statusObject().value(QStringLiteral("total_rows")).toInt(); }
    // All three must hold: HTTP 200, error_code 0 or absent, and no error text.
    bool ok() const { return status == 200 && statusObject().value(QStringLiteral("error_code")).toInt() == 0 && error().isEmpty(); }
};

// Wraps the fields under the "arguments" member, so {usr_login: chief} becomes
// {"arguments":{"usr_login":"chief"}}, the body form the create, update and delete routes read.
QByteArray argumentsBody(const QJsonObject &arguments)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("arguments"), arguments}}).toJson(QJsonDocument::Compact);
}

// Builds the prog_modules array with one entry per id in the order given, duplicates kept, so {4,
// 1, 4} gives three entries; every entry has the same placeholder name and only pmd_id varies.
QJsonArray modules(std::initializer_list<int> ids)
{
    QJsonArray array;
    for (int id : ids)
        array.append(QJsonObject{{QStringLiteral("pmd_id"), id}, {QStringLiteral("pmd_name"), QStringLiteral("x")}});
    return array;
}

// Fixed last and first names and an empty middle name, with the given login and hash. When
// progModules is left Undefined, the prog_modules member is left out entirely, which is not the
// same as an empty array; updatesNamesRightsAndPassword uses the omitted form.
QJsonObject userArguments(const QString &login, const QString &hash, const QJsonValue &progModules = QJsonValue::Undefined)
{
    QJsonObject user{{QStringLiteral("usr_login"), login},
                     {QStringLiteral("usr_last_name"), QStringLiteral("Петров")},
                     {QStringLiteral("usr_first_name"), QStringLiteral("Пётр")},
                     {QStringLiteral("usr_middle_name"), QString()},
                     {QStringLiteral("usr_hash"), hash}};
    if (!progModules.isUndefined())
        user.insert(QStringLiteral("prog_modules"), progModules);
    return user;
}

QString hashOf(const QString &login, const QString &password)
{
    // clientHash gives the hash a client sends for a login and password; the password data sets
    // treat a good value as 64 lower-case hexadecimal characters, since 63, 65, upper-case and
    // non-hex variants of it are all refused.
    return QString::fromLatin1(clientHash(login, password));
}

// True when no member named usr_hash appears anywhere in the value.
bool carriesNoHash(const QJsonValue &value)
{
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        for (const QJsonValue &item : array) {
            if (!carriesNoHash(item))
                return false;
        }
        return true;
    }
    if (!value.isObject())
        return true;
    const QJsonObject object = value.toObject();
    if (object.contains(QStringLiteral("usr_hash")))
        return false;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!carriesNoHash(it.value()))
            return false;
    }
    return true;
}

} // namespace

// Every slot talks to the one server started in initTestCase, except
// answersMapSettingsFullAndEmpty, which also starts a second one. The helpers either send requests
// or read the database directly, so each test can compare what the server answered with what was
// stored.
class TstAccountRoutes : public QObject
{
    Q_OBJECT

private:
    // Scratch database whose INI group the server gets; it lives for the whole run.
    std::unique_ptr<ScratchDatabase> m_db;
    std::unique_ptr<ServerProcess> m_server;
    // Session token of chief, whose only right is 4, the one every user-managing route asks for.
    QByteArray m_chief; // token of a user with module 4
    // Session token of oper, whose only right is 1; used where right 4 must be missing.
    QByteArray m_oper;  // token of a user without it

    // Loads only the account module file and no other module. hashIterations=1000 is the count the
    // create test expects to see in the stored salted hash, as the prefix pbkdf2-sha256$1000$.
    // extraGroups carries the map and debug groups, or nothing for the bare server.
    bool startServer(ServerProcess &server, const QString &extraGroups)
    {
        ServerOptions options;
        options.databaseGroup = m_db->iniGroup();
        options.withModule = false;
        options.moduleFiles = QStringList{QStringLiteral(AXL_ACCOUNTMODULE_FILE)};
        options.sessionsGroup = QStringLiteral("[sessions]\nexpirationTime=3600000\nhashIterations=1000\n");
        options.extraGroups = extraGroups;
        // libpq's GSSAPI probe leaves Kerberos thread data behind in handler
        // threads that may still be ending when the process exits (a leak
        // report or a Kerberos assertion at exit); the test cluster speaks
        // no GSSAPI anyway.
        options.environment.insert(QStringLiteral("PGGSSENCMODE"), QStringLiteral("disable"));
        return server.start(options);
    }

    // Prefixes the path with /api/usr. With an empty token no Auth-Token header is sent at all,
    // which is how the 501 for an unauthenticated call is produced. A port of 0 means the main
    // server.
    Reply call(const QByteArray &method, const QByteArray &path, const QByteArray &token,
               const QByteArray &body = QByteArray(), quint16 port = 0)
    {
        QList<QPair<QByteArray, QByteArray>> headers;
        if (!token.isEmpty())
            headers.append({"Auth-Token", token});
        const HttpTestResponse response =
            httpRequest(port ? port : m_server->port(), method, "/api/usr" + path, headers, body);
        Reply reply;
        reply.status = response.status;
        reply.envelope = QJsonDocument::fromJson(response.body).object();
        return reply;
    }

    // Signs in through /api/login and returns the Auth-Token header; a refused login gives an
    // empty token, which the tests use as the sign of a wrong password.
    QByteArray login(const QString &user, const QString &password, quint16 port = 0)
    {
        const HttpTestResponse response =
            httpRequest(port ? port : m_server->port(), "PUT", "/api/login", {}, loginBody(user, password));
        return response.header("Auth-Token");
    }

    // A user written directly, with the plain hash form older rows hold.
    void addUser(const QString &user, const QList<int> &rights, const QString &password = QStringLiteral("pw"))
    {
        QVERIFY2(m_db->exec(QStringLiteral("insert into axl.users (usr_login, usr_last_name, usr_first_name, usr_hash) "
                                           "values ('%1', 'Тестов', 'Тест', '%2')")
                                .arg(user, hashOf(user, password))),
                 qPrintable(m_db->error()));
        for (int id : rights)
            QVERIFY(m_db->exec(QStringLiteral("insert into axl.user_rights values ('%1', %2)").arg(user).arg(id)));
    }

    // Runs on the account_check connection opened in initTestCase. A failed query or one with no
    // row prints a warning and returns an invalid QVariant, which then reads as 0 or an empty
    // string.
    QVariant scalar(const QString &sql)
    {
        QSqlQuery query(QSqlDatabase::database(QStringLiteral("account_check")));
        if (!query.exec(sql) || !query.next()) {
            qWarning("%s: %s", qPrintable(sql), qPrintable(query.lastError().text()));
            return QVariant();
        }
        return query.value(0);
    }

    // Rights come back as a sorted, comma-joined list, so rows 4 and 1 give "1,4". coalesce turns
    // no rows into an empty string rather than null.
    QString rightsOf(const QString &user)
    {
        return scalar(QStringLiteral("select coalesce(string_agg(pmd_id::text, ',' order by pmd_id), '') "
                                     "from axl.user_rights where usr_login = '%1'").arg(user)).toString();
    }

    // A null hash shows as "<null>", so it cannot compare equal to an empty string.
    QString storedHash(const QString &user)
    {
        return scalar(QStringLiteral("select coalesce(usr_hash, '<null>') from axl.users where usr_login = '%1'")
                          .arg(user)).toString();
    }

    int userCount(const QString &user)
    {
        return scalar(QStringLiteral("select count(*) from axl.users where usr_login = '%1'").arg(user)).toInt();
    }

    // The session of `token` is refused (501) on a request soon after.
    bool sessionEnds(const QByteArray &token)
    {
        return waitUntil([&]() { return call("GET", "/currentuser", token).status == 501; }, 20000);
    }

private slots:
    // Module 9 is inserted before the server starts and deleted afterwards. That way the server's
    // dictionary knows 9 but the foreign key no longer allows it, which gives the 23503 failures
    // in the create and update data. The delete comes after both logins, once the server is surely
    // up and has read the dictionary.
    void initTestCase()
    {
        AXL_REQUIRE_DATABASE();
        m_db = std::make_unique<ScratchDatabase>(QStringLiteral("account"));
        QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
        QVERIFY(m_db->open(QStringLiteral("account_check")).isOpen());
        addUser(QStringLiteral("admin"), {1, 2, 3, 4, 5});
        addUser(QStringLiteral("chief"), {4});
        addUser(QStringLiteral("oper"), {1});
        // In the server's dictionary, gone from the database after start-up.
        QVERIFY(m_db->exec(QStringLiteral("insert into axl.prog_modules values (9, 'Временный')")));
        m_server = std::make_unique<ServerProcess>();
        // enableUserRouteFilter=Yes and enableScopeFilter=no are the flags
        // currentUserCarriesTheFilterFlags expects /currentuser to report as true and false.
        QVERIFY2(startServer(*m_server, QString::fromUtf8(kMapGroup)
                                            + QStringLiteral("[debug]\nenableUserRouteFilter=Yes\nenableScopeFilter=no\n")),
                 (m_server->output() + m_server->log()).constData());
        m_chief = login(QStringLiteral("chief"), QStringLiteral("pw"));
        m_oper = login(QStringLiteral("oper"), QStringLiteral("pw"));
        QVERIFY(!m_chief.isEmpty());
        QVERIFY(!m_oper.isEmpty());
        QVERIFY(m_db->exec(QStringLiteral("delete from axl.prog_modules where pmd_id = 9")));
    }

    // Stopping must end with exit code 0; on failure only the last 3000 characters of the log are
    // shown, to keep the message short.
    void cleanupTestCase()
    {
        if (m_server && m_server->isRunning()) {
            const int code = m_server->stop();
            QVERIFY2(code == 0, (m_server->output() + m_server->log().right(3000)).constData());
        }
    }

    // Each route is called three times: with no token, as oper and as chief. The body for the
    // writing routes names a login that does not exist and carries an empty hash, so chief's calls
    // are refused inside the envelope, with HTTP 200, and change nothing.
    void routesAskForAccessControl_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("needsModule4");

        const QByteArray missing = argumentsBody(userArguments(QStringLiteral("nobody"), QString()));
        QTest::newRow("program modules") << QByteArray("GET") << QByteArray("/progmodules") << QByteArray() << false;
        QTest::newRow("current user") << QByteArray("GET") << QByteArray("/currentuser") << QByteArray() << false;
        QTest::newRow("map") << QByteArray("GET") << QByteArray("/map") << QByteArray() << false;
        QTest::newRow("user schema") << QByteArray("GET") << QByteArray("/user/struct") << QByteArray() << false;
        QTest::newRow("users") << QByteArray("GET") << QByteArray("/users") << QByteArray() << true;
        QTest::newRow("user") << QByteArray("GET") << QByteArray("/user/oper") << QByteArray() << true;
        QTest::newRow("create") << QByteArray("POST") << QByteArray("/user") << missing << true;
        QTest::newRow("update") << QByteArray("PUT") << QByteArray("/user") << missing << true;
        QTest::newRow("delete") << QByteArray("DELETE") << QByteArray("/user") << missing << true;
    }

    void routesAskForAccessControl()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, body);
        QFETCH(bool, needsModule4);

        // No token: 501 for every route, whether or not it needs right 4.
        QCOMPARE(call(method, path, QByteArray(), body).status, 501);
        const Reply oper = call(method, path, m_oper, body);
        // oper has only right 1, so the routes that need right 4 give 403 and the others 200.
        QCOMPARE(oper.status, needsModule4 ? 403 : 200);
        const Reply chief = call(method, path, m_chief, body);
        QCOMPARE(chief.status, 200);
        // The /user/struct row passes only because its default format has no usr_hash key; the
        // detail form checked in listsRoutesInRegistrationOrderWithDescriptions does have one,
        // under properties.
        QVERIFY(carriesNoHash(chief.envelope));
    }

    // Right 4 is not needed to read the route list, so oper's token is used here.
    void listsRoutesInRegistrationOrderWithDescriptions()
    {
        const Reply reply = call("GET", "/route", m_oper);
        QVERIFY(reply.ok());
        QStringList routes;
        const QJsonArray list = reply.data().toArray();
        for (const QJsonValue &route : list) {
            const QJsonObject r = route.toObject();
            routes << r.value(QStringLiteral("method")).toString() + QLatin1Char(' ')
                          + r.value(QStringLiteral("url")).toString() + QLatin1Char(' ')
                          + r.value(QStringLiteral("struct")).toString();
        }
        // Each entry is compared as "method url struct"; together with the count of 11 below, this
        // means no other route is listed.
        for (const char *expected : {"GET /api/usr/progmodules prog_module", "GET /api/usr/currentuser user",
                                     "GET /api/usr/users user", "GET /api/usr/user/* user", "POST /api/usr/user user",
                                     "PUT /api/usr/user user", "DELETE /api/usr/user user", "GET /api/usr/map json",
                                     "GET /api/usr/user/struct user", "GET /api/usr/prog_module/struct prog_module",
                                     "GET /api/usr/json/struct json"})
            QVERIFY2(routes.contains(QLatin1String(expected)), expected);
        QCOMPARE(routes.size(), 11);

        // Schema in detail form; both the hash and the rights must appear as properties even
        // though answers never carry the hash.
        const Reply schema = call("GET", "/user/struct?format=detail", m_oper);
        const QJsonObject properties = schema.data().toObject().value(QStringLiteral("properties")).toObject();
        QVERIFY(properties.contains(QStringLiteral("usr_hash")));
        QVERIFY(properties.contains(QStringLiteral("prog_modules")));
    }

    // The login has a leading and a trailing space, and the rights are sent as {4, 1, 4}: one
    // duplicate, not in order.
    void createsUserWithSaltedPasswordThatLogsIn()
    {
        const QString hash = hashOf(QStringLiteral("  spaced "), QStringLiteral("secret"));
        const Reply created = call("POST", "/user?format=detail", m_chief,
                                   argumentsBody(userArguments(QStringLiteral("  spaced "), hash, modules({4, 1, 4}))));
        QVERIFY2(created.ok(), qPrintable(created.error()));
        const QJsonObject user = created.data().toObject();
        QCOMPARE(user.value(QStringLiteral("usr_login")).toString(), QStringLiteral("  spaced "));
        // The empty middle name that was sent comes back as null.
        QCOMPARE(user.value(QStringLiteral("usr_middle_name")), QJsonValue(QJsonValue::Null));
        // usr_name joins last and first name; the null middle name adds nothing, not even a
        // trailing space.
        QCOMPARE(user.value(QStringLiteral("usr_name")).toString(), QStringLiteral("Петров Пётр"));
        // The duplicate 4 is dropped: three entries sent, two returned.
        QCOMPARE(user.value(QStringLiteral("prog_modules")).toArray().size(), 2);
        QCOMPARE(created.totalRows(), 1);
        QVERIFY(carriesNoHash(created.envelope));

        // Stored untrimmed, duplicate module ids once, never the hash as sent.
        QCOMPARE(rightsOf(QStringLiteral("  spaced ")), QStringLiteral("1,4"));
        // Stored in salted form with the iteration count set in startServer, and never containing
        // the client hash; the login after that proves the salted value still verifies.
        const QString stored = storedHash(QStringLiteral("  spaced "));
        QVERIFY2(stored.startsWith(QLatin1String("pbkdf2-sha256$1000$")), qPrintable(stored));
        QVERIFY(!stored.contains(hash));
        QVERIFY(!login(QStringLiteral("  spaced "), QStringLiteral("secret")).isEmpty());
    }

    // Each row is a hash that create must refuse; the good hash is 64 characters, so left(63) and
    // a one-character append give the two wrong lengths.
    void refusesUnfitPasswordOnCreate_data()
    {
        QTest::addColumn<QString>("hash");
        const QString good = hashOf(QStringLiteral("x"), QStringLiteral("y"));
        QTest::newRow("63 characters") << good.left(63);
        QTest::newRow("65 characters") << good + QLatin1Char('a');
        QTest::newRow("empty") << QString();
        QTest::newRow("upper case") << good.toUpper();
        QTest::newRow("not hexadecimal") << good.left(63) + QLatin1Char('g');
        // Hash of the login alone; it matches the login "badpass" used below, so the server can
        // tell it is the hash of an empty password.
        QTest::newRow("empty password") << hashOf(QStringLiteral("badpass"), QString());
    }

    // The refusal comes with HTTP 200 and writes no row for the login.
    void refusesUnfitPasswordOnCreate()
    {
        QFETCH(QString, hash);
        const Reply reply = call("POST", "/user", m_chief,
                                 argumentsBody(userArguments(QStringLiteral("badpass"), hash, modules({1}))));
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.error(), kBadHashMessage);
        QCOMPARE(userCount(QStringLiteral("badpass")), 0);
    }

    // Data rows for creates that pass the password check but cannot be written; the expected text
    // is compared as a prefix, because database messages go on past it.
    void refusesCreateThatCannotBeStored_data()
    {
        QTest::addColumn<QString>("login");
        QTest::addColumn<QJsonValue>("progModules");
        QTest::addColumn<QString>("error");
        QTest::newRow("existing login") << QStringLiteral("oper") << QJsonValue(modules({4})) << kPkUsersMessage;
        // Three spaces count as a blank login, while "  spaced " is accepted elsewhere; only the
        // blank test ignores the spaces.
        QTest::newRow("blank login") << QStringLiteral("   ") << QJsonValue(modules({1}))
                                     << QStringLiteral("Необходимо указать имя регистрации пользователя.");
        QTest::newRow("unknown module") << QStringLiteral("newbie") << QJsonValue(modules({1, 77}))
                                        << QStringLiteral("В справочниках не найден программный модуль с идентификатором [77]");
        // An entry without pmd_id is reported with id -1.
        QTest::newRow("module without id") << QStringLiteral("newbie") << QJsonValue(QJsonArray{QJsonObject{}})
                                           << QStringLiteral("В справочниках не найден программный модуль с идентификатором [-1]");
        // No constraint name: the database text stays, with its code.
        QTest::newRow("login too long") << QString(201, QLatin1Char('l')) << QJsonValue(modules({1}))
                                        << QStringLiteral("[DBERRCODE(22001)] ");
        // Rights are written after the user row; the whole create goes back.
        QTest::newRow("module gone from the database")
            << QStringLiteral("newbie") << QJsonValue(modules({1, 9}))
            << QStringLiteral("При подключении доступного модуля пользователю обнаружена ошибка: [DBERRCODE(23503)] ");
    }

    // Beyond the error text, checks that the user count did not change, that newbie has no rights,
    // and that oper's hash, rights and last name are untouched, which covers the existing-login
    // row.
    void refusesCreateThatCannotBeStored()
    {
        QFETCH(QString, login);
        QFETCH(QJsonValue, progModules);
        QFETCH(QString, error);
        const QString operHash = storedHash(QStringLiteral("oper"));
        const int users = scalar(QStringLiteral("select count(*) from axl.users")).toInt();
        const Reply reply = call("POST", "/user", m_chief,
                                 argumentsBody(userArguments(login, hashOf(login, QStringLiteral("p")), progModules)));
        QVERIFY2(reply.error().startsWith(error), qPrintable(reply.error()));
        QCOMPARE(scalar(QStringLiteral("select count(*) from axl.users")).toInt(), users);
        QCOMPARE(scalar(QStringLiteral("select count(*) from axl.user_rights where usr_login = 'newbie'")).toInt(), 0);
        QCOMPARE(storedHash(QStringLiteral("oper")), operHash);
        QCOMPARE(rightsOf(QStringLiteral("oper")), QStringLiteral("1"));
        QCOMPARE(scalar(QStringLiteral("select usr_last_name from axl.users where usr_login = 'oper'")).toString(),
                 QStringLiteral("Тестов"));
    }

    // Only an empty create gives a detail text; an empty update, and a delete whose body has no
    // "arguments" member, give the same main error with an empty detail.
    void refusesEmptyOrMissingArguments_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("detail");
        const QString empty = QStringLiteral("Список аргументов для метода пуст.");
        QTest::newRow("create, empty") << QByteArray("POST") << QByteArray("{\"arguments\": {}}") << empty;
        QTest::newRow("update, empty") << QByteArray("PUT") << QByteArray("{\"arguments\": {}}") << QString();
        QTest::newRow("delete, other member") << QByteArray("DELETE") << QByteArray("{\"args\": {\"a\": 1}}") << QString();
    }

    void refusesEmptyOrMissingArguments()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, body);
        QFETCH(QString, detail);
        const Reply reply = call(method, "/user", m_chief, body);
        QCOMPARE(reply.error(), QStringLiteral("Неправильные аргументы запроса"));
        QCOMPARE(reply.detail(), detail);
    }

    // Three updates in a row on one user seeded with rights 1 and 2, each checked against the hash
    // stored before the first.
    void updatesNamesRightsAndPassword()
    {
        addUser(QStringLiteral("editee"), {1, 2});
        const QString before = storedHash(QStringLiteral("editee"));

        // Without prog_modules and without a hash: no rights, same password.
        QJsonObject arguments = userArguments(QStringLiteral("editee"), QString());
        // Dropping usr_hash, and leaving prog_modules out since userArguments got no modules,
        // makes this an update with neither.
        arguments.remove(QStringLiteral("usr_hash"));
        arguments.insert(QStringLiteral("usr_middle_name"), QStringLiteral("Петрович"));
        Reply reply = call("PUT", "/user?format=detail", m_chief, argumentsBody(arguments));
        QVERIFY2(reply.ok(), qPrintable(reply.error()));
        QCOMPARE(reply.data().toObject().value(QStringLiteral("usr_name")).toString(),
                 QStringLiteral("Петров Пётр Петрович"));
        QCOMPARE(reply.data().toObject().value(QStringLiteral("prog_modules")).toArray(), QJsonArray());
        // A missing prog_modules clears every right: the seeded "1,2" becomes empty.
        QCOMPARE(rightsOf(QStringLiteral("editee")), QString());
        QCOMPARE(storedHash(QStringLiteral("editee")), before);

        // An empty hash keeps the password too.
        reply = call("PUT", "/user", m_chief, argumentsBody(userArguments(QStringLiteral("editee"), QString(), modules({3}))));
        QVERIFY(reply.ok());
        QCOMPARE(storedHash(QStringLiteral("editee")), before);
        QCOMPARE(rightsOf(QStringLiteral("editee")), QStringLiteral("3"));

        // A full hash replaces it with the salted form of the new password.
        reply = call("PUT", "/user", m_chief,
                     argumentsBody(userArguments(QStringLiteral("editee"), hashOf(QStringLiteral("editee"), QStringLiteral("new")),
                                                 modules({3}))));
        QVERIFY(reply.ok());
        // Only the hash of a new password is stored, in salted form: the old password stops
        // working and the new one works.
        QVERIFY(carriesNoHash(reply.envelope));
        QVERIFY(storedHash(QStringLiteral("editee")).startsWith(QLatin1String("pbkdf2-sha256$")));
        QVERIFY(login(QStringLiteral("editee"), QStringLiteral("pw")).isEmpty());
        QVERIFY(!login(QStringLiteral("editee"), QStringLiteral("new")).isEmpty());
    }

    // Each row fails at a different step: the user row itself (a last name of 51 characters), or
    // the rights after it (module 9).
    void failedUpdateLeavesNothingWritten_data()
    {
        QTest::addColumn<QString>("lastName");
        QTest::addColumn<QJsonValue>("progModules");
        QTest::addColumn<QString>("error");
        QTest::newRow("name too long") << QString(51, QLatin1Char('n')) << QJsonValue(modules({3}))
                                       << QStringLiteral("[DBERRCODE(22001)] ");
        QTest::newRow("module gone from the database")
            << QStringLiteral("Новиков") << QJsonValue(modules({3, 9}))
            << QStringLiteral("При подключении доступного модуля пользователю обнаружена ошибка: [DBERRCODE(23503)] ");
    }

    void failedUpdateLeavesNothingWritten()
    {
        QFETCH(QString, lastName);
        QFETCH(QJsonValue, progModules);
        QFETCH(QString, error);
        // The data tag with spaces turned into underscores gives each row its own user, such as
        // halfway_name_too_long.
        const QString user = QStringLiteral("halfway_%1").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
        addUser(user, {1, 2});
        const QString before = storedHash(user);
        // A new password is sent as well, so the check on the hash below shows that it too was
        // rolled back.
        QJsonObject arguments = userArguments(user, hashOf(user, QStringLiteral("changed")), progModules);
        arguments.insert(QStringLiteral("usr_last_name"), lastName);
        const Reply reply = call("PUT", "/user", m_chief, argumentsBody(arguments));
        QVERIFY2(reply.error().startsWith(error), qPrintable(reply.error()));
        QCOMPARE(rightsOf(user), QStringLiteral("1,2"));
        QCOMPARE(storedHash(user), before);
        QCOMPARE(scalar(QStringLiteral("select usr_last_name from axl.users where usr_login = '%1'").arg(user)).toString(),
                 QStringLiteral("Тестов"));
    }

    // Module 8 is added to the database after the server started, so the server's dictionary does
    // not know it; rights are written directly to get past the API. Reading the user must then
    // fail and return no data.
    void refusesUserWhoseRightIsNotInTheDictionary()
    {
        addUser(QStringLiteral("stale"), {});
        QVERIFY(m_db->exec(QStringLiteral("insert into axl.prog_modules values (8, 'Новый')")));
        QVERIFY(m_db->exec(QStringLiteral("insert into axl.user_rights values ('stale', 1), ('stale', 8)")));
        const Reply reply = call("GET", "/user/stale?format=detail", m_chief);
        QCOMPARE(reply.error(), QStringLiteral("В справочниках не найден программный модуль с идентификатором [8]"));
        QVERIFY(reply.data().toObject().isEmpty());
    }

    // Same bad forms as on create, except that an empty hash is left out, since on update it means
    // keeping the password.
    void refusesUnfitPasswordOnUpdate_data()
    {
        QTest::addColumn<QString>("hash");
        const QString good = hashOf(QStringLiteral("x"), QStringLiteral("y"));
        QTest::newRow("63 characters") << good.left(63);
        QTest::newRow("65 characters") << good + QLatin1Char('a');
        QTest::newRow("upper case") << good.toUpper();
        QTest::newRow("not hexadecimal") << good.left(63) + QLatin1Char('z');
        // The hash of the login alone: what a client sends for an empty password.
        QTest::newRow("empty password") << hashOf(QStringLiteral("hashee_empty_password"), QString());
    }

    // Rights {2} are sent with the bad hash; the "1" still stored afterwards shows nothing was
    // applied.
    void refusesUnfitPasswordOnUpdate()
    {
        QFETCH(QString, hash);
        const QString user = QStringLiteral("hashee_%1").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
        addUser(user, {1});
        const QString before = storedHash(user);
        const Reply reply = call("PUT", "/user", m_chief, argumentsBody(userArguments(user, hash, modules({2}))));
        QCOMPARE(reply.error(), kBadHashMessage);
        QCOMPARE(storedHash(user), before);
        QCOMPARE(rightsOf(user), QStringLiteral("1"));
        QCOMPARE(scalar(QStringLiteral("select usr_last_name from axl.users where usr_login = '%1'").arg(user)).toString(),
                 QStringLiteral("Тестов"));
    }

    // Update of a login that does not exist; no user row and no stray rights row may appear for
    // it.
    void updateOfUnknownLoginWritesNothing()
    {
        const Reply reply = call("PUT", "/user", m_chief,
                                 argumentsBody(userArguments(QStringLiteral("ghost"), QString(), modules({1, 2}))));
        QCOMPARE(reply.error(), QStringLiteral("Учетная запись с логином [ghost] не найдена."));
        QCOMPARE(userCount(QStringLiteral("ghost")), 0);
        QCOMPARE(scalar(QStringLiteral("select count(*) from axl.user_rights where usr_login = 'ghost'")).toInt(), 0);
    }

    // The first update sends rights without 4 and is refused as a whole: admin's rights stay
    // "1,2,3,4,5" and its last name stays as seeded. The second keeps 4, so it goes through and
    // leaves admin with "4,5" for the later slots.
    void adminKeepsAccessControl()
    {
        const Reply reply = call("PUT", "/user", m_chief,
                                 argumentsBody(userArguments(QStringLiteral("admin"), QString(), modules({1, 2}))));
        QCOMPARE(reply.error(), kAdminAccessMessage);
        QCOMPARE(rightsOf(QStringLiteral("admin")), QStringLiteral("1,2,3,4,5"));
        QCOMPARE(scalar(QStringLiteral("select usr_last_name from axl.users where usr_login = 'admin'")).toString(),
                 QStringLiteral("Тестов"));

        // With module 4 kept, admin's names and other rights may change.
        const Reply kept = call("PUT", "/user", m_chief,
                                argumentsBody(userArguments(QStringLiteral("admin"), QString(), modules({4, 5}))));
        QVERIFY2(kept.ok(), qPrintable(kept.error()));
        QCOMPARE(rightsOf(QStringLiteral("admin")), QStringLiteral("4,5"));
    }

    // Each row is a delete that must be refused; "own account" works because the caller is chief.
    void refusesDeletes_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        QTest::newRow("own account") << argumentsBody({{QStringLiteral("usr_login"), QStringLiteral("chief")}})
                                     << QStringLiteral("Запрещено удаление собственной учетной записи.");
        QTest::newRow("admin") << argumentsBody({{QStringLiteral("usr_login"), QStringLiteral("admin")}})
                               << QStringLiteral("Запрещено удаление учетной записи администратора [admin].");
        QTest::newRow("unknown") << argumentsBody({{QStringLiteral("usr_login"), QStringLiteral("ghost")}})
                                 << QStringLiteral("Учетная запись с логином [ghost] не найдена.");
        // usr_login given as the number 5 is treated like a missing login.
        QTest::newRow("login not a text") << argumentsBody({{QStringLiteral("usr_login"), 5}})
                                          << QStringLiteral("Для удаления пользователя необходимо указать его логин [usr_login].");
    }

    // Refused deletes still answer HTTP 200, and the user count stays the same.
    void refusesDeletes()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        const int users = scalar(QStringLiteral("select count(*) from axl.users")).toInt();
        const Reply reply = call("DELETE", "/user", m_chief, body);
        QCOMPARE(reply.status, 200);
        QVERIFY2(reply.error().startsWith(error), qPrintable(reply.error()));
        QCOMPARE(scalar(QStringLiteral("select count(*) from axl.users")).toInt(), users);
        QCOMPARE(scalar(QStringLiteral("select count(*) from axl.user_rights where usr_login = 'newbie'")).toInt(), 0);
    }

    // The session is opened and checked before the delete, so sessionEnds can only pass because
    // the delete ended it.
    void deletesUserWithRightsAndEndsItsSession()
    {
        addUser(QStringLiteral("leaver"), {1, 4});
        const QByteArray token = login(QStringLiteral("leaver"), QStringLiteral("pw"));
        QVERIFY(!token.isEmpty());
        QCOMPARE(call("GET", "/currentuser", token).status, 200);

        const Reply reply = call("DELETE", "/user?format=detail", m_chief,
                                 argumentsBody({{QStringLiteral("usr_login"), QStringLiteral("leaver")}}));
        QVERIFY2(reply.ok(), qPrintable(reply.error()));
        QCOMPARE(reply.data().toObject().value(QStringLiteral("usr_login")).toString(), QStringLiteral("leaver"));
        // The detail answer describes the deleted user, with both rights it had.
        QCOMPARE(reply.data().toObject().value(QStringLiteral("prog_modules")).toArray().size(), 2);
        QCOMPARE(userCount(QStringLiteral("leaver")), 0);
        QCOMPARE(rightsOf(QStringLiteral("leaver")), QString());
        QVERIFY(sessionEnds(token));
    }

    // ends says whether the user's open session must be closed by the update; the names-only row
    // sends {4, 1}, the same set as the seeded rights in another order.
    void changedRightsOrPasswordEndSessions_data()
    {
        QTest::addColumn<QJsonValue>("progModules");
        QTest::addColumn<bool>("newPassword");
        QTest::addColumn<bool>("ends");
        QTest::newRow("module 4 taken") << QJsonValue(modules({1})) << false << true;
        QTest::newRow("module added") << QJsonValue(modules({1, 4, 5})) << false << true;
        QTest::newRow("password changed") << QJsonValue(modules({1, 4})) << true << true;
        QTest::newRow("names only") << QJsonValue(modules({4, 1})) << false << false;
    }

    // The user is seeded with rights 1 and 4, so its token can read /users before the update.
    void changedRightsOrPasswordEndSessions()
    {
        QFETCH(QJsonValue, progModules);
        QFETCH(bool, newPassword);
        QFETCH(bool, ends);
        const QString user = QStringLiteral("demoted_%1").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
        addUser(user, {1, 4});
        const QByteArray token = login(user, QStringLiteral("pw"));
        QVERIFY(!token.isEmpty());
        QCOMPARE(call("GET", "/users", token).status, 200);

        // An empty hash keeps the password, so only the password-changed row alters it.
        const QString hash = newPassword ? hashOf(user, QStringLiteral("other")) : QString();
        const Reply reply = call("PUT", "/user", m_chief, argumentsBody(userArguments(user, hash, progModules)));
        QVERIFY2(reply.ok(), qPrintable(reply.error()));
        if (ends) {
            QVERIFY(sessionEnds(token));
        } else {
            // A later session end of another user proves the notification
            // of this one would have arrived by now.
            addUser(user + QStringLiteral("_probe"), {1});
            const QByteArray probe = login(user + QStringLiteral("_probe"), QStringLiteral("pw"));
            QVERIFY(call("DELETE", "/user", m_chief,
                         argumentsBody({{QStringLiteral("usr_login"), user + QStringLiteral("_probe")}})).ok());
            QVERIFY(sessionEnds(probe));
            QCOMPARE(call("GET", "/users", token).status, 200);
        }
    }

    // Expected ids, total_rows and error text for each query. 9 is listed and 8 is not, so the
    // list reflects the modules the server loaded at start rather than the current table.
    void listsProgramModules_data()
    {
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QList<int>>("ids");
        QTest::addColumn<int>("total");
        QTest::addColumn<QString>("error");
        QTest::newRow("all, by id") << QByteArray() << QList<int>{1, 2, 3, 4, 5, 9} << 6 << QString();
        // The filter value is a percent-encoded name that matches only module 3.
        QTest::newRow("by name") << QByteArray("?filterfield=pmd_name&filtervalue[pmd_name]=%D0%92%D0%B0%D0%B3%D0%BE%D0%BD%D1%8B")
                                 << QList<int>{3} << 1 << QString();
        QTest::newRow("descending") << QByteArray("?order[pmd_id]=desc") << QList<int>{9, 5, 4, 3, 2, 1} << 6 << QString();
        // With two rows per page, page 2 holds the third and fourth of 1, 2, 3, 4, 5, 9, so 3 and
        // 4, while total_rows still counts all 6.
        QTest::newRow("second page") << QByteArray("?page=2&per_page=2") << QList<int>{3, 4} << 6 << QString();
        QTest::newRow("user field refused")
            << QByteArray("?filterfield=usr_login&filtervalue[usr_login]=oper") << QList<int>{} << 0
            << QStringLiteral("Недопустимое поле для фильтрации filterfield=usr_login. Допустимые поля: pmd_id, pmd_name");
    }

    // On an expected error only the text is compared; otherwise ids in order, a non-empty name on
    // each, and the total.
    void listsProgramModules()
    {
        QFETCH(QByteArray, query);
        QFETCH(QList<int>, ids);
        QFETCH(int, total);
        QFETCH(QString, error);
        const Reply reply = call("GET", "/progmodules" + query, m_oper);
        QCOMPARE(reply.error(), error);
        if (!error.isEmpty())
            return;
        QList<int> got;
        const QJsonArray list = reply.data().toArray();
        for (const QJsonValue &module : list) {
            got << module.toObject().value(QStringLiteral("pmd_id")).toInt();
            QVERIFY(!module.toObject().value(QStringLiteral("pmd_name")).toString().isEmpty());
        }
        QCOMPARE(got, ids);
        QCOMPARE(reply.totalRows(), total);
    }

    // An "in" filter on two logins returns both, with chief first, and the list form carries no
    // prog_modules.
    void listsUsersInListOrDetailForm()
    {
        const Reply list = call("GET", "/users?filterfield=usr_login&filtertype[usr_login]=in&filtervalue[usr_login]=oper,chief",
                                m_chief);
        QVERIFY2(list.ok(), qPrintable(list.error()));
        QCOMPARE(list.totalRows(), 2);
        const QJsonArray users = list.data().toArray();
        QCOMPARE(users.at(0).toObject().value(QStringLiteral("usr_login")).toString(), QStringLiteral("chief"));
        QVERIFY(!users.at(0).toObject().contains(QStringLiteral("prog_modules")));

        // In detail form with descending order, the first login must sort after the last. Every
        // user's prog_modules is expected to be an empty array here, although users do have
        // rights.
        const Reply detail = call("GET", "/users?format=detail&order[usr_login]=desc", m_chief);
        QVERIFY(detail.ok());
        const QJsonArray all = detail.data().toArray();
        QVERIFY(all.size() >= 3);
        QCOMPARE(all.first().toObject().value(QStringLiteral("usr_login")).toString() > all.last().toObject().value(QStringLiteral("usr_login")).toString(), true);
        for (const QJsonValue &user : all)
            QCOMPARE(user.toObject().value(QStringLiteral("prog_modules")), QJsonValue(QJsonArray()));
        QVERIFY(carriesNoHash(detail.envelope));

        // A single user in detail form does list its rights, with the name from the dictionary,
        // while the plain form leaves prog_modules out.
        const Reply one = call("GET", "/user/chief?format=detail", m_chief);
        QVERIFY(one.ok());
        QCOMPARE(one.data().toObject().value(QStringLiteral("prog_modules")).toArray(),
                 QJsonArray({QJsonObject{{QStringLiteral("pmd_id"), 4}, {QStringLiteral("pmd_name"), QStringLiteral("Управление доступом")}}}));
        QVERIFY(!call("GET", "/user/chief", m_chief).data().toObject().contains(QStringLiteral("prog_modules")));

        // Filtering users on pmd_id is refused; the prefix check allows for the list of allowed
        // fields that follows.
        const Reply refused = call("GET", "/users?filterfield=pmd_id&filtervalue[pmd_id]=1", m_chief);
        QVERIFY2(refused.error().startsWith(QStringLiteral("Недопустимое поле для фильтрации filterfield=pmd_id.")), qPrintable(refused.error()));
        QCOMPARE(call("GET", "/user/nobody", m_chief).error(), QStringLiteral("Учетная запись с логином [nobody] не найдена."));
    }

    // Both flags come from the debug group passed in initTestCase.
    void currentUserCarriesTheFilterFlags()
    {
        const Reply reply = call("GET", "/currentuser", m_chief);
        QVERIFY(reply.ok());
        QCOMPARE(reply.totalRows(), 1);
        const QJsonObject user = reply.data().toObject();
        QCOMPARE(user.value(QStringLiteral("usr_login")).toString(), QStringLiteral("chief"));
        QCOMPARE(user.value(QStringLiteral("prog_modules")).toArray().size(), 1);
        QCOMPARE(user.value(QStringLiteral("enable_user_route_filter")), QJsonValue(true));
        QCOMPARE(user.value(QStringLiteral("enable_scope_filter")), QJsonValue(false));
        QVERIFY(carriesNoHash(reply.envelope));
    }

    // Compares the configured map settings, then starts a second server on the same database
    // without a map group, where every value is empty or zero, including a startPoint of [0, 0].
    void answersMapSettingsFullAndEmpty()
    {
        const Reply full = call("GET", "/map", m_oper);
        QVERIFY(full.ok());
        QCOMPARE(full.totalRows(), 1);
        const QJsonObject map = full.data().toObject();
        QCOMPARE(map.value(QStringLiteral("url")).toString(), QStringLiteral("https://tiles.example.org/{z}/{x}/{y}.png"));
        QCOMPARE(map.value(QStringLiteral("minZoom")).toInt(), 3);
        QCOMPARE(map.value(QStringLiteral("maxZoom")).toInt(), 18);
        QCOMPARE(map.value(QStringLiteral("startZoom")).toInt(), 10);
        QCOMPARE(map.value(QStringLiteral("startPoint")).toArray(), QJsonArray({55.7558, 37.6173}));

        ServerProcess bare;
        QVERIFY2(startServer(bare, QString()), (bare.output() + bare.log()).constData());
        // The second server uses the same database, so oper can sign in there; its port is passed
        // on each call.
        const QByteArray token = login(QStringLiteral("oper"), QStringLiteral("pw"), bare.port());
        const Reply empty = call("GET", "/map", token, QByteArray(), bare.port());
        QVERIFY(empty.ok());
        QCOMPARE(empty.data().toObject(),
                 QJsonObject({{QStringLiteral("url"), QString()}, {QStringLiteral("minZoom"), 0},
                              {QStringLiteral("maxZoom"), 0}, {QStringLiteral("startPoint"), QJsonArray({0, 0})},
                              {QStringLiteral("startZoom"), 0}}));
        // Stopped here so that it does not outlive the slot; it too must exit with code 0.
        QCOMPARE(bare.stop(), 0);
    }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TstAccountRoutes)
#include "tst_accountroutes.moc"
