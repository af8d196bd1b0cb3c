#pragma once

#include "lib/http/httpconnectionhandler.h"
#include "lib/http/httplistenersettings.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>
#include <QVector>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class QSslConfiguration;

namespace Axl::Http {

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
    // With every handler busy: the handler whose connection is to give way
    // to a new one, by the rule HttpListener states, with the reason in
    // `choice`. It is marked reclaimed and is to be sent takeOver(). Null
    // when there is none.
    HttpConnectionHandler *chooseTakeOver(HttpConnectionHandler::TakeOver &choice);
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
    // Takes over `socketDescriptor`, a connection already shut down for
    // writing: what its client still sends is read and dropped until it
    // closes or for HttpConnectionHandler::kTakeOverLingerMs, then it is
    // closed. Any thread.
    void lingerClose(int socketDescriptor);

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

private slots:
    void startLingering();
    void closeExpiredLingering();

signals:
    // Emitted on a handler's thread; connect it queued.
    void connectionsReturned();

private:
    // What the pool has seen of one handler's connection over the last
    // second or so: oldest first, the first one at least the judging window
    // old once there is such a one. Listener's thread only.
    struct Sample
    {
        qint64 ms;
        qint64 bytes;
    };
    struct Progress
    {
        quint64 serial = 0;
        QVector<Sample> samples;
        qint64 readMs = 0;  // when last read
        bool quiet = false; // nothing unread nor unacknowledged then
    };
    struct Lingering
    {
        int fd;
        qint64 deadline;
        std::unique_ptr<QSocketNotifier> notifier;
    };

    bool loadSslConfig(QString &error);
    void closeQueuedConnections();
    // Under m_mutex: reads every busy handler's connection into m_progress,
    // at most every kSampleEveryMs unless `force`.
    void sampleProgress(bool force);
    void dropLingering(int fd);
    void closeAllLingering();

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
    QHash<const HttpConnectionHandler *, Progress> m_progress;
    qint64 m_sampledMs = 0;
    QList<int> m_toLinger; // under m_mutex
    std::vector<Lingering> m_lingering;
    QTimer m_lingerTimer;
};

} // namespace Axl::Http
