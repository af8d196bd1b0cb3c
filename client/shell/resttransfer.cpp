/*
 * Implements the synchronous HTTP primitives on one shared routine, transfer. Each public function
 * passes a starter lambda that issues its verb on a fresh QNetworkAccessManager. transfer then
 * runs a local event loop until the reply finishes or a single-shot timer aborts it. The result
 * code, the HTTP status and, on success, the body and Auth-Token header are copied out before the
 * manager, and with it the reply, is destroyed on return. DELETE and multipart POST make the reply
 * the parent of the objects their body is read from, so those are freed with it.
 */
#include "client/shell/resttransfer.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QEventLoop>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <functional>
#include <memory>

namespace Axl::Client {

namespace {

// Rounds up to whole seconds: 10000 ms gives 10, 1500 ms gives 2, and anything from 1 to 999 ms
// gives 1, never 0.
QString timeoutText(int timeoutMs)
{
    return QCoreApplication::translate("RestTransfer", "Сервер не ответил за %1 с.")
        .arg(QString::number((timeoutMs + 999) / 1000));
}

const QByteArray kAuthTokenHeader = QByteArrayLiteral("Auth-Token");
// Name and value of the marker header that httpDelete adds to every DELETE.
const QByteArray kDeleteMarkerHeader = QByteArrayLiteral("HTTP");
const QByteArray kDeleteVerb = QByteArrayLiteral("DELETE");

using Starter = std::function<QNetworkReply *(QNetworkAccessManager &)>;

// Starts one request on a manager of its own and waits for it to finish.
int transfer(const Starter &start, QByteArray &reply, QString &error, int timeoutMs,
             TransferInfo *info, QByteArray *token)
{
    QNetworkAccessManager manager;
    QNetworkReply *networkReply = start(manager);
    bool timedOut = false;
    // A reply that is already finished when start returns skips the loop, since its finished
    // signal has fired and would never quit the loop.
    if (!networkReply->isFinished()) {
        QEventLoop loop;
        QObject::connect(networkReply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer timer;
        if (timeoutMs > 0) {
            timer.setSingleShot(true);
            // The reply is the connection's context, so the connection is dropped if the reply
            // goes away. abort() makes the reply emit finished, which ends the loop.
            QObject::connect(&timer, &QTimer::timeout, networkReply, [&timedOut, networkReply] {
                timedOut = true;
                networkReply->abort();
            });
            timer.start(timeoutMs);
        }
        loop.exec();
        timer.stop();
    }

    int code = networkReply->error();
    // The status is read on every path, errors included, so a 4xx or 5xx reply still reports its
    // code; with no reply it is 0.
    if (info)
        info->httpStatus = networkReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The time-out is checked before the reply's own error because an aborted reply carries a
    // cancel error; that code and text are replaced by TimeoutError and the time-out text.
    if (timedOut) {
        code = QNetworkReply::TimeoutError;
        error = timeoutText(timeoutMs);
    } else if (code != QNetworkReply::NoError) {
        error = networkReply->errorString();
    } else {
        reply = networkReply->readAll();
        // The Auth-Token value is read only on success. On failure `token` and info->authToken
        // keep what they held.
        const QByteArray received = networkReply->rawHeader(kAuthTokenHeader);
        if (token)
            *token = received;
        if (info)
            info->authToken = received;
    }
    networkReply->close();
    // The reply goes away with the manager.
    return code;
}

} // namespace

int httpGet(const QNetworkRequest &request, QByteArray &reply, QString &error, int timeoutMs,
            TransferInfo *info)
{
    // The lambdas capture by reference, which holds because transfer calls them before it returns.
    return transfer([&](QNetworkAccessManager &m) { return m.get(request); }, reply, error,
                    timeoutMs, info, nullptr);
}

int httpPost(const QNetworkRequest &request, const QByteArray &body, QByteArray &reply,
             QString &error, int timeoutMs, TransferInfo *info)
{
    return transfer([&](QNetworkAccessManager &m) { return m.post(request, body); }, reply, error,
                    timeoutMs, info, nullptr);
}

int putAndWait(const QNetworkRequest &request, const QByteArray &body, QByteArray &reply,
               QString &error, int timeoutMs, TransferInfo *info)
{
    return transfer([&](QNetworkAccessManager &m) { return m.put(request, body); }, reply, error,
                    timeoutMs, info, nullptr);
}

int httpPutLogin(const QNetworkRequest &request, const QByteArray &body, QByteArray &reply,
                 QByteArray &token, QString &error, int timeoutMs, TransferInfo *info)
{
    return transfer([&](QNetworkAccessManager &m) { return m.put(request, body); }, reply, error,
                    timeoutMs, info, &token);
}

int httpDelete(const QNetworkRequest &request, const QByteArray &body, QByteArray &reply,
               QString &error, int timeoutMs, TransferInfo *info)
{
    return transfer(
        [&](QNetworkAccessManager &m) {
            QNetworkRequest deleteRequest(request);
            deleteRequest.setRawHeader(kDeleteMarkerHeader, kDeleteVerb);
            auto buffer = std::make_unique<QBuffer>();
            buffer->setData(body);
            buffer->open(QIODevice::ReadOnly);
            QNetworkReply *networkReply = m.sendCustomRequest(deleteRequest, kDeleteVerb, buffer.get());
            // sendCustomRequest reads the body from a device that must stay open while the request
            // runs, so the buffer becomes the reply's child rather than being freed when the
            // lambda ends.
            buffer.release()->setParent(networkReply);
            return networkReply;
        },
        reply, error, timeoutMs, info, nullptr);
}

int httpPostMultipart(const QNetworkRequest &request, QHttpMultiPart *multiPart, QByteArray &reply,
                      QString &error, int timeoutMs, TransferInfo *info)
{
    return transfer(
        [&](QNetworkAccessManager &m) {
            QNetworkReply *networkReply = m.post(request, multiPart);
            // The reply becomes the parent of `multiPart`, so the form lives until the manager
            // deletes the reply.
            multiPart->setParent(networkReply);
            return networkReply;
        },
        reply, error, timeoutMs, info, nullptr);
}

} // namespace Axl::Client
