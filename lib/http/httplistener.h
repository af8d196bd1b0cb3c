#pragma once

#include "lib/http/httplistenersettings.h"

#include <QString>
#include <QTcpServer>

#include <atomic>
#include <memory>

class QSettings;

namespace Axl::Http {

class HttpConnectionHandlerPool;
class HttpRequestHandler;

// Native socket descriptor handed from the listener to a connection handler.
typedef qint64 tSocketDescriptor;

// Answers the raw 503 text on an accepted descriptor that no handler takes
// and closes it at once: nothing of it is kept.
void refuseDescriptor(qintptr socketDescriptor);

// True when the client has closed its side of the accepted connection
// without sending a single byte: there is nothing to answer.
bool isClosedWithoutRequest(qintptr socketDescriptor);

// Accepts TCP connections for one INI group (`listener` or `redirect`) and
// hands each to a free connection handler of its pool; with every handler
// busy it answers the raw 503 text and closes.
class HttpListener : public QTcpServer
{
    Q_OBJECT
    Q_DISABLE_COPY(HttpListener)
public:
    // Reads the group `settings` is positioned on once, then listens. Check
    // isListening()/startError(): a listener that could not start serves nothing.
    HttpListener(QSettings *settings, HttpRequestHandler *requestHandler,
                 QObject *parent = nullptr);
    ~HttpListener() override;

    // Starts listening on the configured host and port. False, with the
    // reason in startError(), when the TLS files are unusable or the bind fails.
    bool listen();

    QString startError() const { return m_startError; }

    // Pause after accept() failed (out of descriptors) before accepting again.
    static constexpr int kAcceptRetryMs = 100;

    qint64 getAcceptedCount() const { return m_acceptedCount.load(); }
    qint64 getRejectedCount() const { return m_rejectedCount.load(); }
    HttpConnectionHandlerPool *getPool() const { return m_pool.get(); }

signals:
    void handleConnection(tSocketDescriptor socketDescriptor);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    void acceptFailed(QAbstractSocket::SocketError error);

    QSettings *m_settings;
    HttpRequestHandler *m_requestHandler;
    std::unique_ptr<HttpConnectionHandlerPool> m_pool;
    std::atomic<qint64> m_acceptedCount{0};
    std::atomic<qint64> m_rejectedCount{0};
    QString m_settingsError;
    const HttpListenerSettings m_listenerSettings;
    QString m_startError;
};

} // namespace Axl::Http
