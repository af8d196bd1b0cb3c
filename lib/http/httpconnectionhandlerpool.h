#pragma once

#include "lib/http/httplistenersettings.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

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

    // A free handler, already marked busy. With all maxThreads busy, with
    // `takeOver` set: a handler whose answer is out on a connection that
    // closes after it (it takes the new one next), else the handler whose
    // connection has waited longest with no request pending (it closes that
    // connection and takes the new one). Null when every handler is serving
    // a request.
    HttpConnectionHandler *getConnectionHandler(bool *takeOver = nullptr);
    // For a connection that found no handler: a connection handed to a
    // handler whose thread has not taken it yet, and which its client has
    // closed without sending anything, is closed, and that handler gets
    // `socketDescriptor` in its place. False when there is none.
    bool replaceUnusedConnection(qintptr socketDescriptor);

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

private:
    bool loadSslConfig(QString &error);

    const HttpListenerSettings m_settings;
    const int m_maxThreads;
    const int m_minThreads;
    HttpRequestHandler *m_requestHandler;
    QList<HttpConnectionHandler *> m_pool;
    QTimer m_cleanupTimer;
    QMutex m_mutex;
    std::unique_ptr<QSslConfiguration> m_sslConfiguration;
    QString m_sslError;
    bool m_usedSinceTrim = false;
};

} // namespace Axl::Http
