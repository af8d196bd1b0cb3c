/*
 * Turns one REST call into a bool and an error text. restExchange picks the transfer primitive by
 * method, restUpload uses the multipart POST, and both pass the primitive's code and the reply's
 * HTTP status to finish. finish is the single place where a transport error gets the caller's
 * prefix and where a 204 becomes a failure, so every request function built on these reports
 * errors the same way.
 */
#include "client/shell/restcall.h"

#include <QCoreApplication>
#include <QNetworkRequest>

namespace Axl::Client {

namespace {

const char *const kAlreadyRunning = "Запрос уже выполняется.";
constexpr int kNoContent = 204;

// The transport code is checked first, so a network failure keeps its own text behind the prefix.
// Only a transfer that returned 0 is checked for 204, and that case replaces whatever `error` held
// instead of prepending.
bool finish(int code, const TransferInfo &info, QString &error, const QString &prefix)
{
    if (code != 0) {
        error.prepend(prefix);
        return false;
    }
    if (info.httpStatus == kNoContent) {
        error = QCoreApplication::translate("RestCall", kAlreadyRunning);
        return false;
    }
    return true;
}

} // namespace

bool restExchange(RestMethod method, const QNetworkRequest &request, const QByteArray &body,
                  QByteArray &reply, QString &error, const QString &prefix, int timeoutMs)
{
    TransferInfo info;
    int code = 0;
    switch (method) {
    case RestMethod::Get:
        code = httpGet(request, reply, error, timeoutMs, &info);
        break;
    case RestMethod::Post:
        code = httpPost(request, body, reply, error, timeoutMs, &info);
        break;
    case RestMethod::Put:
        code = putAndWait(request, body, reply, error, timeoutMs, &info);
        break;
    case RestMethod::Delete:
        code = httpDelete(request, body, reply, error, timeoutMs, &info);
        break;
    }
    return finish(code, info, error, prefix);
}

bool restUpload(const QNetworkRequest &request, QHttpMultiPart *multiPart, QByteArray &reply,
                QString &error, const QString &prefix, int timeoutMs)
{
    TransferInfo info;
    // The primitive reparents `multiPart` to its network reply, so it is freed with the reply.
    const int code = httpPostMultipart(request, multiPart, reply, error, timeoutMs, &info);
    return finish(code, info, error, prefix);
}

} // namespace Axl::Client
