#include "lib/http/httpconnectionhandlerpool.h"

#include "lib/http/httpconnectionhandler.h"

#include <QFile>
#include <QMutexLocker>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QtDebug>

#include <atomic>

#include <sys/eventfd.h>
#include <malloc.h>
#include <unistd.h>

namespace Axl::Http {

namespace {

// Reads a whole PEM file; false with `error` filled when it cannot be opened.
bool readPemFile(const QString &fileName, const char *key, QByteArray &data, QString &error)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("HttpConnectionHandlerPool: cannot open %1 %2")
                        .arg(QLatin1String(key), fileName);
        return false;
    }
    data = file.readAll();
    return true;
}

// A new handler's thread needs a descriptor of its own for its event
// loop, and cannot live without it. A handler is made only while a few
// descriptors are still free; else the connection is refused like one
// beyond maxThreads.
constexpr int kDescriptorHeadroom = 4;

std::atomic<bool> s_trimAfterLoad{false};

bool haveFreeDescriptors(int count)
{
    int probes[kDescriptorHeadroom];
    int opened = 0;
    while (opened < count) {
        const int fd = ::eventfd(0, EFD_CLOEXEC);
        if (fd < 0)
            break;
        probes[opened++] = fd;
    }
    for (int i = 0; i < opened; ++i)
        ::close(probes[i]);
    return opened == count;
}

} // namespace

HttpConnectionHandlerPool::HttpConnectionHandlerPool(const HttpListenerSettings &settings,
                                                     HttpRequestHandler *requestHandler)
    : m_settings(settings)
    , m_maxThreads(settings.maxThreads)
    , m_minThreads(settings.minThreads)
    , m_requestHandler(requestHandler)
{
    QString error;
    if (!loadSslConfig(error)) {
        m_sslError = error;
        qCritical("%s", qUtf8Printable(error));
    }
    connect(&m_cleanupTimer, &QTimer::timeout, this, &HttpConnectionHandlerPool::cleanup);
    m_cleanupTimer.start(m_settings.cleanupInterval);
}

HttpConnectionHandlerPool::~HttpConnectionHandlerPool()
{
    m_cleanupTimer.stop();
    // Each handler stops its thread and waits for it before it goes.
    qDeleteAll(m_pool);
    m_pool.clear();
    m_sslConfiguration.reset();
}

HttpConnectionHandler *HttpConnectionHandlerPool::getConnectionHandler(bool *takeOver)
{
    if (takeOver)
        *takeOver = false;
    QMutexLocker locker(&m_mutex);
    m_usedSinceTrim = true;
    if (!isSslValid())
        return nullptr;
    for (HttpConnectionHandler *handler : qAsConst(m_pool)) {
        // A handler chosen for a take-over has that connection coming.
        if (!handler->isBusy() && !handler->isReclaimed()) {
            handler->setBusy();
            return handler;
        }
    }
    if (m_pool.size() >= m_maxThreads) {
        if (!takeOver)
            return nullptr;
        // A handler whose answer is out on a connection that closes after it
        // is as good as free: it takes the new connection next.
        for (HttpConnectionHandler *handler : qAsConst(m_pool)) {
            if (handler->hasAnswerOut() && !handler->isReclaimed()) {
                handler->setReclaimed();
                *takeOver = true;
                return handler;
            }
        }
        const qint64 now = HttpConnectionHandler::nowMs();
        HttpConnectionHandler *oldest = nullptr;
        qint64 oldestSince = 0;
        for (HttpConnectionHandler *handler : qAsConst(m_pool)) {
            const qint64 since = handler->idleSince();
            if (since > 0 && since <= now && !handler->isReclaimed()
                && (!oldest || since < oldestSince)) {
                oldest = handler;
                oldestSince = since;
            }
        }
        if (oldest) {
            oldest->setReclaimed();
            *takeOver = true;
        }
        return oldest;
    }
    if (!haveFreeDescriptors(kDescriptorHeadroom)) {
        qDebug("HttpConnectionHandlerPool: too few descriptors left for another handler");
        return nullptr;
    }
    auto *handler = new HttpConnectionHandler(m_settings, m_requestHandler,
                                              m_sslConfiguration.get());
    handler->setBusy();
    m_pool.append(handler);
    return handler;
}

