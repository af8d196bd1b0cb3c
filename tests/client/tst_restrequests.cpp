/*
 * Tests every REST request function of the client against a fake HTTP server. A table built by
 * calls() gives each request its method, its path, its error prefix and how it treats null data.
 * Two data-driven tests run every entry in that table, once against a fixed set of bad replies and
 * once against a port where nothing listens. The other tests each check one request: how its reply
 * is read into objects, how its body is laid out (indented or compact JSON, or multipart form
 * data), how the path is encoded, and how a timeout is reported. Before each test, init resets the
 * server, sets it to answer 404 to any path that has no reply of its own, and points the shared
 * session at it with a token.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <functional>

#include "client/shell/clientsession.h"
#include "client/shell/progmoduledirectory.h"
#include "client/shell/restusers.h"
#include "client/shell/restwear.h"
#include "common/testsupport.h"
#include "lib/wear/measurexml.h"
#include "support/fakehttpserver.h"

using namespace Axl::Client;
using namespace Axl::Wear;
using Axl::Accounts::ProgModule;
using Axl::Accounts::ProgModuleList;
using Axl::Accounts::UserAccount;
using Axl::Test::FakeHttpServer;

namespace {

// Expected error texts. kParseErrorStart is only a prefix, because the parser's own message
// follows it. The other four are compared whole.
const QString kParseErrorStart = QStringLiteral("При обработке загруженных данных от сервера обнаружена ошибка: ");
const QString kBadStructure = QStringLiteral("Получена недопустимая структура данных.");
const QString kNoArray = QStringLiteral("Получена недопустимая структура данных. Не найден массив данных 'data'");
const QString kNoObject = QStringLiteral("Получена недопустимая структура данных. Не найден объект data'");
const QString kAlreadyRunning = QStringLiteral("Запрос уже выполняется.");

// What a request function makes of "data": null in an otherwise good reply.
enum class NullData { Fails, FailsObject, Succeeds };

// One request function as the table sees it: how to call it, where it
// goes and what it says.
struct Call
{
    // The method and path the fake server must record for this call. Only the path is compared, so
    // any query string is not part of it.
    QByteArray method;
    QByteArray path;
    // Put in front of transport failures, such as a 501 status or a refused connection. Messages
    // that come from the server inside a good envelope are reported without it.
    QString prefix;
    NullData nullData;
    // Sends the request once, returns its result and leaves any error text in the argument. Every
    // object the request creates is freed inside the lambda, so each row starts clean.
    std::function<bool(QString &)> run;
};

// Owns a list of heap objects filled by a request and deletes them when the scope ends. Lists read
// from the server then need no manual cleanup, even when a QVERIFY returns early from the test.
template<typename T>
struct Owned
{
    QList<T *> list;
    ~Owned() { qDeleteAll(list); }
};

// Builds a fresh table on each call, so every data row gets its own lambdas. The Measure used by
// correlCoef is static, so its carriage and time are set again on every call.
QMap<QString, Call> calls()
{
    static Measure measure;
    measure.setCrgNum(QStringLiteral("12345"));
    measure.setTime(QDateTime(QDate(2023, 7, 15), QTime(8, 5)));
    QMap<QString, Call> table;
    // List requests fail on null data with the no-array message. Calls that only send something,
    // such as add or edit, accept null data as success.
    table["loadSessions"] = {"GET", "/api/ldm/loadsession", "Ошибка получения списка сеансов загрузки: ",
                             NullData::Fails, [](QString &e) { Owned<LoadSession> o; return requestLoadSessions(o.list, e); }};
    table["addLoadSession"] = {"POST", "/api/ldm/loadsession/add", "Ошибка добавления сеанса загрузки: ",
                               NullData::Succeeds, [](QString &e) {
                                   LoadSession s;
                                   return requestAddLoadSession(s, MeasureList(), ErrMeasureList(), e);
                               }};
    table["editLoadSession"] = {"POST", "/api/ldm/loadsession/edit", "Ошибка изменения сеанса загрузки: ",
                                NullData::Succeeds, [](QString &e) { return requestEditLoadSession(LoadSession(), e); }};
    table["deleteLoadSession"] = {"DELETE", "/api/ldm/loadsession/delete", "Ошибка удаления сеанса загрузки: ",
                                  NullData::Succeeds, [](QString &e) { return requestDeleteLoadSession(7, e); }};
    table["carriages"] = {"GET", "/api/ldm/carriage", "Ошибка получения списка вагонов: ", NullData::Fails,
                          [](QString &e) { Owned<Carriage> o; return requestCarriages(o.list, e); }};
    table["carriageMeasures"] = {"GET", "/api/ldm/carriage/12345", "Ошибка получения списка измерений: ",
                                 NullData::Fails, [](QString &e) {
                                     Owned<Measure> o;
                                     return requestCarriageMeasures(QStringLiteral("12345"), o.list, e);
                                 }};
    table["carriageErrMeasures"] = {"GET", "/api/ldm/carriage/12345/errmeasure",
                                    "Ошибка получения списка отбракованных измерений: ", NullData::Fails,
                                    [](QString &e) {
                                        Owned<ErrMeasure> o;
                                        return requestCarriageErrMeasures(QStringLiteral("12345"), o.list, e);
                                    }};
    table["publishCarriage"] = {"PUT", "/api/ldm/carriage/action", "Ошибка изменения атрибутов вагона: ",
                                NullData::Succeeds, [](QString &e) { return requestPublishCarriage(Carriage("1"), e); }};
    // The measure time 2023-07-15 08:05 goes into the path in ISO form, with each colon
    // percent-encoded as %3A.
    table["correlCoef"] = {"GET", "/api/ldm/correlcoef/12345/msrtime/2023-07-15T08%3A05%3A00",
                           "Ошибка получения коэффициентов корреляции: ", NullData::Fails, [](QString &e) {
                               CarriageCorrelSet set;
                               const bool ok = requestCorrelCoef(&measure, set, e);
                               // The link is cleared before set is destroyed at the end of the
                               // lambda, so the static measure does not keep pointing into a set
                               // that no longer exists.
                               measure.setCorrelCoef(nullptr);
                               return ok;
                           }};
    // Restore and user read a data object rather than an array, so on null data they fail with the
    // no-object message.
    table["restore"] = {"PUT", "/api/ldm/errmeasure/action", "Ошибка выполнения процедуры восстановления: ",
                        NullData::FailsObject, [](QString &e) {
                            int total = 0;
                            int restored = 0;
                            return requestRestoreErrMeasures(total, restored, e);
                        }};
    table["correlCalc"] = {"GET", "/api/ldm/correlcalc", "Ошибка расчета коэффициентов корреляции: ",
                           NullData::Succeeds, [](QString &e) { return requestCorrelCalc(e); }};
    table["prognoz"] = {"GET", "/api/ldm/prognoz", "Прогнозирование параметров измерений колесных пар: ",
                        NullData::Succeeds, [](QString &e) { return requestPrognoz(e); }};
    table["uploadWeights"] = {"POST", "/api/ldm/weights", "Ошибка обновления весовых коэффициентов: ",
                              NullData::Succeeds, [](QString &e) { return requestUploadWeights({0.5}, e); }};
    table["users"] = {"GET", "/api/usr/users", "Ошибка получения списка пользователей: ", NullData::Fails,
                      [](QString &e) { Owned<UserAccount> o; return requestUsers(o.list, e); }};
    table["user"] = {"GET", "/api/usr/user/admin", "Ошибка получения данных пользователя: ",
                     NullData::FailsObject, [](QString &e) {
                         UserAccount account(false);
                         return requestUser(QStringLiteral("admin"), account, e);
                     }};
    table["progModules"] = {"GET", "/api/usr/progmodules", "Ошибка получения списка программных модулей: ",
                            NullData::Fails, [](QString &e) { Owned<ProgModule> o; return requestProgModules(o.list, e); }};
    table["createUser"] = {"POST", "/api/usr/user", "Ошибка создания пользователя: ", NullData::Succeeds,
                           [](QString &e) { return requestCreateUser(UserAccount(true), e); }};
    table["updateUser"] = {"PUT", "/api/usr/user", "Ошибка изменения пользователя: ", NullData::Succeeds,
                           [](QString &e) { return requestUpdateUser(UserAccount(true), e); }};
    table["deleteUser"] = {"DELETE", "/api/usr/user", "Ошибка удаления пользователя: ", NullData::Succeeds,
                           [](QString &e) { return requestDeleteUser(UserAccount(true), e); }};
    return table;
}

} // namespace

class TestRestRequests : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void everyReplyIsChecked_data();
    void everyReplyIsChecked();
    void serverDownGivesPrefixAndNetworkError_data();
    void serverDownGivesPrefixAndNetworkError();

    void loadSessionListReadsSixtyFourBitIds();
    void carriageListMapsStates();
    void carriageMeasuresAreReadTrimmedAndSorted();
    void loadSessionIsReadFromXml();
    void loadSessionDownloadShowsServerRefusal();
    void prognozValuesPassTheBodyUnchanged();
    void correlCoefIsLinkedAndOwnedByTheSet();
    void restoreReadsItsCounts();

    void deleteSendsMarkerTokenAndIndentedBody();
    void editSendsIndentedDottedTime();
    void addUploadsThreePartsAndTakesTheNewId();
    void weightUploadSendsTwoParts();
    void publishSendsCompactCarriage();
    void userBodyCarriesHashAndModules();

    void userListStopsAtAnUnknownModule();
    void userDetailOfCyrillicLoginIsEncoded();
    void progModulesGiveUpAfterTheirTimeout();

private:
    void useServer(quint16 port);

    FakeHttpServer m_server;
};

void TestRestRequests::initTestCase()
{
    // Modules 1 to 5 go into the directory once, before any test runs, so user bodies and user
    // lists can resolve module ids. Id 77 is absent, and userListStopsAtAnUnknownModule relies on
    // that.
    QVERIFY(m_server.listen());
    for (int id = 1; id <= 5; ++id)
        progModuleDirectory().insert(new ProgModule(id, QStringLiteral("Модуль %1").arg(id)));
}

void TestRestRequests::init()
{
    m_server.reset();
    // Any request without a reply of its own gets 404, so a call that uses the wrong path fails
    // instead of being answered.
    m_server.setDefaultReply(FakeHttpServer::status(404));
    useServer(m_server.port());
}

// Points the shared session at the given port. serverDownGivesPrefixAndNetworkError passes a free
// port here so the request reaches nothing.
void TestRestRequests::useServer(quint16 port)
{
    ClientSession &session = clientSession();
    session.setServer(FakeHttpServer::host());
    session.setPort(port);
    session.setToken("dG9rZW4=");
    session.setConnected();
}

// Adds seven rows for each call: a 501, a 204, a body that is not JSON, a JSON array, an object
// with no status, an error code with a message, and code 0 with null data. For the 501 and the
// non-JSON body only the prefix is fixed, so errorIsPrefix is set; every other row expects the
// exact text.
void TestRestRequests::everyReplyIsChecked_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<FakeHttpServer::Reply>("reply");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("errorIsPrefix");

    const QMap<QString, Call> table = calls();
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        const QString name = it.key();
        const Call &call = it.value();
        const QByteArray row = name.toLatin1() + ": ";
        QTest::newRow(row + "501") << name << FakeHttpServer::status(501, "{}") << false << call.prefix << true;
        // A 204 carries no body and is expected to report that the request is already running,
        // without the call's prefix.
        QTest::newRow(row + "204") << name << FakeHttpServer::status(204) << false << kAlreadyRunning << false;
        QTest::newRow(row + "not JSON") << name << FakeHttpServer::json("<html>")
                                        << false << kParseErrorStart << true;
        QTest::newRow(row + "array") << name << FakeHttpServer::json("[]") << false << kBadStructure << false;
        QTest::newRow(row + "no status") << name << FakeHttpServer::json(R"({"data":[]})") << false
                                         << kBadStructure << false;
        QTest::newRow(row + "server error")
            << name << FakeHttpServer::envelope(QJsonValue(), 3, QStringLiteral("Доступ запрещён")) << false
            << QStringLiteral("Доступ запрещён") << false;
        // Calls that read an array fail with kNoArray, calls that read an object fail with
        // kNoObject, and the rest succeed with an empty error. So ok is true exactly when
        // nullError is empty.
        const QString nullError = call.nullData == NullData::Fails ? kNoArray
                                  : call.nullData == NullData::FailsObject ? kNoObject
                                                                           : QString();
        QTest::newRow(row + "code 0, data null") << name << FakeHttpServer::envelope(QJsonValue()) << nullError.isEmpty()
                                                 << nullError << false;
    }
}

void TestRestRequests::everyReplyIsChecked()
{
    QFETCH(QString, call);
    QFETCH(FakeHttpServer::Reply, reply);
    QFETCH(bool, ok);
    QFETCH(QString, error);
    QFETCH(bool, errorIsPrefix);
    // The table is built afresh for each row. The reply is set as the default so it answers
    // whatever path the call uses, and that path is then checked against the one recorded.
    const Call target = calls().value(call);
    m_server.setDefaultReply(reply);

    QString text;
    QCOMPARE(target.run(text), ok);
    // A prefix match also needs more text after the prefix, so an error that stops right after it
    // fails the test.
    if (errorIsPrefix)
        QVERIFY2(text.startsWith(error) && text.size() > error.size(), qPrintable(text));
    else
        QCOMPARE(text, error);
    // Every call must send exactly one request and carry the session token in the Auth-Token
    // header.
    QCOMPARE(m_server.requestCount(), 1);
    QCOMPARE(m_server.lastRequest().method, target.method);
    QCOMPARE(m_server.lastRequest().path, target.path);
    QCOMPARE(m_server.lastRequest().header("Auth-Token"), QByteArray("dG9rZW4="));
}

void TestRestRequests::serverDownGivesPrefixAndNetworkError_data()
{
    QTest::addColumn<QString>("call");
    const QMap<QString, Call> table = calls();
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        QTest::newRow(it.key().toLatin1()) << it.key();
}

void TestRestRequests::serverDownGivesPrefixAndNetworkError()
{
    QFETCH(QString, call);
    // With nothing listening on the port, the connection fails at once. The error is the call's
    // prefix followed by the socket's error text.
    useServer(Axl::Test::freeTcpPort());
    QString text;
    QVERIFY(!calls().value(call).run(text));
    QCOMPARE(text, calls().value(call).prefix + QStringLiteral("Connection refused"));
}

void TestRestRequests::loadSessionListReadsSixtyFourBitIds()
{
    // Written out, so the second id keeps every digit on the way.
    m_server.setReply("GET", "/api/ldm/loadsession", FakeHttpServer::json(R"({"data":[
        {"lds_id":5000000000,"lds_time":"2023.07.15 08:05:09","lds_filename":"июль.csv","lds_note":null},
        {"lds_id":9007199254740993}],"status":{"error_code":0}})"));
    Owned<LoadSession> sessions;
    QString error;
    QVERIFY2(requestLoadSessions(sessions.list, error), qPrintable(error));
    QCOMPARE(sessions.list.size(), 2);
    QCOMPARE(sessions.list.at(0)->id(), qint64(5000000000));
    QCOMPARE(sessions.list.at(0)->time(), QDateTime(QDate(2023, 7, 15), QTime(8, 5, 9)));
    QCOMPARE(sessions.list.at(0)->filename(), QString("июль.csv"));
    // A null note reads as an empty string.
    QCOMPARE(sessions.list.at(0)->note(), QString());
    // 2^53 is 9007199254740992, so this odd id has no exact double. Reading it back unchanged
    // shows the id was not parsed through a double.
    QCOMPARE(sessions.list.at(1)->id(), 9007199254740993LL);
    // The second record has no lds_time, so its time stays invalid instead of getting a default
    // date.
    QVERIFY(!sessions.list.at(1)->time().isValid());
}

void TestRestRequests::carriageListMapsStates()
{
    QJsonArray data;
    // States 1 and 4 are kept as they are. States 5 and -1 and a null state all read as 0, and so
    // does the missing state in the sixth record.
    for (const QJsonValue &state : {QJsonValue(1), QJsonValue(4), QJsonValue(5), QJsonValue(-1), QJsonValue()})
        data.append(QJsonObject{{"crg_num", "7"}, {"crg_days", 12}, {"crg_state", state}, {"crg_is_pub", true}});
    data.append(QJsonObject{{"crg_num", "8"}});
    m_server.setReply("GET", "/api/ldm/carriage", FakeHttpServer::envelope(data));
    Owned<Carriage> carriages;
    QString error;
    QVERIFY(requestCarriages(carriages.list, error));
    QCOMPARE(carriages.list.size(), 6);
    const QList<int> states{1, 4, 0, 0, 0, 0};
    for (int i = 0; i < states.size(); ++i)
        QCOMPARE(carriages.list.at(i)->state(), states.at(i));
    QCOMPARE(carriages.list.at(0)->days(), 12);
    QVERIFY(carriages.list.at(0)->published());
    // A record that has only crg_num gets days -1 and is not published.
    QCOMPARE(carriages.list.at(5)->days(), -1);
    QVERIFY(!carriages.list.at(5)->published());
}

void TestRestRequests::carriageMeasuresAreReadTrimmedAndSorted()
{
    const QJsonArray data{
        QJsonObject{{"crg_num", " 12345 "}, {"time", "2023-07-15T10:00:00"}, {"mileage", QJsonValue()},
                    {"speed", 60}, {"tgl1", 31.5}, {"tor4", "x"}, {"stt_id", 3}},
        QJsonObject{{"crg_num", "12345"}, {"time", "2023-07-14T09:00:00"}, {"mileage", 1200}, {"uncertain", " u "}},
    };
    m_server.setReply("GET", "/api/ldm/carriage/12345", FakeHttpServer::envelope(data));
    Owned<Measure> measures;
    QString error;
    // The reply lists the 15 July record first, but the result is sorted by time, so the 14 July
    // record comes back at index 0.
    QVERIFY(requestCarriageMeasures(QStringLiteral("12345"), measures.list, error));
    QCOMPARE(measures.list.size(), 2);
    const Measure *first = measures.list.at(0);
    const Measure *second = measures.list.at(1);
    QCOMPARE(first->time(), QDateTime(QDate(2023, 7, 14), QTime(9, 0)));
    QCOMPARE(first->mileage(), 1200);
    // A missing stt_id reads as -1, and the uncertain text " u " is trimmed to "u".
    QCOMPARE(first->sttId(), -1);
    QCOMPARE(first->uncertain(), QString("u"));
    // crg_num " 12345 " is trimmed as well. A null mileage reads as -1 and the string "x" in tor4
    // reads as 0.
    QCOMPARE(second->crgNum(), QString("12345"));
    QCOMPARE(second->mileage(), -1);
    QCOMPARE(second->speed(), 0);  // not read
    QCOMPARE(second->tgl1(), 31.5);
    QCOMPARE(second->tor4(), 0.0);
    QCOMPARE(second->sttId(), 3);
}

void TestRestRequests::loadSessionIsReadFromXml()
{
    // The reply body is the XML that writeSessionXml produces for one session and one measure. It
    // is served with status 200 and no JSON envelope.
    LoadSession stored(6000000000LL, QDateTime(QDate(2023, 7, 15), QTime(8, 0)), "a.csv", "note");
    Measure measure;
    measure.setCrgNum("42");
    measure.setTime(QDateTime(QDate(2023, 7, 15), QTime(7, 0)));
    QByteArray xml;
    QVERIFY(writeSessionXml(stored, MeasureList{&measure}, xml));
    m_server.setReply("GET", "/api/ldm/loadsession/6000000000", FakeHttpServer::status(200, xml));

    LoadSession session;
    Owned<Measure> measures;
    QString error;
    QVERIFY2(requestLoadSession(6000000000LL, session, measures.list, error), qPrintable(error));
    QCOMPARE(session.filename(), QString("a.csv"));
    QCOMPARE(measures.list.size(), 1);
    QCOMPARE(measures.list.at(0)->crgNum(), QString("42"));

    // A truncated XML body must fail with the XML read error, not with a JSON error.
    m_server.setReply("GET", "/api/ldm/loadsession/6000000000", FakeHttpServer::status(200, "<msr"));
    QVERIFY(!requestLoadSession(6000000000LL, session, measures.list, error));
    QCOMPARE(error, QString("Ошибка чтения данных о сеансе загрузки из xml"));
}

void TestRestRequests::loadSessionDownloadShowsServerRefusal()
{
    // On the same path, an envelope with error code 1 gives back only the server's message.
    m_server.setReply("GET", "/api/ldm/loadsession/3",
                      FakeHttpServer::envelope(QJsonObject(), 1, QStringLiteral("Сеанс не найден")));
    LoadSession session;
    Owned<Measure> measures;
    QString error;
    QVERIFY(!requestLoadSession(3, session, measures.list, error));
    QCOMPARE(error, QString("Сеанс не найден"));
}

void TestRestRequests::prognozValuesPassTheBodyUnchanged()
{
    const QByteArray body = "{\n    \"crg_num\": \"7/1\"\n}\n";
    // The slash in carriage "7/1" is percent-encoded as %2F in the path. The reply body comes back
    // byte for byte, whitespace included.
    m_server.setReply("GET", "/api/ldm/carriage/7%2F1/prognozvalue", FakeHttpServer::status(200, body));
    QByteArray reply;
    QString error;
    QVERIFY(requestPrognozValues(Carriage(QStringLiteral("7/1")), reply, error));
    QCOMPARE(reply, body);
}

void TestRestRequests::correlCoefIsLinkedAndOwnedByTheSet()
{
    const QJsonObject data{{"cls_id", 41}, {"crc_gr_left", 0.9}, {"crc_ob_right_mirr", -0.25}};
    m_server.setReply("GET", "/api/ldm/correlcoef/12345/msrtime/2023-07-15T08%3A05%3A00",
                      FakeHttpServer::envelope(data));
    Measure measure;
    measure.setCrgNum("12345");
    measure.setTime(QDateTime(QDate(2023, 7, 15), QTime(8, 5)));
    CarriageCorrelSet set;
    QString error;
    // After the call the measure and its coefficient point at each other and the set holds the one
    // record. Fields missing from data, such as grRight, read as 0.
    QVERIFY2(requestCorrelCoef(&measure, set, error), qPrintable(error));
    QCOMPARE(set.records().size(), 1);
    const CorrelCoef *coef = set.records().at(0);
    QCOMPARE(measure.correlCoef(), coef);
    QCOMPARE(coef->current(), &measure);
    QCOMPARE(coef->clsId(), 41);
    QCOMPARE(coef->grLeft(), 0.9);
    QCOMPARE(coef->obRightMirr(), -0.25);
    QCOMPARE(coef->grRight(), 0.0);
    // The link is cleared before the set goes out of scope, so the measure is not left pointing at
    // a freed coefficient.
    measure.setCorrelCoef(nullptr);
}

void TestRestRequests::restoreReadsItsCounts()
{
    m_server.setReply("PUT", "/api/ldm/errmeasure/action",
                      FakeHttpServer::envelope(QJsonObject{{"total", 10}, {"restored", 4}}));
    // Both counts start at -1, so reading 10 and 4 shows both were written. The body is compact
    // JSON, unlike the indented body of the delete call.
    int total = -1;
    int restored = -1;
    QString error;
    QVERIFY(requestRestoreErrMeasures(total, restored, error));
    QCOMPARE(total, 10);
    QCOMPARE(restored, 4);
    QCOMPARE(m_server.lastRequest().body, QByteArray(R"({"arguments":{}})"));
}

void TestRestRequests::deleteSendsMarkerTokenAndIndentedBody()
{
    // Deletion goes out with method DELETE, an extra HTTP header that also names DELETE, and no
    // Content-Type. The body is indented by four spaces, and 5000000000 is written whole even
    // though it is above the 32-bit range.
    m_server.setReply("DELETE", "/api/ldm/loadsession/delete", FakeHttpServer::envelope(QJsonObject()));
    QString error;
    QVERIFY2(requestDeleteLoadSession(5000000000LL, error), qPrintable(error));
    const FakeHttpServer::Request sent = m_server.lastRequest();
    QCOMPARE(sent.header("HTTP"), QByteArray("DELETE"));
    QCOMPARE(sent.header("Auth-Token"), QByteArray("dG9rZW4="));
    QVERIFY(!sent.hasHeader("Content-Type"));
    QCOMPARE(sent.body, QByteArray("{\n    \"arguments\": {\n        \"lds_id\": 5000000000\n    }\n}\n"));
}

void TestRestRequests::editSendsIndentedDottedTime()
{
    // lds_time goes out with dots as 2023.07.15 08:05:09. The eight spaces before lds_id show that
    // the body is indented, and the Content-Type is not JSON.
    m_server.setReply("POST", "/api/ldm/loadsession/edit", FakeHttpServer::envelope(QJsonObject()));
    const LoadSession session(5000000001LL, QDateTime(QDate(2023, 7, 15), QTime(8, 5, 9)), "f.csv", "n");
    QString error;
    QVERIFY(requestEditLoadSession(session, error));
    const QByteArray body = m_server.lastRequest().body;
    QVERIFY(body.contains("\n        \"lds_id\": 5000000001"));
    const QJsonObject arguments = QJsonDocument::fromJson(body).object().value("arguments").toObject();
    QCOMPARE(arguments.value("lds_time").toString(), QString("2023.07.15 08:05:09"));
    QCOMPARE(arguments.value("lds_filename").toString(), QString("f.csv"));
    QCOMPARE(arguments.value("lds_note").toString(), QString("n"));
    QVERIFY(!m_server.lastRequest().header("Content-Type").contains("json"));
}

// Splits a form-data body into its parts: the part headers and the body.
static QList<QPair<QByteArray, QByteArray>> formParts(const FakeHttpServer::Request &request)
{
    // The boundary is whatever follows "boundary=" in the header, with surrounding quotes removed;
    // each part then begins with "--" plus the boundary.
    const QByteArray contentType = request.header("Content-Type");
    QByteArray boundary = contentType.mid(contentType.indexOf("boundary=") + 9);
    if (boundary.startsWith('"') && boundary.endsWith('"'))
        boundary = boundary.mid(1, boundary.size() - 2);
    boundary.prepend("--");
    QList<QPair<QByteArray, QByteArray>> parts;
    // Each step takes the text between one boundary and the next, skips the CRLF after the first
    // and the CRLF before the second, and splits headers from body at the first blank line. For
    // example, with boundary "--b" found at 0, start is 3 and the chunk begins at 5. The loop
    // stops at the closing boundary, which is followed by "--".
    int pos = request.body.indexOf(boundary);
    while (pos >= 0) {
        const int start = pos + boundary.size();
        if (request.body.mid(start, 2) == "--")
            break;
        const int next = request.body.indexOf(boundary, start);
        const QByteArray chunk = request.body.mid(start + 2, next - start - 4);
        const int split = chunk.indexOf("\r\n\r\n");
        parts.append({chunk.left(split), chunk.mid(split + 4)});
        pos = next;
    }
    return parts;
}

void TestRestRequests::addUploadsThreePartsAndTakesTheNewId()
{
    QTemporaryDir dir;
    // The file holds 10 bytes under a Cyrillic name. The arguments part must report that name
    // without the directory, and size 10.
    const QString file = dir.filePath("июль.csv");
    QVERIFY(Axl::Test::writeFile(file, "0123456789"));
    m_server.setReply("POST", "/api/ldm/loadsession/add",
                      FakeHttpServer::envelope(QJsonObject{{"lds_id", 7000000000LL}}));
    LoadSession session(-1, QDateTime(QDate(2023, 7, 15), QTime(8, 0)), file, "note");
    Owned<Measure> measures;
    measures.list.append(new Measure);
    measures.list.at(0)->setCrgNum("1");
    Owned<ErrMeasure> rejected;
    rejected.list.append(new ErrMeasure);
    rejected.list.at(0)->setCrgNum("2");
    rejected.list.at(0)->setRestored(true);
    QString error;
    QVERIFY2(requestAddLoadSession(session, measures.list, rejected.list, error), qPrintable(error));
    // The new id from the reply is written back into the session.
    QCOMPARE(session.id(), 7000000000LL);

    const FakeHttpServer::Request sent = m_server.lastRequest();
    QVERIFY(sent.header("Content-Type").startsWith("multipart/form-data; boundary="));
    QCOMPARE(sent.header("Auth-Token"), QByteArray("dG9rZW4="));
    const auto parts = formParts(sent);
    QCOMPARE(parts.size(), 3);
    // The order of the parts is fixed: arguments, then measures, then rejected measures. Each part
    // is UTF-8 XML, and its name equals its filename.
    const QList<QByteArray> names{"arguments.json", "measures.xml", "bad_measures.xml"};
    for (int i = 0; i < 3; ++i) {
        QVERIFY(parts.at(i).first.contains("Content-Type: text/xml; charset=UTF-8"));
        QVERIFY2(parts.at(i).first.contains("form-data; name=\"" + names.at(i) + "\"; filename=\"" + names.at(i) + "\""),
                 parts.at(i).first.constData());
    }
    const QJsonObject arguments = QJsonDocument::fromJson(parts.at(0).second).object().value("arguments").toObject();
    QCOMPARE(arguments.value("file_name").toString(), QString("июль.csv"));
    QCOMPARE(arguments.value("file_size").toInt(), 10);
    QVERIFY(parts.at(0).second.contains("\n    "));  // indented
    QVERIFY(parts.at(1).second.contains("crg_num=\"1\""));
    QVERIFY(parts.at(1).second.contains("stt_id="));
    QVERIFY(parts.at(2).second.contains("crg_num=\"2\""));
    // The rejected measure carries its restored flag as 1 in the third part.
    QVERIFY(parts.at(2).second.contains("restored=\"1\""));
}

void TestRestRequests::weightUploadSendsTwoParts()
{
    m_server.setReply("POST", "/api/ldm/weights", FakeHttpServer::envelope(QJsonObject()));
    QString error;
    QVERIFY(requestUploadWeights({1.0 / 3.0, 0.1}, error));
    const auto parts = formParts(m_server.lastRequest());
    QCOMPARE(parts.size(), 2);
    QVERIFY(parts.at(0).first.contains("name=\"arguments.json\"; filename=\"arguments.json\""));
    QVERIFY(parts.at(1).first.contains("name=\"weights.xml\"; filename=\"weights.xml\""));
    QCOMPARE(QJsonDocument::fromJson(parts.at(0).second).object().value("arguments").toObject().value("file_name").toString(),
             QString("weights.xml"));
    // 1/3 is written with nine decimals, while 0.1 is written as it is.
    QVERIFY(parts.at(1).second.contains("<w v=\"0.333333333\"/><w v=\"0.1\"/>"));

    // A reply with error code 2 fails the upload and gives its message alone.
    m_server.setReply("POST", "/api/ldm/weights",
                      FakeHttpServer::envelope(QJsonValue(), 2, QStringLiteral("Ошибка записи весов")));
    QVERIFY(!requestUploadWeights({0.5}, error));
    QCOMPARE(error, QString("Ошибка записи весов"));
}

void TestRestRequests::publishSendsCompactCarriage()
{
    m_server.setReply("PUT", "/api/ldm/carriage/action", FakeHttpServer::envelope(QJsonObject()));
    Carriage carriage(QStringLiteral("12345"));
    carriage.setPublished(true);
    carriage.setState(2);
    QString error;
    QVERIFY(requestPublishCarriage(carriage, error));
    // Publishing sends compact JSON with the keys in sorted order. Days that were never set go out
    // as null.
    QCOMPARE(m_server.lastRequest().body,
             QByteArray(R"({"arguments":{"crg_days":null,"crg_is_pub":true,"crg_num":"12345","crg_state":2}})"));
}

void TestRestRequests::userBodyCarriesHashAndModules()
{
    m_server.setDefaultReply(FakeHttpServer::envelope(QJsonObject()));
    UserAccount account(false);
    account.setLogin(QStringLiteral("иванов"));
    account.setLastName(QStringLiteral("Иванов"));
    account.setFirstName(QStringLiteral("Иван"));
    account.setHash(QStringLiteral("ab12"));
    account.addModule(progModuleDirectory().value(3));
    account.addModule(progModuleDirectory().value(1));
    QString error;
    // The update body is compact, with no newline and no ": " anywhere. Modules keep the order
    // they were added in, 3 before 1, and a middle name that was never set goes out empty.
    QVERIFY(requestUpdateUser(account, error));
    const QByteArray body = m_server.lastRequest().body;
    QVERIFY(!body.contains('\n') && !body.contains(": "));
    const QJsonObject user = QJsonDocument::fromJson(body).object().value("arguments").toObject();
    QCOMPARE(user.value("usr_login").toString(), QString("иванов"));
    QCOMPARE(user.value("usr_hash").toString(), QString("ab12"));
    QCOMPARE(user.value("usr_middle_name").toString(), QString());
    const QJsonArray modules = user.value("prog_modules").toArray();
    QCOMPARE(modules.size(), 2);
    QCOMPARE(modules.at(0).toObject().value("pmd_id").toInt(), 3);
    QCOMPARE(modules.at(1).toObject().value("pmd_name").toString(), QString("Модуль 1"));

    // With the hash cleared, the delete body sends usr_hash as null. The method is DELETE, with
    // the matching HTTP header.
    account.setHash(QString());
    QVERIFY(requestDeleteUser(account, error));
    QCOMPARE(m_server.lastRequest().method, QByteArray("DELETE"));
    QCOMPARE(m_server.lastRequest().header("HTTP"), QByteArray("DELETE"));
    const QJsonObject deleted = QJsonDocument::fromJson(m_server.lastRequest().body).object().value("arguments").toObject();
    QVERIFY(deleted.value("usr_hash").isNull());
}

void TestRestRequests::userListStopsAtAnUnknownModule()
{
    const QJsonArray data{
        QJsonObject{{"usr_login", "a"}, {"usr_last_name", "А"}, {"prog_modules", QJsonArray{QJsonObject{{"pmd_id", 2}}}}},
        QJsonObject{{"usr_login", "b"}, {"prog_modules", QJsonArray{QJsonObject{{"pmd_id", 1}}, QJsonObject{{"pmd_id", 77}}}}},
        QJsonObject{{"usr_login", "c"}},
    };
    m_server.setReply("GET", "/api/usr/users", FakeHttpServer::envelope(data));
    Owned<UserAccount> users;
    QString error;
    // Reading stops at user b, whose module 77 is not in the directory. The call fails with that
    // id in the message, user a stays in the list with its one module, and b and c are not added.
    QVERIFY(!requestUsers(users.list, error));
    QCOMPARE(error, QString("В справочниках не найден программный модуль с идентификатором [77]"));
    QCOMPARE(users.list.size(), 1);
    QCOMPARE(users.list.at(0)->login(), QString("a"));
    QCOMPARE(users.list.at(0)->lastName(), QString("А"));
    QCOMPARE(users.list.at(0)->modules().size(), 1);
    QCOMPARE(users.list.at(0)->modules().at(0), progModuleDirectory().value(2));
}

void TestRestRequests::userDetailOfCyrillicLoginIsEncoded()
{
    m_server.setDefaultReply(FakeHttpServer::envelope(QJsonObject{{"usr_login", "пётр"}, {"usr_first_name", "Пётр"}}));
    UserAccount account(false);
    QString error;
    QVERIFY2(requestUser(QStringLiteral("пётр"), account, error), qPrintable(error));
    // The login is sent UTF-8 percent-encoded in the path, with format=detail as the query string.
    QCOMPARE(m_server.lastRequest().target, QByteArray("/api/usr/user/%D0%BF%D1%91%D1%82%D1%80?format=detail"));
    QCOMPARE(account.firstName(), QString("Пётр"));
}

void TestRestRequests::progModulesGiveUpAfterTheirTimeout()
{
    // The reply never arrives, so the call gives up after the timeout passed as 100 and reports
    // the error with its prefix.
    m_server.setReply("GET", "/api/usr/progmodules", FakeHttpServer::hang());
    Owned<ProgModule> modules;
    QString error;
    QVERIFY(!requestProgModules(modules.list, error, 100));
    QCOMPARE(error, QString("Ошибка получения списка программных модулей: Сервер не ответил за 1 с."));

    m_server.setReply("GET", "/api/usr/progmodules",
                      FakeHttpServer::envelope(QJsonArray{QJsonObject{{"pmd_id", 4}, {"pmd_name", "Вагоны"}},
                                                          QJsonObject{{"pmd_name", "без номера"}}}));
    // This call uses the default timeout. The module that has no pmd_id gets id -1 but is still
    // listed.
    QVERIFY(requestProgModules(modules.list, error));
    QCOMPARE(modules.list.size(), 2);
    QCOMPARE(modules.list.at(0)->id(), 4);
    QCOMPARE(modules.list.at(0)->name(), QString("Вагоны"));
    QCOMPARE(modules.list.at(1)->id(), -1);
}

QTEST_GUILESS_MAIN(TestRestRequests)
#include "tst_restrequests.moc"
