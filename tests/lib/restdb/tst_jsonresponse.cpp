/*
 * Tests the JSON response helpers of the REST layer. jsonEnvelope builds the data, debug and
 * status envelope from a result object, and writeJsonResponse sends it through HttpResponse over a
 * real socket pair. The status helpers set code and reason phrase, parseJsonBody checks size,
 * emptiness, syntax and shape in that order, and getJsonArguments reads "arguments" from a parsed
 * HttpRequest. Envelopes are compared as exact bytes, so key order and number text are part of
 * what is checked. requestWithBody builds a PUT request in memory and feeds it to HttpRequest
 * until it is complete.
 */
#include "lib/http/httprequest.h"
#include "lib/http/httpresponse.h"
#include "lib/restdb/jsonresponse.h"

#include "common/socketpair.h"
#include "common/testsupport.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QtTest>

#include <functional>
#include <memory>

using namespace Axl::RestDb;
using Axl::Http::HttpRequest;
using Axl::Http::HttpResponse;

namespace {

using Axl::Test::SocketPair;

// Parses a literal; invalid or non-object JSON gives an empty object.
QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

// A complete request parsed from raw bytes.
std::unique_ptr<HttpRequest> requestWithBody(const QByteArray &body)
{
    // Content-Length is taken from the body size so the parser expects exactly the body bytes, 0
    // for an empty body.
    QByteArray raw = "PUT /api/login HTTP/1.1\r\nHost: localhost\r\nContent-Length: "
                     + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    QBuffer buffer(&raw);
    buffer.open(QIODevice::ReadOnly);
    Axl::Http::HttpListenerSettings settings;
    auto request = std::make_unique<HttpRequest>(settings);
    // Reads in steps until the request is complete or aborted. The cap of 100 reads keeps a
    // stalled parse from looping forever, and callers then check for complete.
    for (int step = 0; step < 100 && request->getStatus() != HttpRequest::complete
                       && request->getStatus() != HttpRequest::abort;
         ++step)
        request->readFromSocket(&buffer);
    return request;
}

using ResponseHelper = std::function<void(HttpResponse &)>;

} // namespace

// Registers the std::function type so it can serve as a QTest data column.
Q_DECLARE_METATYPE(ResponseHelper)

class tst_JsonResponse : public QObject
{
    Q_OBJECT

private slots:
    void envelopeIsGolden_data();
    void envelopeIsGolden();
    void writerSendsEnvelopeWithJsonTypeAndKeepsStatus();
    void statusHelpersSetCodeAndReason_data();
    void statusHelpersSetCodeAndReason();
    void bodyChecksRunInOrder_data();
    void bodyChecksRunInOrder();
    void bodyAtSizeLimit();
    void argumentsAreTakenFromTheRequestBody_data();
    void argumentsAreTakenFromTheRequestBody();
};

