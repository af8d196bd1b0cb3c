#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QPair>
#include <QString>
#include <QThread>

#include <memory>

class QObject;
class QNetworkAccessManager;

namespace Axl::Http {

// What one outgoing HTTP call brought back.
struct BlockingHttpReply
{
    // A QNetworkReply::NetworkError code; 0 when the call succeeded.
    int error = 0;
    QString errorText;
    // The HTTP status of the answer; 0 when none arrived.
    int httpStatus = 0;
    // True when the call was given up after its time-out.
    bool timedOut = false;
    QByteArray body;
    // Raw reply headers in the order received (several Set-Cookie lines
    // arrive joined by line feeds, as QNetworkReply gives them).
    QList<QPair<QByteArray, QByteArray>> headers;

    bool ok() const { return error == 0; }
    // The value of the header of that name (case-insensitive); empty when absent.
    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
};

// Outgoing HTTP calls for code running on connection handler threads. The
// calls run on one QNetworkAccessManager that lives on a thread of its own;
// the calling thread only waits for the answer (no event loop is spun on
// it, so it cannot be re-entered meanwhile), at most for the time-out, after
// which the call is aborted and answered as a failure.
//
// Cookies are neither stored nor added by the client: whatever a call
// sends it sets itself. Redirects are not followed.
//
// send() may be called from any thread except the client's own, and from
// many threads at once.
class BlockingHttpClient
{
public:
    static constexpr int kDefaultTimeoutMs = 30000;

    explicit BlockingHttpClient(const QString &threadName = QStringLiteral("BlockingHttpClient"));
    ~BlockingHttpClient();
    BlockingHttpClient(const BlockingHttpClient &) = delete;
    BlockingHttpClient &operator=(const BlockingHttpClient &) = delete;

    // Sends `method` with `body` (empty: none) and waits for the whole
    // answer, at most `timeoutMs` milliseconds. A time-out gives
    // QNetworkReply::TimeoutError with `timedOut` set.
    BlockingHttpReply send(const QByteArray &method, const QNetworkRequest &request,
                           const QByteArray &body = QByteArray(), int timeoutMs = kDefaultTimeoutMs);

    struct Call;

private:
    void start(const std::shared_ptr<Call> &call);

    QThread m_thread;
    QObject *m_context = nullptr;                   // lives on m_thread
    QNetworkAccessManager *m_manager = nullptr;     // child of m_context
};

} // namespace Axl::Http
