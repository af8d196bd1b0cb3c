#pragma once

#include "lib/http/httplistenersettings.h"

#include <QList>
#include <QPair>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <memory>
#include <mutex>

class QSslConfiguration;

namespace Axl::Http {

class HttpConnectionHandler;
class HttpRequestHandler;

// The connection handlers of one listener: each owns one thread and one
// reusable socket. Handlers are made on demand up to maxThreads; the cleanup
// timer releases idle handlers above minThreads, one per tick.
class HttpConnectionHandlerPool : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(HttpConnectionHandlerPool)
public:
    HttpConnectionHandlerPool(const HttpListenerSettings &settings,
                              HttpRequestHandler *requestHandler);
    ~HttpConnectionHandlerPool() override;

    // A free handler, already marked busy, made anew while there are fewer
    // than maxThreads; null when every one is busy.
    HttpConnectionHandler *getConnectionHandler();
    // With every handler busy: when one has its closing answer out and only
    // its request handler still at work, `socketDescriptor` is queued for
    // the first handler to come free, and true is returned.
    bool handOver(qintptr socketDescriptor);
    // With every handler busy: the handler whose connection has waited the
    // longest, idle for HttpConnectionHandler::kTakeOverAfterMs, or, with
    // `slowAllowed`, the one whose request has come in at the lowest rate
    // for that long. It is marked reclaimed and is to be sent takeOver().
    // Null when there is none.
    HttpConnectionHandler *chooseTakeOver(bool slowAllowed);
    // For a connection that found no handler: a connection handed to a
    // handler whose thread has not taken it yet, and which its client has
    // closed without sending anything, is closed, and that handler gets
    // `socketDescriptor` in its place. False when there is none.
    bool replaceUnusedConnection(qintptr socketDescriptor);

    // Called by a handler as it comes free: a connection queued by
    // handOver(), or -1.
    qintptr claimHandedOver(HttpConnectionHandler *handler);
    // Called by a handler that could not take a connection over after all:
    // the connection goes back to the listener (connectionsReturned()),
    // to wait for a handler until `deadline` as before.
    void returnConnection(qintptr socketDescriptor, qint64 deadline);
    // The returned connections with their deadlines, oldest first.
    QList<QPair<qintptr, qint64>> takeReturnedConnections();

    // Whether the kernel hands over only connections that have sent
    // something or have been silent for a second (see HttpListener).
    bool isAcceptDeferred() const { return m_acceptDeferred.load(); }
    void setAcceptDeferred(bool deferred) { m_acceptDeferred.store(deferred); }

    int getBusyCount();
    int getFreeCount();
    int getMaxThreads() const { return m_maxThreads; }

    // False when TLS was asked for (sslKeyFile or sslCertFile set) but the
    // key and certificate could not both be loaded; sslError() says why.
    // Such a pool must not serve: there is no fall-back to plain HTTP.
    bool isSslValid() const { return m_sslError.isEmpty(); }
    QString sslError() const { return m_sslError; }
    bool isSslEnabled() const { return m_sslConfiguration != nullptr; }

    // When on, the cleanup gives freed heap memory back to the system
    // (malloc_trim) once every handler is idle again after load: glibc
    // keeps what the handler threads freed in their arenas otherwise.
    static void setTrimAfterLoad(bool on);

public slots:
    void cleanup();

signals:
    // Emitted on a handler's thread; connect it queued.
    void connectionsReturned();

private:
    bool loadSslConfig(QString &error);
    void closeQueuedConnections();

    const HttpListenerSettings m_settings;
    const int m_maxThreads;
    const int m_minThreads;
    HttpRequestHandler *m_requestHandler;
    QList<HttpConnectionHandler *> m_pool;
    QTimer m_cleanupTimer;
    // A std::mutex, which ThreadSanitizer understands, unlike QMutex.
    std::mutex m_mutex;
    std::unique_ptr<QSslConfiguration> m_sslConfiguration;
    QString m_sslError;
    bool m_usedSinceTrim = false;
    // Under m_mutex: connections waiting for the first handler to come
    // free, as many as handlers are promised to them, and those a
    // handler gave back to the listener.
    QList<qintptr> m_handedOver;
    QList<QPair<qintptr, qint64>> m_returned;
    std::atomic<bool> m_acceptDeferred{false};
};

} // namespace Axl::Http