void tst_JsonResponse::envelopeIsGolden_data()
{
    QTest::addColumn<QByteArray>("result");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<bool>("failed");
    QTest::addColumn<int>("elapsed");
    QTest::addColumn<QByteArray>("envelope");

    const QString none;
    QTest::newRow("success with array data")
        << QByteArray(R"({"data":[{"a":1},"x"],"total_rows":2})") << none << none << false << 7
        << QByteArray(R"({"data":[{"a":1},"x"],"debug":{"elapsed_time":7},"status":{"error_code":0,"error_message":"","error_message_detail":"","total_rows":2}})");
    // A missing data member gives {} and a missing total_rows gives 0.
    QTest::newRow("no data gives empty object, no rows gives 0")
        << QByteArray("{}") << none << none << false << 0
        << QByteArray(R"({"data":{},"debug":{"elapsed_time":0},"status":{"error_code":0,"error_message":"","error_message_detail":"","total_rows":0}})");
    QTest::newRow("null data stays null")
        << QByteArray(R"({"data":null})") << none << none << false << 1
        << QByteArray(R"({"data":null,"debug":{"elapsed_time":1},"status":{"error_code":0,"error_message":"","error_message_detail":"","total_rows":0}})");
    QTest::newRow("scalar data")
        << QByteArray(R"({"data":"текст","total_rows":1})") << none << none << false << 3
        << QByteArray(R"({"data":"текст","debug":{"elapsed_time":3},"status":{"error_code":0,"error_message":"","error_message_detail":"","total_rows":1}})");
    // total_rows of 2.5 is not a whole number and becomes 0. total_sum 12.25 is copied, and the
    // non-numeric total_count becomes 0.
    QTest::newRow("fractional rows give 0, sums copied as numbers")
        << QByteArray(R"({"total_rows":2.5,"total_sum":12.25,"total_count":"x"})") << none << none << false << 4
        << QByteArray(R"({"data":{},"debug":{"elapsed_time":4},"status":{"error_code":0,"error_message":"","error_message_detail":"","total_count":0,"total_rows":0,"total_sum":12.25}})");
    // Without failure, the code is 0 and both texts are empty, whatever the result and the
    // arguments hold.
    QTest::newRow("success ignores the result's error code and the texts")
        << QByteArray(R"({"error_code":17})") << QStringLiteral("ignored") << QStringLiteral("also") << false << 5
        << QByteArray(R"({"data":{},"debug":{"elapsed_time":5},"status":{"error_code":0,"error_message":"","error_message_detail":"","total_rows":0}})");
    // A failure without error_code in the result gets code 1.
    QTest::newRow("failure without code gives 1")
        << QByteArray(R"({"data":[]})") << QStringLiteral("Ошибка") << QStringLiteral("подробно") << true << 9
        << QByteArray(R"({"data":[],"debug":{"elapsed_time":9},"status":{"error_code":1,"error_message":"Ошибка","error_message_detail":"подробно","total_rows":0}})");
    QTest::newRow("failure keeps numeric code")
        << QByteArray(R"({"error_code":17,"total_rows":3})") << QStringLiteral("e") << none << true << 0
        << QByteArray(R"({"data":{},"debug":{"elapsed_time":0},"status":{"error_code":17,"error_message":"e","error_message_detail":"","total_rows":3}})");
    // A text error code stays a string in the envelope.
    QTest::newRow("failure keeps text code")
        << QByteArray(R"({"error_code":"23505"})") << QStringLiteral("e") << none << true << 0
        << QByteArray(R"({"data":{},"debug":{"elapsed_time":0},"status":{"error_code":"23505","error_message":"e","error_message_detail":"","total_rows":0}})");
    QTest::newRow("failure with empty texts still writes them")
        << QByteArray("{}") << QString() << QString() << true << 0
        << QByteArray(R"({"data":{},"debug":{"elapsed_time":0},"status":{"error_code":1,"error_message":"","error_message_detail":"","total_rows":0}})");
    // Only known members are copied; extra is dropped. The data keys are sorted and escaped quotes
    // are preserved.
    QTest::newRow("other result members are not copied")
        << QByteArray(R"({"extra":1,"data":{"b":2,"a":"\"q\""}})") << none << none << false << 2
        << QByteArray(R"({"data":{"a":"\"q\"","b":2},"debug":{"elapsed_time":2},"status":{"error_code":0,"error_message":"","error_message_detail":"","total_rows":0}})");
}

void tst_JsonResponse::envelopeIsGolden()
{
    QFETCH(QByteArray, result);
    QFETCH(QString, error);
    QFETCH(QString, detail);
    QFETCH(bool, failed);
    QFETCH(int, elapsed);
    QFETCH(QByteArray, envelope);

    QCOMPARE(jsonEnvelope(object(result), error, detail, failed, elapsed), envelope);
}