bool HttpConnectionHandlerPool::replaceUnusedConnection(qintptr socketDescriptor)
{
    QMutexLocker locker(&m_mutex);
    for (HttpConnectionHandler *handler : qAsConst(m_pool)) {
        const qintptr queued = handler->queuedDescriptor();
        if (queued >= 0 && isClosedWithoutRequest(queued)
            && handler->replaceQueuedDescriptor(queued, socketDescriptor)) {
            ::close(static_cast<int>(queued));
            return true;
        }
    }
    return false;
}

int HttpConnectionHandlerPool::getBusyCount()
{
    QMutexLocker locker(&m_mutex);
    int count = 0;
    for (const HttpConnectionHandler *handler : qAsConst(m_pool)) {
        if (handler->isBusy())
            ++count;
    }
    return count;
}

int HttpConnectionHandlerPool::getFreeCount()
{
    QMutexLocker locker(&m_mutex);
    int count = 0;
    for (const HttpConnectionHandler *handler : qAsConst(m_pool)) {
        if (!handler->isBusy())
            ++count;
    }
    return count;
}

void HttpConnectionHandlerPool::setTrimAfterLoad(bool on)
{
    s_trimAfterLoad.store(on);
}

void HttpConnectionHandlerPool::cleanup()
{
    QMutexLocker locker(&m_mutex);
    if (m_usedSinceTrim && s_trimAfterLoad.load()) {
        bool idle = true;
        for (const HttpConnectionHandler *handler : qAsConst(m_pool))
            idle = idle && !handler->isBusy();
        if (idle) {
            m_usedSinceTrim = false;
            ::malloc_trim(0);
        }
    }
    int idle = 0;
    for (int i = 0; i < m_pool.size(); ++i) {
        HttpConnectionHandler *handler = m_pool.at(i);
        if (handler->isBusy() || handler->isReclaimed())
            continue;
        if (++idle > m_minThreads) {
            m_pool.removeAt(i);
            delete handler;
            break;
        }
    }
}

bool HttpConnectionHandlerPool::loadSslConfig(QString &error)
{
    const QString keyFile = m_settings.sslKeyFile;
    const QString certFile = m_settings.sslCertFile;
    if (keyFile.isEmpty() && certFile.isEmpty())
        return true;
    // Half a TLS configuration is a mistake in the INI file: serving plain
    // HTTP instead would expose what the operator meant to protect.
    if (keyFile.isEmpty() || certFile.isEmpty()) {
        error = QStringLiteral("HttpConnectionHandlerPool: TLS needs both sslKeyFile and "
                               "sslCertFile, only %1 is set")
                        .arg(keyFile.isEmpty() ? QStringLiteral("sslCertFile")
                                               : QStringLiteral("sslKeyFile"));
        return false;
    }
    if (!QSslSocket::supportsSsl()) {
        error = QStringLiteral("HttpConnectionHandlerPool: TLS is not available in this build");
        return false;
    }

    QByteArray certData;
    if (!readPemFile(certFile, "sslCertFile", certData, error))
        return false;
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(certData, QSsl::Pem);
    if (certificates.isEmpty() || certificates.first().isNull()) {
        error = QStringLiteral("HttpConnectionHandlerPool: sslCertFile %1 holds no PEM certificate")
                        .arg(certFile);
        return false;
    }

    QByteArray keyData;
    if (!readPemFile(keyFile, "sslKeyFile", keyData, error))
        return false;
    const QSslKey key(keyData, QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey);
    if (key.isNull()) {
        error = QStringLiteral("HttpConnectionHandlerPool: sslKeyFile %1 holds no PEM RSA private "
                               "key without pass phrase")
                        .arg(keyFile);
        return false;
    }

    auto configuration = std::make_unique<QSslConfiguration>(QSslConfiguration::defaultConfiguration());
    configuration->setLocalCertificate(certificates.first());
    configuration->setPrivateKey(key);
    configuration->setPeerVerifyMode(QSslSocket::VerifyNone);
    configuration->setProtocol(QSsl::TlsV1_2OrLater);
    m_sslConfiguration = std::move(configuration);
    qDebug("HttpConnectionHandlerPool: SSL settings loaded");
    return true;
}

} // namespace Axl::Http
