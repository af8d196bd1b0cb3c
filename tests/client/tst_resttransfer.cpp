/*
 * Tests the client's HTTP transfer layer against an in-process fake server. parseReply and the
 * replyData helpers are checked as they unwrap the JSON envelope of data and status. The send
 * helpers are checked by reading back the method, target, headers and body the fake server
 * recorded. Failures (an HTTP status of 400 or more, a refused connection, a timeout, a closed
 * connection) must return a nonzero code with error text. apiPathSegment and formatApiUrl are
 * checked for percent encoding. init listens once and resets the fake server before each test, so
 * each test sets its own reply and sees only its own request.
 */
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QtTest>

#include "client/shell/restreply.h"
#include "client/shell/resttransfer.h"
#include "client/shell/resturl.h"
#include "common/testsupport.h"
#include "support/fakehttpserver.h"

using namespace Axl::Client;
using Axl::Test::FakeHttpServer;

class TestRestTransfer : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void parseReplyReadsTheEnvelope_data();
    void parseReplyReadsTheEnvelope();
    void parseReplyPutsTheParseErrorInFront();
    void dataMembersMustHaveTheirType();

    void primitivesSendTheirMethodAndBody_data();
    void primitivesSendTheirMethodAndBody();
    void deleteCarriesItsBodyAndMarkerHeader();
    void loginPutReturnsTheAuthToken();
    void multipartPartsKeepNamesOrderAndHeaders();

    void statusOf400OrMoreIsATransportError_data();
    void statusOf400OrMoreIsATransportError();
    void noContentIsASuccessWithItsStatus();
    void serverDownIsATransportError();
    void timeoutAbortsAHangingCall();
    void delayedReplyWithoutTimeoutArrives();
    void closedConnectionIsATransportError();

    void urlKeepsAnEncodedSegmentAndItsQuery_data();
    void urlKeepsAnEncodedSegmentAndItsQuery();

private:
    // Builds an /api/ route on the fake server's port, so route "ldm/x" is received as target
    // "/api/ldm/x". It is valid only after init has listened.
    QUrl url(const QString &route) const
    {
        return formatApiUrl(FakeHttpServer::host(), m_server.port(), route);
    }

    FakeHttpServer m_server;
};

// Listens only while the port is still 0, that is, in the first test; later tests keep the port.
// The reset makes checks such as requestCount() == 1 count only the current test's call.
void TestRestTransfer::init()
{
    if (m_server.port() == 0)
        QVERIFY(m_server.listen());
    m_server.reset();
}

// Rows: reply text, whether parseReply yields a document, and the expected error. Success needs an
// object whose status object has an error_code. Code 0 passes even with null data. A nonzero code
// yields the server's error_message or, without one, a text naming the code, as with 3.
void TestRestTransfer::parseReplyReadsTheEnvelope_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("error");

    QTest::newRow("success") << QByteArray(R"({"data":[1],"status":{"error_code":0}})") << true << QString();
    QTest::newRow("code 0, data null") << QByteArray(R"({"data":null,"status":{"error_code":0}})") << true
                                       << QString();
    QTest::newRow("array") << QByteArray("[1,2]") << false << "Получена недопустимая структура данных.";
    QTest::newRow("no status") << QByteArray(R"({"data":[]})") << false
                               << "Получена недопустимая структура данных.";
    QTest::newRow("status not an object") << QByteArray(R"({"data":[],"status":0})") << false
                                          << "Получена недопустимая структура данных.";
    QTest::newRow("status without code") << QByteArray(R"({"data":[],"status":{"error_message":"x"}})")
                                         << false << "Получена недопустимая структура данных.";
    QTest::newRow("server error") << QByteArray(R"({"data":null,"status":{"error_code":3,"error_message":"Нет прав"}})")
                                  << false << "Нет прав";
    QTest::newRow("server error without text") << QByteArray(R"({"status":{"error_code":3}})") << false
                                               << "Сервер вернул ошибку с кодом 3.";
}

void TestRestTransfer::parseReplyReadsTheEnvelope()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, ok);
    QFETCH(QString, error);
    QString text;
    const QJsonDocument document = parseReply(reply, text);
    // Success is judged only by whether the returned document is non-null.
    QCOMPARE(!document.isNull(), ok);
    QCOMPARE(text, error);
}