void tst_JsonResponse::writerSendsEnvelopeWithJsonTypeAndKeepsStatus()
{
    // A real TCP pair, so the test captures the bytes exactly as the client would receive them.
    SocketPair sockets;
    QVERIFY(sockets.open(Axl::Test::freeTcpPort()));
    const QJsonObject result = object(R"({"data":[1,2],"total_rows":2})");
    // writeJsonResponse takes no detail, so the expected envelope is built with an empty one.
    const QByteArray expected =
        jsonEnvelope(result, QStringLiteral("Сбой"), QString(), true, 12);
    {
        HttpResponse response(sockets.peer());
        writeJsonResponse(response, result, QStringLiteral("Сбой"), true, 12);
        QVERIFY(response.hasSentHeaders());
        QVERIFY(!response.hasSentLastPart()); // the HTTP layer ends the answer
        // The final empty write ends the chunked body, which produces the 0 chunk checked below.
        response.write(QByteArray(), true);
    }
    const QByteArray wire = sockets.received();
    // A failed call still answers 200: the failure is in the envelope.
    QVERIFY2(wire.startsWith("HTTP/1.1 200 OK\r\n"), wire.constData());
    QVERIFY(wire.contains("\r\nContent-Type: application/json; charset=UTF-8\r\n"));
    // The body starts after the blank line that ends the headers.
    const QByteArray body = wire.mid(wire.indexOf("\r\n\r\n") + 4);
    // One chunk holding the envelope, then the end of the body.
    QCOMPARE(body, QByteArray::number(expected.size(), 16) + "\r\n" + expected + "\r\n0\r\n\r\n");
}

void tst_JsonResponse::statusHelpersSetCodeAndReason_data()
{
    QTest::addColumn<ResponseHelper>("helper");
    QTest::addColumn<QByteArray>("statusLine");

    using Helper = ResponseHelper;
    // The reason phrases are the helpers' own. 200 says Success, 500 has extra text, and 501 and
    // 503 carry phrases that differ from the standard ones for those codes.
    QTest::newRow("success") << Helper(setResponseSuccess) << QByteArray("HTTP/1.1 200 Success");
    QTest::newRow("no content") << Helper(setResponseNoContent) << QByteArray("HTTP/1.1 204 No Content");
    QTest::newRow("bad request") << Helper(setResponseBadRequest) << QByteArray("HTTP/1.1 400 Bad Request");
    QTest::newRow("internal error")
        << Helper(setResponseInternalError)
        << QByteArray("HTTP/1.1 500 Internal Server Error (Service Unavailable)");
    QTest::newRow("authorization required")
        << Helper(setResponseAuthorizationRequired) << QByteArray("HTTP/1.1 501 Authorization required");
    QTest::newRow("not implemented")
        << Helper(setResponseNotImplemented) << QByteArray("HTTP/1.1 503 Not implemented");
}

void tst_JsonResponse::statusHelpersSetCodeAndReason()
{
    QFETCH(ResponseHelper, helper);
    QFETCH(QByteArray, statusLine);

    SocketPair sockets;
    QVERIFY(sockets.open(Axl::Test::freeTcpPort()));
    {
        HttpResponse response(sockets.peer());
        helper(response);
        // The code is read from the status line: "HTTP/1.1 204 No Content".mid(9, 3) gives "204".
        QCOMPARE(response.getStatusCode(), statusLine.mid(9, 3).toInt());
        // Ending the response sends the headers, so the status line reaches the wire.
        response.write(QByteArray(), true);
    }
    const QByteArray wire = sockets.received();
    // The status line up to the first CRLF is compared whole, reason phrase included.
    QCOMPARE(wire.left(wire.indexOf("\r\n")), statusLine);
}

