/*
 * Keeps a single server instance per identifier by holding an exclusive flock on a lock file for
 * the life of the application object. checkSingleInstance opens or creates the file, takes the
 * lock without waiting and writes the process id into it. The open descriptor is kept in m_lockFd
 * until the destructor closes it.
 */
#include "server/coreapplication.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace Axl::Server {

CoreApplication::CoreApplication(int &argc, char **argv)
    : QCoreApplication(argc, argv)
{
}

CoreApplication::~CoreApplication()
{
    if (m_lockFd >= 0)
        ::close(m_lockFd); // releases the lock
}

QString CoreApplication::lockFilePath(const QString &identifier)
{
    QString dir = qEnvironmentVariable("AXLEON_RUN_DIR");
    if (dir.isEmpty()) {
        const QFileInfo runLock(QStringLiteral("/run/lock"));
        // For example, the identifier "axl" gives "/run/lock/axl.lock" when /run/lock is a
        // writable folder.
        dir = runLock.isDir() && runLock.isWritable() ? runLock.filePath() : QDir::tempPath();
    }
    return QDir(dir).filePath(identifier + QStringLiteral(".lock"));
}

bool CoreApplication::checkSingleInstance(const QString &identifier, QString &error)
{
    const QString alreadyRunning = tr("The program '%1' is already running.").arg(applicationName());
    // A repeated call while the lock is held succeeds without reopening the file.
    if (m_lockFd >= 0)
        return true;
    const QByteArray path = QFile::encodeName(lockFilePath(identifier));
    // O_CREAT with mode 0644 creates the file on first use; O_CLOEXEC keeps child processes from
    // inheriting the locked descriptor.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        // Like a lock held by another account: refuse rather than run twice.
        error = alreadyRunning + QStringLiteral(" (%1: %2)").arg(QFile::decodeName(path),
                                                                QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    // LOCK_NB makes a held lock fail at once instead of waiting for the other process to exit.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        error = alreadyRunning;
        return false;
    }
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    // Should this fail the lock still stands; only `terminate` misses the id.
    [[maybe_unused]] const bool written =
        ::ftruncate(fd, 0) == 0 && ::pwrite(fd, pid.constData(), size_t(pid.size()), 0) == pid.size();
    m_lockFd = fd;
    return true;
}

} // namespace Axl::Server
