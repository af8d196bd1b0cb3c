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

#include <cerrno>

#include <sys/eventfd.h>
#include <sys/socket.h>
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

// How often the connections are read while a new one waits to take one
// over, how far apart the samples kept of each are, and how often lingering
// connections are looked at for their deadline.
constexpr qint64 kSampleEveryMs = 20;
constexpr qint64 kSampleSpacingMs = 100;
constexpr int kLingerCheckMs = 100;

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
    m_lingerTimer.setInterval(kLingerCheckMs);
    connect(&m_lingerTimer, &QTimer::timeout, this, &HttpConnectionHandlerPool::closeExpiredLingering);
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
    closeAllLingering();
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

void HttpConnectionHandlerPool::sampleProgress(bool force)
{
    const qint64 now = HttpConnectionHandler::nowMs();
    if (!force && now - m_sampledMs < kSampleEveryMs)
        return;
    m_sampledMs = now;
    for (const HttpConnectionHandler *handler : qAsConst(m_pool)) {
        HttpConnectionHandler::Reading reading;
        if (!handler->isBusy() || !handler->readConnection(reading)) {
            m_progress.remove(handler);
            continue;
        }
        Progress &progress = m_progress[handler];
        progress.readMs = now;
        progress.quiet = reading.unread == 0 && reading.unacknowledged == 0;
        QVector<Sample> &samples = progress.samples;
        if (progress.serial != reading.serial || samples.isEmpty()) {
            // A new window: a new connection counts from when its handler
            // took it, one whose request handler returned from this look.
            progress.serial = reading.serial;
            if (reading.bytesAtStart == HttpConnectionHandler::kFromFirstLook) {
                samples = {{now, reading.bytesMoved}};
                continue;
            }
            samples = {{reading.startMs, reading.bytesAtStart}};
        }
        if (samples.size() == 1 || now - samples.at(samples.size() - 2).ms >= kSampleSpacingMs)
            samples.append({now, reading.bytesMoved});
        else
            samples.last() = {now, reading.bytesMoved};
        // Only the newest sample at least the judging window old is needed.
        while (samples.size() > 2
               && now - samples.at(1).ms >= HttpConnectionHandler::kTakeOverAfterMs)
            samples.removeFirst();
    }
}

HttpConnectionHandler *HttpConnectionHandlerPool::chooseTakeOver(HttpConnectionHandler::TakeOver &choice)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    sampleProgress(false);
    const qint64 now = HttpConnectionHandler::nowMs();
    HttpConnectionHandler *idlest = nullptr;
    qint64 idlestSince = 0;
    quint64 idlestSerial = 0;
    HttpConnectionHandler *slowest = nullptr;
    qint64 slowestRate = 0;
    qint64 slowestSince = 0;
    for (HttpConnectionHandler *handler : qAsConst(m_pool)) {
        if (!handler->isBusy() || handler->isReclaimed() || handler->isPromised()
            || !handler->isJudgeable() || handler->skipUntil() > now)
            continue;
        const auto found = m_progress.constFind(handler);
        if (found == m_progress.constEnd())
            continue;
        // Kept alive and idle long enough, with nothing to read and the
        // answer acknowledged when last read: the longest idle goes first.
        const qint64 idleSince = handler->idleSince();
        if (idleSince > 0 && now - idleSince >= HttpConnectionHandler::kIdleReclaimMs
            && found->readMs >= idleSince && found->quiet && (!idlest || idleSince < idlestSince)) {
            idlest = handler;
            idlestSince = idleSince;
            idlestSerial = found->serial;
        }
        if (found->samples.size() < 2)
            continue;
        const Sample &first = found->samples.constFirst();
        const Sample &last = found->samples.constLast();
        const qint64 window = last.ms - first.ms;
        if (window < HttpConnectionHandler::kTakeOverAfterMs)
            continue;
        const qint64 rate = (last.bytes - first.bytes) * 1000 / window;
        if (rate >= HttpConnectionHandler::kMinBytesPerSecond)
            continue;
        if (!slowest || rate < slowestRate || (rate == slowestRate && first.ms < slowestSince)) {
            slowest = handler;
            slowestRate = rate;
            slowestSince = first.ms;
            choice.serial = found->serial;
            choice.sinceMs = first.ms;
            choice.bytesSince = first.bytes;
        }
    }
    HttpConnectionHandler *chosen = nullptr;
    if (idlest) {
        chosen = idlest;
        choice.reason = HttpConnectionHandler::TakeOverReason::Idle;
        choice.serial = idlestSerial;
    } else if (slowest) {
        chosen = slowest;
        choice.reason = HttpConnectionHandler::TakeOverReason::NoProgress;
    }
    if (chosen) {
        chosen->setReclaimed();
        // A handler marks itself serving before it looks for a take-over
        // (HttpConnectionHandler::settleTakeOver()): one that started a
        // request meanwhile is left to it, so that nobody waits behind it.
        if (!chosen->isJudgeable()) {
            chosen->setReclaimed(false);
            chosen = nullptr;
        }
    }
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
            m_progress.remove(handler);
            delete handler;
            break;
        }
    }
    // Connections are judged over a second or more: each busy one is seen
    // at least once a tick, so that there is something to judge it by when
    // every handler is taken.
    sampleProgress(true);
}

