/*
 * Turns an executer's result object into the JSON reply envelope and writes it into an HTTP
 * response, and checks and parses JSON request bodies. writeJsonResponse hands the whole body to
 * jsonEnvelope and touches only the content type and body, so callers set the status separately
 * with one of the setResponse helpers. getJsonArguments builds on parseJsonBody, which checks
 * emptiness, size, syntax and object form in that order. Every client-facing error text goes
 * through Qt translation under one context.
 */
#include "lib/restdb/jsonresponse.h"

#include "lib/http/httprequest.h"
#include "lib/http/httpresponse.h"

#include <QCoreApplication>
#include <QJsonValue>

namespace Axl::RestDb {

namespace {

// Translation context under which all the texts below are looked up; renaming it detaches them
// from existing translations.
const char kContext[] = "JsonResponse";
const char kNoBody[] = "Body отсутствует в запросе";
const char kBodyTooLarge[] = "Размер Body не может превышать 128 Мб";
const char kParseError[] = "При загрузке body запроса обнаружена ошибка: %1";
const char kBadArguments[] = "Недопустимые аргументы для метода.";

constexpr qint64 kMaxBodySize = 134217728; // 128 MiB

const QString kData = QStringLiteral("data");
const QString kStatus = QStringLiteral("status");
const QString kDebug = QStringLiteral("debug");
const QString kElapsedTime = QStringLiteral("elapsed_time");
const QString kTotalRows = QStringLiteral("total_rows");
const QString kTotalSum = QStringLiteral("total_sum");
const QString kTotalCount = QStringLiteral("total_count");
const QString kErrorCode = QStringLiteral("error_code");
const QString kErrorMessage = QStringLiteral("error_message");
const QString kErrorMessageDetail = QStringLiteral("error_message_detail");
const QString kArguments = QStringLiteral("arguments");

QString tr(const char *text)
{
    return QCoreApplication::translate(kContext, text);
}

// A null text would not be written as "".
QString orEmpty(const QString &text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

} // namespace

QByteArray jsonEnvelope(const QJsonObject &result, const QString &error, const QString &detail,
                        bool failed, int elapsedMs)
{
    QJsonObject envelope;
    // The result's "data" is copied whatever its JSON type; a missing key gives an empty object,
    // so a reply always carries "data".
    const auto data = result.constFind(kData);
    envelope.insert(kData, data == result.constEnd() ? QJsonValue(QJsonObject()) : data.value());

    QJsonObject status;
    // "total_rows" is always written, and a missing or non-numeric value gives 0; the two totals
    // below appear only when the result carries them, as doubles.
    status.insert(kTotalRows, result.value(kTotalRows).toInt(0));
    if (result.contains(kTotalSum))
        status.insert(kTotalSum, result.value(kTotalSum).toDouble(0));
    if (result.contains(kTotalCount))
        status.insert(kTotalCount, result.value(kTotalCount).toDouble(0));
    if (failed) {
        const auto code = result.constFind(kErrorCode);
        // In the failure form the result's own error_code is passed through when present,
        // otherwise 1 is used.
        status.insert(kErrorCode, code == result.constEnd() ? QJsonValue(1) : code.value());
        status.insert(kErrorMessage, orEmpty(error));
        status.insert(kErrorMessageDetail, orEmpty(detail));
    } else {
        // The success form always writes code 0 and empty messages, so any error_code left in the
        // result is ignored.
        status.insert(kErrorCode, 0);
        status.insert(kErrorMessage, QStringLiteral(""));
        status.insert(kErrorMessageDetail, QStringLiteral(""));
    }
    envelope.insert(kStatus, status);
    envelope.insert(kDebug, QJsonObject{{kElapsedTime, elapsedMs}});
    return QJsonDocument(envelope).toJson(QJsonDocument::Compact);
}

void writeJsonResponse(Http::HttpResponse &response, const QJsonObject &result,
                       const QString &error, const QString &detail, bool failed, int elapsedMs)
{
    const QByteArray body = jsonEnvelope(result, error, detail, failed, elapsedMs);
    response.setHeader("Content-Type", "application/json; charset=UTF-8");
    // Only the header and body are set here; the status line must already have been chosen by a
    // setResponse helper.
    response.write(body, false);
}

void writeJsonResponse(Http::HttpResponse &response, const QJsonObject &result,
                       const QString &error, bool failed, int elapsedMs)
{
    // The null detail is written as "" in the failure form through orEmpty.
    writeJsonResponse(response, result, error, QString(), failed, elapsedMs);
}

bool parseJsonBody(const QByteArray &body, QJsonDocument &document, QString &error)
{
    // Emptiness is tested first, so an empty body reports the missing-body text rather than a
    // parse error.
    if (body.isEmpty()) {
        error = tr(kNoBody);
        return false;
    }
    // The test uses >=, so a body of exactly 134217728 bytes is already refused, and oversized
    // input never reaches the parser.
    if (body.size() >= kMaxBodySize) {
        error = tr(kBodyTooLarge);
        return false;
    }
    QJsonParseError parseError;
    document = QJsonDocument::fromJson(body, &parseError);
    // A syntax error gives a null document; Qt's parse message fills the %1 of the text.
    if (document.isNull()) {
        error = tr(kParseError).arg(parseError.errorString());
        return false;
    }
    // A well-formed top-level array parses but is refused with the bad-arguments text.
    if (!document.isObject()) {
        error = tr(kBadArguments);
        return false;
    }
    return true;
}

bool getJsonArguments(Http::HttpRequest &request, QJsonObject &arguments, QString &error)
{
    QJsonDocument document;
    if (!parseJsonBody(request.getBody(), document, error))
        return false;
    // A missing or non-object "arguments" becomes an empty object through toObject, so
    // {"arguments": []} fails the same way as {"arguments": {}}.
    arguments = document.object().value(kArguments).toObject();
    if (arguments.isEmpty()) {
        error = tr(kBadArguments);
        return false;
    }
    return true;
}

// These helpers set only the status code and reason text and leave headers and body alone.
void setResponseSuccess(Http::HttpResponse &response)
{
    response.setStatus(200, "Success");
}

void setResponseNoContent(Http::HttpResponse &response)
{
    response.setStatus(204, "No Content");
}

void setResponseBadRequest(Http::HttpResponse &response)
{
    response.setStatus(400, "Bad Request");
}

void setResponseInternalError(Http::HttpResponse &response)
{
    response.setStatus(500, "Internal Server Error (Service Unavailable)");
}

void setResponseAuthorizationRequired(Http::HttpResponse &response)
{
    response.setStatus(501, "Authorization required");
}

void setResponseNotImplemented(Http::HttpResponse &response)
{
    response.setStatus(503, "Not implemented");
}

} // namespace Axl::RestDb