void TestRestTransfer::parseReplyPutsTheParseErrorInFront()
{
    // The parse error is put in front of the text already held, so " (before)" must survive at the
    // end.
    QString text = QStringLiteral(" (before)");
    QVERIFY(parseReply("{\"data\":", text).isNull());
    QVERIFY2(text.startsWith("При обработке загруженных данных от сервера обнаружена ошибка: "), qPrintable(text));
    QVERIFY(text.endsWith(" (before)"));

    // An empty reply (a 204) is not JSON either.
    text.clear();
    QVERIFY(parseReply(QByteArray(), text).isNull());
    QVERIFY(text.startsWith("При обработке загруженных данных от сервера обнаружена ошибка: "));
}

void TestRestTransfer::dataMembersMustHaveTheirType()
{
    QString error;
    // Null data passes the envelope check but fails both the array and the object accessor, each
    // with its own exact text.
    const QJsonDocument nullData = parseReply(R"({"data":null,"status":{"error_code":0}})", error);
    QJsonArray array;
    QJsonObject object;
    QVERIFY(!replyDataArray(nullData, array, error));
    QCOMPARE(error, QString("Получена недопустимая структура данных. Не найден массив данных 'data'"));
    error.clear();
    QVERIFY(!replyDataObject(nullData, object, error));
    QCOMPARE(error, QString("Получена недопустимая структура данных. Не найден объект data'"));

    const QJsonDocument withArray = parseReply(R"({"data":[{"a":1}],"status":{"error_code":0}})", error);
    QVERIFY(replyDataArray(withArray, array, error));
    QCOMPARE(array.size(), 1);
}

// Rows: method and body. GET sends none, and PUT is tried both with and without a body.
void TestRestTransfer::primitivesSendTheirMethodAndBody_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("GET") << QByteArray("GET") << QByteArray();
    QTest::newRow("POST") << QByteArray("POST") << QByteArray(R"({"arguments":{"a":1}})");
    QTest::newRow("PUT") << QByteArray("PUT") << QByteArray(R"({"arguments":{}})");
    QTest::newRow("PUT empty") << QByteArray("PUT") << QByteArray();
}

void TestRestTransfer::primitivesSendTheirMethodAndBody()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, body);
    m_server.setReply(method, "/api/ldm/x", FakeHttpServer::json("answer"));
    const QNetworkRequest request = authorizedRequest(url("ldm/x"), "tok=en");
    QByteArray reply;
    QString error;
    TransferInfo info;
    int code = -1;
    // Each helper gets kNoTimeout and a TransferInfo, so the HTTP status can be read after the
    // call.
    if (method == "GET")
        code = httpGet(request, reply, error, kNoTimeout, &info);
    else if (method == "POST")
        code = httpPost(request, body, reply, error, kNoTimeout, &info);
    else
        code = putAndWait(request, body, reply, error, kNoTimeout, &info);
    // Code 0 means success and leaves the error empty.
    QCOMPARE(code, 0);
    QCOMPARE(error, QString());
    QCOMPARE(reply, QByteArray("answer"));
    QCOMPARE(info.httpStatus, 200);

    QCOMPARE(m_server.requestCount(), 1);
    const FakeHttpServer::Request sent = m_server.lastRequest();
    QCOMPARE(sent.method, method);
    QCOMPARE(sent.target, QByteArray("/api/ldm/x"));
    // The token given to authorizedRequest goes out unchanged in Auth-Token, including its '='
    // sign.
    QCOMPARE(sent.header("Auth-Token"), QByteArray("tok=en"));
    QCOMPARE(sent.body, body);
    // The client labels no JSON body; the network layer's default applies.
    QVERIFY(!sent.header("Content-Type").contains("json"));
    // None of these methods sends the "HTTP" marker header that DELETE carries.
    QVERIFY(!sent.hasHeader("HTTP"));
}

void TestRestTransfer::deleteCarriesItsBodyAndMarkerHeader()
{
    m_server.setReply("DELETE", "/api/ldm/loadsession/delete", FakeHttpServer::envelope(QJsonObject()));
    // The body, with an id beyond the 32-bit range, is compared byte for byte, so the helper must
    // send it unaltered.
    const QByteArray body = "{\n    \"arguments\": {\n        \"lds_id\": 5000000000\n    }\n}\n";
    QByteArray reply;
    QString error;
    QCOMPARE(httpDelete(authorizedRequest(url("ldm/loadsession/delete"), "T"), body, reply, error), 0);
    const FakeHttpServer::Request sent = m_server.lastRequest();
    QCOMPARE(sent.method, QByteArray("DELETE"));
    QCOMPARE(sent.header("HTTP"), QByteArray("DELETE"));
    QCOMPARE(sent.header("Auth-Token"), QByteArray("T"));
    QCOMPARE(sent.body, body);
    // Unlike the methods above, a DELETE body goes out with no Content-Type header at all.
    QVERIFY(!sent.hasHeader("Content-Type"));
}

