#pragma once

#include <QByteArray>
#include <QString>

class QHttpMultiPart;
class QNetworkRequest;

namespace Axl::Client {

// Time-outs of the synchronous server calls, in milliseconds. The long
// service runs (correlation, prognosis, restore) and the data calls wait
// without a limit; login, logout and the program-module list give up after
// 30 seconds, the logout at program exit after 10, so exit never hangs.
inline constexpr int kNoTimeout = 0;
inline constexpr int kSessionCallTimeoutMs = 30000;
inline constexpr int kExitLogoutTimeoutMs = 10000;

// What a transfer gives back besides the body: the HTTP status of the reply
// (0 when none arrived) and, for the login, the Auth-Token header.
struct TransferInfo
{
    int httpStatus = 0;
    QByteArray authToken;
};

// The synchronous transfer primitives. Each sends one request on a network
// manager of its own, waits for the reply in a local event loop (the GUI
// keeps running meanwhile) and returns the QNetworkReply error code, 0 for
// success. On an error the reply's error string goes into `error`;
// otherwise the whole body goes into `reply`. An HTTP status of 400 or more
// is an error. With a time-out above 0 a call that has not finished by then
// is aborted and reported as QNetworkReply::TimeoutError with the text
// "Сервер не ответил за %1 с.".
int httpGet(const QNetworkRequest &request, QByteArray &reply, QString &error,
            int timeoutMs = kNoTimeout, TransferInfo *info = nullptr);
int httpPost(const QNetworkRequest &request, const QByteArray &body, QByteArray &reply,
             QString &error, int timeoutMs = kNoTimeout, TransferInfo *info = nullptr);
int putAndWait(const QNetworkRequest &request, const QByteArray &body, QByteArray &reply,
               QString &error, int timeoutMs = kNoTimeout, TransferInfo *info = nullptr);
// PUT that also hands back the value of the reply header Auth-Token.
int httpPutLogin(const QNetworkRequest &request, const QByteArray &body, QByteArray &reply,
                 QByteArray &token, QString &error, int timeoutMs = kNoTimeout,
                 TransferInfo *info = nullptr);
// DELETE with a body (a custom request, so the body is sent) and the extra
// raw header HTTP: DELETE.
int httpDelete(const QNetworkRequest &request, const QByteArray &body, QByteArray &reply,
               QString &error, int timeoutMs = kNoTimeout, TransferInfo *info = nullptr);
// POST of a multipart body; the primitive takes ownership of `multiPart`.
int httpPostMultipart(const QNetworkRequest &request, QHttpMultiPart *multiPart, QByteArray &reply,
                      QString &error, int timeoutMs = kNoTimeout, TransferInfo *info = nullptr);

} // namespace Axl::Client