void HttpConnectionHandlerPool::lingerClose(int socketDescriptor)
{
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        m_toLinger.append(socketDescriptor);
    }
    QMetaObject::invokeMethod(this, &HttpConnectionHandlerPool::startLingering, Qt::QueuedConnection);
}

void HttpConnectionHandlerPool::startLingering()
{
    QList<int> descriptors;
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        descriptors.swap(m_toLinger);
    }
    const qint64 deadline = HttpConnectionHandler::nowMs() + HttpConnectionHandler::kTakeOverLingerMs;
    for (const int fd : qAsConst(descriptors)) {
        auto notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        connect(notifier.get(), &QSocketNotifier::activated, this, [this, fd] {
            char scratch[4096];
            for (;;) {
                const ssize_t n = ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
                if (n > 0)
                    continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                    return;
                break; // closed by the client, or gone
            }
            dropLingering(fd);
        });
        m_lingering.push_back({fd, deadline, std::move(notifier)});
    }
    if (!m_lingering.empty() && !m_lingerTimer.isActive())
        m_lingerTimer.start();
}

void HttpConnectionHandlerPool::closeExpiredLingering()
{
    const qint64 now = HttpConnectionHandler::nowMs();
    for (std::size_t i = 0; i < m_lingering.size();) {
        if (m_lingering[i].deadline > now) {
            ++i;
            continue;
        }
        m_lingering[i].notifier.reset();
        ::close(m_lingering[i].fd);
        m_lingering.erase(m_lingering.begin() + std::ptrdiff_t(i));
    }
    if (m_lingering.empty())
        m_lingerTimer.stop();
}

void HttpConnectionHandlerPool::dropLingering(int fd)
{
    for (std::size_t i = 0; i < m_lingering.size(); ++i) {
        if (m_lingering[i].fd != fd)
            continue;
        // The notifier is still emitting: it goes once we are back.
        m_lingering[i].notifier->setEnabled(false);
        m_lingering[i].notifier.release()->deleteLater();
        ::close(fd);
        m_lingering.erase(m_lingering.begin() + std::ptrdiff_t(i));
        return;
    }
}

void HttpConnectionHandlerPool::closeAllLingering()
{
    QList<int> queued;
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        queued.swap(m_toLinger);
    }
    for (const int fd : qAsConst(queued))
        ::close(fd);
    for (Lingering &lingering : m_lingering) {
        lingering.notifier.reset();
        ::close(lingering.fd);
    }
    m_lingering.clear();
    m_lingerTimer.stop();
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