void tst_JsonResponse::bodyChecksRunInOrder_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("error");

    QTest::newRow("empty") << QByteArray() << false << QStringLiteral("Body отсутствует в запросе");
    QTest::newRow("broken json")
        << QByteArray(R"({"arguments": )") << false
        << QStringLiteral("При загрузке body запроса обнаружена ошибка: ")
               + QJsonParseError{0, QJsonParseError::UnterminatedObject}.errorString();
    // A bare null is rejected by the parser as an illegal value, so it fails at the syntax stage
    // rather than the shape stage.
    QTest::newRow("bare word") << QByteArray("null") << false
                               << QStringLiteral("При загрузке body запроса обнаружена ошибка: ")
                                      + QJsonParseError{0, QJsonParseError::IllegalValue}.errorString();
    // The array parses but is not an object, so it fails the shape check.
    QTest::newRow("array") << QByteArray(R"([{"arguments":{"a":1}}])") << false
                           << QStringLiteral("Недопустимые аргументы для метода.");
    // An object without arguments passes here; the presence of arguments is checked only by
    // getJsonArguments.
    QTest::newRow("object without arguments") << QByteArray(R"({"a":1})") << true << QString();
    QTest::newRow("object with arguments") << QByteArray(R"({"arguments":{"a":1}})") << true << QString();
}

void tst_JsonResponse::bodyChecksRunInOrder()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, ok);
    QFETCH(QString, error);

    QJsonDocument document;
    QString message;
    QCOMPARE(parseJsonBody(body, document, message), ok);
    QCOMPARE(message, error);
    if (ok)
        QVERIFY(document.isObject());
}

void tst_JsonResponse::bodyAtSizeLimit()
{
    // 134217728 is 128 * 1024 * 1024, the 128 MB named in the error message.
    const int limit = 134217728;
    // A valid object padded with blanks to one byte below the limit parses.
    QByteArray body(limit - 1, ' ');
    const QByteArray json = R"({"arguments":{"a":1}})";
    body.replace(body.size() - json.size(), json.size(), json);
    QJsonDocument document;
    QString error;
    QVERIFY2(parseJsonBody(body, document, error), qUtf8Printable(error));
    QCOMPARE(document.object().value(QStringLiteral("arguments")).toObject().value(QStringLiteral("a")).toInt(), 1);

    // At the limit the size check comes before any parsing.
    body.append(' ');
    QCOMPARE(body.size(), limit);
    // Exactly limit bytes is already rejected, so accepted bodies are strictly smaller than the
    // limit.
    QVERIFY(!parseJsonBody(body, document, error));
    QCOMPARE(error, QStringLiteral("Размер Body не может превышать 128 Мб"));
}

void tst_JsonResponse::argumentsAreTakenFromTheRequestBody_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QByteArray>("arguments");

    const QString bad = QStringLiteral("Недопустимые аргументы для метода.");
    QTest::newRow("login") << QByteArray(R"({"arguments":{"login":"ivanov","hash":"ab12"}})") << QString()
                           << QByteArray(R"({"hash":"ab12","login":"ivanov"})");
    QTest::newRow("empty body") << QByteArray() << QStringLiteral("Body отсутствует в запросе") << QByteArray();
    QTest::newRow("array body") << QByteArray("[1]") << bad << QByteArray();
    QTest::newRow("arguments is an array") << QByteArray(R"({"arguments":[1]})") << bad << QByteArray();
    // An empty arguments object is rejected just like a missing or non-object one.
    QTest::newRow("arguments is empty") << QByteArray(R"({"arguments":{}})") << bad << QByteArray();
    QTest::newRow("no arguments") << QByteArray(R"({"args":{"a":1}})") << bad << QByteArray();
}

void tst_JsonResponse::argumentsAreTakenFromTheRequestBody()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, error);
    QFETCH(QByteArray, arguments);

    const auto request = requestWithBody(body);
    // Each row first requires a fully parsed request, including the empty body with Content-Length
    // 0.
    QCOMPARE(request->getStatus(), HttpRequest::complete);
    QJsonObject result;
    QString message;
    QCOMPARE(getJsonArguments(*request, result, message), error.isEmpty());
    QCOMPARE(message, error);
    if (error.isEmpty())
        QCOMPARE(QJsonDocument(result).toJson(QJsonDocument::Compact), arguments);
}

QTEST_GUILESS_MAIN(tst_JsonResponse)
#include "tst_jsonresponse.moc"
