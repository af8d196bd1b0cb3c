#include "lib/http/httpconnectionhandlerpool.h"

#include "lib/http/httpconnectionhandler.h"
#include "lib/http/httplistener.h"

#include <QFile>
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
    // A connection queued for a handler still at work after its answer
    // is closed first: that work may take long.
    closeQueuedConnections();
    // Each handler stops its thread and waits for it before it goes.
    qDeleteAll(m_pool);
    m_pool.clear();
    closeQueuedConnections();
    m_sslConfiguration.reset();
}

void HttpConnectionHandlerPool::closeQueuedConnections()
{
    QList<qintptr> descriptors;
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        descriptors = m_handedOver;
        for (const auto &returned : qAsConst(m_returned))
            descriptors.append(returned.first);
        m_handedOver.clear();
        m_returned.clear();
        for (HttpConnectionHandler *handler : qAsConst(m_pool))
            handler->setPromised(false);
    }
    for (const qintptr descriptor : qAsConst(descriptors))
        refuseDescriptor(descriptor);
}

HttpConnectionHandler *HttpConnectionHandlerPool::getConnectionHandler()
{
    std::lock_guard<std::mutex> locker(m_mutex);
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
    if (m_pool.size() >= m_maxThreads)
        return nullptr;
    if (!haveFreeDescriptors(kDescriptorHeadroom)) {
        qDebug("HttpConnectionHandlerPool: too few descriptors left for another handler");
        return nullptr;
    }
    auto *handler = new HttpConnectionHandler(m_settings, m_requestHandler,
                                              m_sslConfiguration.get(), this);
    handler->setBusy();
    m_pool.append(handler);
    return handler;
}

bool HttpConnectionHandlerPool::handOver(qintptr socketDescriptor)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    for (HttpConnectionHandler *handler : qAsConst(m_pool)) {
        // The handler clears its answer-out mark before it looks for a
        // connection handed over, under this mutex: one seen here finds it.
        if (handler->hasAnswerOut() && !handler->isPromised() && !handler->isReclaimed()) {
            handler->setPromised(true);
            m_handedOver.append(socketDescriptor);
            return true;
        }
    }
    return false;
}

qintptr HttpConnectionHandlerPool::claimHandedOver(HttpConnectionHandler *handler)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    // A handler chosen for a take-over meanwhile gets that connection.
    if (m_handedOver.isEmpty() || handler->isReclaimed()) {
        handler->setPromised(false);
        return -1;
    }
    // The promise is kept by whichever handler comes first: its own, or
    // else another one's is released.
    if (handler->isPromised()) {
        handler->setPromised(false);
    } else {
        for (HttpConnectionHandler *other : qAsConst(m_pool)) {
            if (other->isPromised()) {
                other->setPromised(false);
                break;
            }
        }
    }
    return m_handedOver.takeFirst();
}

HttpConnectionHandler *HttpConnectionHandlerPool::chooseTakeOver(bool slowAllowed)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    const qint64 now = HttpConnectionHandler::nowMs();
    const qint64 latest = now - HttpConnectionHandler::kTakeOverAfterMs;
    HttpConnectionHandler *chosen = nullptr;
    qint64 chosenSince = 0;
    for (HttpConnectionHandler *handler : qAsConst(m_pool)) {
        if (handler->isReclaimed() || handler->isPromised() || !handler->isBusy())
            continue;
        const qint64 since = handler->idleSince();
        if (since > 0 && since <= latest && (!chosen || since < chosenSince)) {
            chosen = handler;
            chosenSince = since;
        }
    }
    if (!chosen && slowAllowed) {
        // The request that has come in at the lowest rate; of equal
        // rates, the oldest.
        qint64 chosenRate = 0;
        for (HttpConnectionHandler *handler : qAsConst(m_pool)) {
            if (handler->isReclaimed() || handler->isPromised() || !handler->isBusy())
                continue;
            const qint64 since = handler->requestSince();
            if (since <= 0 || since > latest)
                continue;
            const qint64 rate = handler->requestBytes() * 1000 / qMax<qint64>(1, now - since);
            if (!chosen || rate < chosenRate || (rate == chosenRate && since < chosenSince)) {
                chosen = handler;
                chosenRate = rate;
                chosenSince = since;
            }
        }
    }
    if (chosen)
        chosen->setReclaimed();
    return chosen;
}

bool HttpConnectionHandlerPool::replaceUnusedConnection(qintptr socketDescriptor)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    for (HttpConnectionHandler *handler : qAsConst(m_pool)) {
        const qintptr queued = handler->queuedDescriptor();
        if (queued < 0 || handler->isReclaimed())
            continue;
        // Held back from the handler's thread while we look at it, so
        // that it is not taken and closed under our hands.
        if (!handler->claimQueuedDescriptor(queued))
            continue;
        if (isClosedWithoutRequest(queued)) {
            handler->releaseQueuedDescriptor(socketDescriptor);
            ::close(static_cast<int>(queued));
            return true;
        }
        handler->releaseQueuedDescriptor(queued);
    }
    return false;
}

void HttpConnectionHandlerPool::returnConnection(qintptr socketDescriptor, qint64 deadline)
{
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        m_returned.append({socketDescriptor, deadline});
    }
    emit connectionsReturned();
}

QList<QPair<qintptr, qint64>> HttpConnectionHandlerPool::takeReturnedConnections()
{
    std::lock_guard<std::mutex> locker(m_mutex);
    QList<QPair<qintptr, qint64>> returned;
    returned.swap(m_returned);
    return returned;
}

int HttpConnectionHandlerPool::getBusyCount()
{
    std::lock_guard<std::mutex> locker(m_mutex);
    int count = 0;
    for (const HttpConnectionHandler *handler : qAsConst(m_pool)) {
        if (handler->isBusy())
            ++count;
    }
    return count;
}

int HttpConnectionHandlerPool::getFreeCount()
{
    std::lock_guard<std::mutex> locker(m_mutex);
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
    std::lock_guard<std::mutex> locker(m_mutex);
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
        if (handler->isBusy() || handler->isReclaimed() || handler->queuedDescriptor() != -1)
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