// The login PUT reads the token from the Auth-Token reply header. Its request is built without
// authorizedRequest, so it must carry no token of its own.
void TestRestTransfer::loginPutReturnsTheAuthToken()
{
    FakeHttpServer::Reply login = FakeHttpServer::envelope(QJsonObject{{"usr_name", "Админ"}});
    login.headers.append(FakeHttpServer::Header("Auth-Token", "eyC2c8RqqKLdNxYddM=="));
    m_server.setReply("PUT", "/api/login", login);
    QNetworkRequest request(url("login"));
    QByteArray reply;
    QByteArray token;
    QString error;
    QCOMPARE(httpPutLogin(request, R"({"arguments":{}})", reply, token, error, kSessionCallTimeoutMs), 0);
    QCOMPARE(token, QByteArray("eyC2c8RqqKLdNxYddM=="));
    QVERIFY(!m_server.lastRequest().hasHeader("Auth-Token"));
}

void TestRestTransfer::multipartPartsKeepNamesOrderAndHeaders()
{
    m_server.setReply("POST", "/api/ldm/weights", FakeHttpServer::envelope(QJsonObject()));
    auto *multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    // Two parts, each with its own content type and a disposition naming it. Their order in the
    // body must match the order they were appended.
    for (const char *name : {"arguments.json", "weights.xml"}) {
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentTypeHeader, "text/xml; charset=UTF-8");
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QStringLiteral("form-data; name=\"%1\"; filename=\"%1\"").arg(name));
        part.setBody(QByteArray("body of ") + name);
        multiPart->append(part);
    }
    QByteArray reply;
    QString error;
    QCOMPARE(httpPostMultipart(authorizedRequest(url("ldm/weights"), "T"), multiPart, reply, error), 0);
    const FakeHttpServer::Request sent = m_server.lastRequest();
    QVERIFY(sent.header("Content-Type").startsWith("multipart/form-data; boundary="));
    const QByteArray body = sent.body;
    const int first = body.indexOf("name=\"arguments.json\"; filename=\"arguments.json\"");
    const int second = body.indexOf("name=\"weights.xml\"; filename=\"weights.xml\"");
    QVERIFY(first > 0);
    QVERIFY(second > first);
    QCOMPARE(body.count("text/xml; charset=UTF-8"), 2);
    QVERIFY(body.contains("body of weights.xml"));
}

// Rows: HTTP status, and the QNetworkReply error code httpGet must return for it.
void TestRestTransfer::statusOf400OrMoreIsATransportError_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("code");
    QTest::newRow("400") << 400 << int(QNetworkReply::ProtocolInvalidOperationError);
    QTest::newRow("404") << 404 << int(QNetworkReply::ContentNotFoundError);
    QTest::newRow("500") << 500 << int(QNetworkReply::InternalServerError);
    QTest::newRow("501") << 501 << int(QNetworkReply::OperationNotImplementedError);
}

// For an error status the "{}" body is not handed back: reply stays empty, error is set, and
// TransferInfo still holds the status.
void TestRestTransfer::statusOf400OrMoreIsATransportError()
{
    QFETCH(int, status);
    QFETCH(int, code);
    m_server.setReply("GET", "/api/ldm/carriage", FakeHttpServer::status(status, "{}"));
    QByteArray reply;
    QString error;
    TransferInfo info;
    QCOMPARE(httpGet(authorizedRequest(url("ldm/carriage"), "T"), reply, error, kNoTimeout, &info), code);
    QVERIFY(!error.isEmpty());
    QVERIFY(reply.isEmpty());
    QCOMPARE(info.httpStatus, status);
}

