/*
 * Runs HTTP calls on a QNetworkAccessManager living on its own thread, while callers on other
 * threads block on a wait condition. send() packs each call into a shared Call, queues start()
 * onto the client's thread and waits. start() issues the request; when the reply finishes, collect
 * copies the status, body and headers into the Call and wakes the waiter. The Call's mutex-guarded
 * finished flag decides which side answers: a waiter that times out sets it first, so a later
 * completion is dropped.
 */
#include "lib/http/blockinghttpclient.h"

#include <QDeadlineTimer>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QPointer>
#include <QWaitCondition>

namespace Axl::Http {

QByteArray BlockingHttpReply::header(const QByteArray &name) const
{
    // Linear search; the first matching header wins.
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return QByteArray();
}

bool BlockingHttpReply::hasHeader(const QByteArray &name) const
{
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// One call, shared by the waiting thread and the client's thread; whoever
// is last lets it go.
struct BlockingHttpClient::Call
{
    QByteArray method;
    QNetworkRequest request;
    QByteArray body;

    QMutex mutex;
    QWaitCondition finishedCondition;
    bool finished = false;          // guarded by mutex
    BlockingHttpReply reply;        // guarded by mutex

    QPointer<QNetworkReply> networkReply; // client's thread only

    // Stores the outcome unless the call was already answered (given up or
    // finished) and wakes the waiting thread.
    void complete(BlockingHttpReply &&outcome)
    {
        QMutexLocker locker(&mutex);
        // A completion arriving after a time-out is discarded.
        if (finished)
            return;
        reply = std::move(outcome);
        finished = true;
        finishedCondition.wakeAll();
    }
};

namespace {

// Calls of different users share the manager: none may see another's
// cookies, so nothing is kept. Cookies a call needs are set on its request.
class NoCookieJar : public QNetworkCookieJar
{
public:
    // No cookies are offered for any URL, and none are stored.
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

bool sendsWithoutBody(const QByteArray &method, const QByteArray &body)
{
    // A non-empty body always goes with the request.
    if (!body.isEmpty())
        return false;
    const QByteArray upper = method.toUpper();
    // Only these methods send an empty body as no body at all; a POST with an empty body still
    // uses the body overload.
    return upper == "GET" || upper == "HEAD" || upper == "DELETE";
}

BlockingHttpReply failure(int error, const QString &text)
{
    BlockingHttpReply reply;
    reply.error = error;
    reply.errorText = text;
    return reply;
}

} // namespace

BlockingHttpClient::BlockingHttpClient(const QString &threadName)
{
    m_thread.setObjectName(threadName);
    // m_context has no parent and lives on m_thread, so lambdas queued to it run on the client's
    // thread.
    m_context = new QObject;
    m_context->moveToThread(&m_thread);
    m_thread.start();
    // The blocking connection makes the constructor wait until the manager exists on the client's
    // thread.
    QMetaObject::invokeMethod(
        m_context,
        [this] {
            m_manager = new QNetworkAccessManager(m_context);
            m_manager->setCookieJar(new NoCookieJar);
        },
        Qt::BlockingQueuedConnection);
}

BlockingHttpClient::~BlockingHttpClient()
{
    // Aborting answers every call still waiting (finished() fires at once).
    QMetaObject::invokeMethod(
        m_context,
        [this] {
            const auto replies = m_manager->findChildren<QNetworkReply *>();
            for (QNetworkReply *reply : replies)
                reply->abort();
            // Deleting the manager also deletes the replies still parented to it.
            delete m_manager;
            m_manager = nullptr;
        },
        Qt::BlockingQueuedConnection);
    // The thread is stopped before m_context is deleted, so no queued lambda can run on it during
    // deletion.
    m_thread.quit();
    m_thread.wait();
    delete m_context;
}

BlockingHttpReply BlockingHttpClient::send(const QByteArray &method, const QNetworkRequest &request,
                                           const QByteArray &body, int timeoutMs)
{
    auto call = std::make_shared<Call>();
    call->method = method;
    call->request = request;
    // A redirect is the answer; it is never followed.
    call->request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    call->body = body;

    // Waiting here would block the very event loop that must answer, so the call fails at once.
    if (QThread::currentThread() == &m_thread)
        return failure(QNetworkReply::OperationCanceledError,
                       QStringLiteral("BlockingHttpClient: send() called on the client's own thread"));

    // The lambda holds a copy of the shared pointer, keeping the Call alive until start runs.
    QMetaObject::invokeMethod(m_context, [this, call] { start(call); }, Qt::QueuedConnection);

    QMutexLocker locker(&call->mutex);
    // A negative time-out counts as 0. The deadline is absolute, so repeated wake-ups do not
    // lengthen the total wait.
    QDeadlineTimer deadline(qMax(0, timeoutMs));
    while (!call->finished) {
        // wait returns false at the deadline; the loop waits again after a wake-up that left
        // finished unset.
        if (!call->finishedCondition.wait(&call->mutex, deadline))
            break;
    }
    if (call->finished)
        return call->reply;

    // Given up: answer now, abort the call on the client's thread.
    call->finished = true;
    locker.unlock();
    // After send returns, only this captured pointer, and collect's, keep the Call alive.
    QMetaObject::invokeMethod(
        m_context,
        [call] {
            // networkReply is a QPointer, so it is null once the reply has been deleted.
            if (call->networkReply)
                call->networkReply->abort();
        },
        Qt::QueuedConnection);
    BlockingHttpReply reply = failure(QNetworkReply::TimeoutError,
                                      QStringLiteral("No answer within %1 ms").arg(timeoutMs));
    reply.timedOut = true;
    return reply;
}

void BlockingHttpClient::start(const std::shared_ptr<Call> &call)
{
    {
        // A call given up before start ran has finished set, so nothing is sent.
        QMutexLocker locker(&call->mutex);
        if (call->finished)
            return; // given up before it started
    }
    // m_manager is null once the destructor's cleanup has run on this thread.
    if (!m_manager) {
        call->complete(failure(QNetworkReply::OperationCanceledError,
                               QStringLiteral("BlockingHttpClient: closed")));
        return;
    }
    QNetworkReply *reply = sendsWithoutBody(call->method, call->body)
        ? m_manager->sendCustomRequest(call->request, call->method)
        : m_manager->sendCustomRequest(call->request, call->method, call->body);
    call->networkReply = reply;
    // collect holds the shared pointer, keeping the Call alive until the reply finishes.
    const auto collect = [call, reply] {
        BlockingHttpReply outcome;
        outcome.error = int(reply->error());
        if (outcome.error != QNetworkReply::NoError)
            outcome.errorText = reply->errorString();
        outcome.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A reply that is not open leaves the body empty.
        if (reply->isOpen())
            outcome.body = reply->readAll();
        for (const auto &pair : reply->rawHeaderPairs())
            outcome.headers.append({pair.first, pair.second});
        reply->deleteLater();
        call->complete(std::move(outcome));
    };
    // A reply already finished is collected now, without waiting for a signal.
    if (reply->isFinished())
        collect();
    else
        QObject::connect(reply, &QNetworkReply::finished, m_context, collect);
}

} // namespace Axl::Http
