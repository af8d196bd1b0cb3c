#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace Axl::Http {
class HttpRequest;
class HttpResponse;
} // namespace Axl::Http

namespace Axl::RestDb {

// The reply envelope {"data", "debug": {"elapsed_time"}, "status": {...}} of
// `result` (an executer's result object), serialised compactly. `failed`
// selects the failure form of "status" with `error` and `detail`.
QByteArray jsonEnvelope(const QJsonObject &result, const QString &error, const QString &detail,
                        bool failed, int elapsedMs);

// Writes the envelope as the body of `response` with the JSON content type.
// The status line is left as the response holds it.
void writeJsonResponse(Http::HttpResponse &response, const QJsonObject &result,
                       const QString &error, const QString &detail, bool failed, int elapsedMs);
void writeJsonResponse(Http::HttpResponse &response, const QJsonObject &result,
                       const QString &error, bool failed, int elapsedMs);

// Checks and parses a JSON request body, which must be an object.
bool parseJsonBody(const QByteArray &body, QJsonDocument &document, QString &error);

// The non-empty "arguments" object of the request's JSON body.
bool getJsonArguments(Http::HttpRequest &request, QJsonObject &arguments, QString &error);

void setResponseSuccess(Http::HttpResponse &response);               // 200 "Success"
void setResponseNoContent(Http::HttpResponse &response);             // 204 "No Content"
void setResponseBadRequest(Http::HttpResponse &response);            // 400 "Bad Request"
void setResponseInternalError(Http::HttpResponse &response);         // 500
void setResponseAuthorizationRequired(Http::HttpResponse &response); // 501
void setResponseNotImplemented(Http::HttpResponse &response);        // 503

} // namespace Axl::RestDb