void TestRestTransfer::noContentIsASuccessWithItsStatus()
{
    m_server.setReply("GET", "/api/ldm/correlcalc", FakeHttpServer::status(204));
    // Filled beforehand, so the empty result shows a 204 clears the reply instead of leaving old
    // bytes.
    QByteArray reply = "stale";
    QString error;
    TransferInfo info;
    QCOMPARE(httpGet(authorizedRequest(url("ldm/correlcalc"), "T"), reply, error, kNoTimeout, &info), 0);
    QCOMPARE(info.httpStatus, 204);
    QVERIFY(reply.isEmpty());
}

void TestRestTransfer::serverDownIsATransportError()
{
    // A port with no listener, so the connection is refused and Qt's own error text comes back.
    const quint16 port = Axl::Test::freeTcpPort();
    QByteArray reply;
    QString error;
    const int code = httpGet(QNetworkRequest(formatApiUrl("127.0.0.1", port, "ldm/carriage")), reply, error);
    QCOMPARE(code, int(QNetworkReply::ConnectionRefusedError));
    QCOMPARE(error, QString("Connection refused"));
}

void TestRestTransfer::timeoutAbortsAHangingCall()
{
    // The fake server never answers, so only the 200 ms timeout ends the call and yields
    // TimeoutError with the fixed text.
    m_server.setReply("PUT", "/api/logout", FakeHttpServer::hang());
    QByteArray reply;
    QString error;
    const int code = putAndWait(QNetworkRequest(url("logout")), QByteArray(), reply, error, 200);
    QCOMPARE(code, int(QNetworkReply::TimeoutError));
    QCOMPARE(error, QString("Сервер не ответил за 1 с."));
}

// No timeout argument is passed, and the reply held back for 300 ms must still arrive intact.
void TestRestTransfer::delayedReplyWithoutTimeoutArrives()
{
    FakeHttpServer::Reply slow = FakeHttpServer::json("late");
    slow.delayMs = 300;
    m_server.setReply("GET", "/api/ldm/prognoz", slow);
    QByteArray reply;
    QString error;
    QCOMPARE(httpGet(QNetworkRequest(url("ldm/prognoz")), reply, error), 0);
    QCOMPARE(reply, QByteArray("late"));
}

void TestRestTransfer::closedConnectionIsATransportError()
{
    m_server.setReply("GET", "/api/ldm/carriage", FakeHttpServer::closeWithoutReply());
    QByteArray reply;
    QString error;
    // Only a nonzero code and some text are required; the exact code is not pinned.
    QVERIFY(httpGet(QNetworkRequest(url("ldm/carriage")), reply, error) != 0);
    QVERIFY(!error.isEmpty());
}

// Rows: raw segment and the target the server must receive. "a/b?c=d#e" becomes a%2Fb%3Fc%3Dd%23e,
// so slash, '?' and '#' stay inside the segment, and "50% x" becomes 50%25%20x.
void TestRestTransfer::urlKeepsAnEncodedSegmentAndItsQuery_data()
{
    QTest::addColumn<QString>("segment");
    QTest::addColumn<QByteArray>("target");
    QTest::newRow("cyrillic") << QString("иван") << QByteArray("/api/usr/user/%D0%B8%D0%B2%D0%B0%D0%BD?format=detail");
    QTest::newRow("slash and query") << QString("a/b?c=d#e") << QByteArray("/api/usr/user/a%2Fb%3Fc%3Dd%23e?format=detail");
    QTest::newRow("percent and blank") << QString("50% x") << QByteArray("/api/usr/user/50%25%20x?format=detail");
    QTest::newRow("plain") << QString("admin") << QByteArray("/api/usr/user/admin?format=detail");
}

void TestRestTransfer::urlKeepsAnEncodedSegmentAndItsQuery()
{
    QFETCH(QString, segment);
    QFETCH(QByteArray, target);
    // Any path is answered, so the encoded target need not be registered first.
    m_server.setDefaultReply(FakeHttpServer::envelope(QJsonObject()));
    QByteArray reply;
    QString error;
    // Only the segment is encoded. The literal "?format=detail" after it must reach the server as
    // the query, apart from the path.
    const QUrl requestUrl = url(QStringLiteral("usr/user/%1?format=detail").arg(apiPathSegment(segment)));
    QCOMPARE(httpGet(QNetworkRequest(requestUrl), reply, error), 0);
    QCOMPARE(m_server.lastRequest().target, target);
    QCOMPARE(m_server.lastRequest().query, QByteArray("format=detail"));
}

QTEST_GUILESS_MAIN(TestRestTransfer)
#include "tst_resttransfer.moc"
