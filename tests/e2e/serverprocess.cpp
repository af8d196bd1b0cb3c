/*
 * Runs a copy of the server program from a private temporary folder as a child process. start lays
 * out the modules, www and block folders, writes an INI file built from ServerOptions, and
 * launches the program with -run, optionally behind a launcher command. It then polls until the
 * log shows the ready line and the port accepts connections. stop sends SIGTERM and falls back to
 * kill. Process output is gathered in m_output across calls, while log rereads the server's log
 * file each time. The free functions send one raw HTTP/1.1 request and build login bodies carrying
 * the client-side SHA-256 hash.
 */
#include "serverprocess.h"

#include "common/testsupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QHostAddress>
#include <QTcpSocket>
#include <QThread>

#include <csignal>
#include <cstdio>

namespace Axl::Test {

namespace {

bool copyExecutable(const QString &from, const QString &to)
{
    // QFile::copy refuses to overwrite an existing file, so any earlier copy is removed first.
    QFile::remove(to);
    if (!QFile::copy(from, to))
        return false;
    // The owner's execute bits are added to whatever permissions the copy has.
    return QFile::setPermissions(to, QFile::permissions(to) | QFileDevice::ExeOwner | QFileDevice::ExeUser);
}

bool portAnswers(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // A 200 ms connect keeps each readiness probe short; abort drops the probe without a graceful
    // close.
    const bool connected = socket.waitForConnected(200);
    socket.abort();
    return connected;
}

} // namespace

ServerProcess::ServerProcess()
{
    // Merging stderr into stdout lets output return both in arrival order.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

ServerProcess::~ServerProcess()
{
    // Gives a running server 15 s to end on SIGTERM before it is killed.
    if (isRunning())
        stop(15000);
}

QString ServerProcess::blockDir() const
{
    return QDir(m_dir.path()).filePath(QStringLiteral("block"));
}

QString ServerProcess::docRoot() const
{
    return QDir(m_dir.path()).filePath(QStringLiteral("www"));
}

bool ServerProcess::start(const ServerOptions &options)
{
    const QDir dir(m_dir.path());
    dir.mkpath(QStringLiteral("modules"));
    dir.mkpath(QStringLiteral("www"));
    dir.mkpath(QStringLiteral("block"));
    const QString program = dir.filePath(QStringLiteral("axleon-server"));
    if (!copyExecutable(QStringLiteral(AXL_SERVER_BINARY), program))
        return false;
    // Module copies fail when the target already exists, so each ServerProcess is started once in
    // its fresh folder.
    if (options.withModule
        && !QFile::copy(QStringLiteral(AXL_TESTMODULE_FILE), dir.filePath(QStringLiteral("modules/testmodule.so"))))
        return false;
    for (const QString &file : options.moduleFiles) {
        if (!QFile::copy(file, dir.filePath(QStringLiteral("modules/") + QFileInfo(file).fileName())))
            return false;
    }

    // m_port feeds both the [listener] group and the readiness probe, so the two always agree.
    m_port = options.port ? options.port : freeTcpPort();
    // The test cluster trusts loopback connections, but the server wants a password.
    QString ini = QString(options.databaseGroup).replace(QStringLiteral("PASSWORD=\n"), QStringLiteral("PASSWORD=trusted\n"))
                  + QLatin1Char('\n');
    // Example: port 8123 with listenerKeys "maxMultiPartSize=1\n" yields one group with the host,
    // port=8123, the thread limits and that key. Without a listener, readiness depends on the log
    // alone.
    if (options.withListener)
        ini += QStringLiteral("[listener]\nhost=127.0.0.1\nport=%1\nminThreads=1\nmaxThreads=50\n%2\n")
                   .arg(m_port)
                   .arg(options.listenerKeys);
    ini += QStringLiteral("[default]\npath=%1\n\n").arg(docRoot());
    ini += options.sessionsGroup + QLatin1Char('\n');
    // The log file lives in the test folder, where log reads it during start-up polling.
    ini += QStringLiteral("[logging]\nfileName=%1\nminLevel=0\nbufferSize=0\n\n")
               .arg(dir.filePath(QStringLiteral("server.log")));
    // Extra groups are appended after every group written here.
    ini += options.extraGroups;
    if (!writeFile(dir.filePath(QStringLiteral("axleon-server.ini")), ini.toUtf8()))
        return false;

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The block folder reaches the test plug-in through the environment; options.environment is
    // applied afterwards and can replace it.
    env.insert(QStringLiteral("AXL_TESTMODULE_BLOCK_DIR"), blockDir());
    for (auto it = options.environment.constBegin(); it != options.environment.constEnd(); ++it)
        env.insert(it.key(), it.value());
    m_process.setProcessEnvironment(env);
    m_process.setWorkingDirectory(m_dir.path());
    // With a launcher, its first element is the program, and the rest plus the server path and
    // -run are its arguments. Example: {prlimit, ..., --} runs prlimit ... --
    // <folder>/axleon-server -run.
    if (options.launcher.isEmpty())
        m_process.start(program, {QStringLiteral("-run")});
    else
        m_process.start(options.launcher.first(), options.launcher.mid(1) + QStringList{program, QStringLiteral("-run")});
    if (!m_process.waitForStarted(10000))
        return false;

    QElapsedTimer timer;
    timer.start();
    // Each round waits up to 50 ms for the process to end, so a server that dies during start-up
    // makes start return false at once instead of after 60 s.
    while (timer.elapsed() < 60000) {
        if (m_process.waitForFinished(50))
            return false;
        // Ready once the start-up logged its end and the port answers.
        if (log().contains("готов к работе") && (!options.withListener || portAnswers(m_port)))
            return true;
    }
    // Neither condition was met within 60 s; the process is left running, and the destructor stops
    // it.
    return false;
}

int ServerProcess::stop(int timeoutMs)
{
    if (!isRunning())
        return m_process.exitCode();
    ::kill(pid_t(m_process.processId()), SIGTERM);
    // A nonzero exit prints the collected output to stderr, so the test log shows why the server
    // failed.
    if (waitForExit(timeoutMs)) {
        if (m_process.exitCode() != 0)
            fprintf(stderr, "axleon-server ended with %d:\n%s\n", m_process.exitCode(), output().constData());
        return m_process.exitCode();
    }
    m_process.kill();
    m_process.waitForFinished(5000);
    // -999 lies outside the 0–255 range of process exit statuses, so it marks a forced kill
    // unambiguously.
    return -999;
}

bool ServerProcess::waitForExit(int timeoutMs)
{
    if (!isRunning())
        return true;
    const bool finished = m_process.waitForFinished(timeoutMs);
    // Drains the pipe into m_output after the wait, so later output calls still include the final
    // lines.
    output();
    return finished;
}

QByteArray ServerProcess::output()
{
    // readAll empties the pipe, so m_output accumulates every chunk and each call returns the
    // whole history.
    m_output += m_process.readAll();
    return m_output;
}

QByteArray ServerProcess::log() const
{
    QFile file(QDir(m_dir.path()).filePath(QStringLiteral("server.log")));
    // A missing log file reads as empty, which the readiness check treats as not ready yet.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

HttpTestResponse httpRequest(quint16 port, const QByteArray &method, const QByteArray &path,
                             const QList<QPair<QByteArray, QByteArray>> &headers, const QByteArray &body,
                             int timeoutMs)
{
    HttpTestResponse response;
    HttpTestClient client;
    // A failed connect returns a response with status 0.
    if (!client.connectTo(port))
        return response;
    QByteArray request = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
    for (const auto &header : headers)
        request += header.first + ": " + header.second + "\r\n";
    // Example: POST with an empty body sends Content-Length: 0, while GET with an empty body sends
    // no such header.
    if (!body.isEmpty() || method == "PUT" || method == "POST")
        request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    request += "\r\n" + body;
    client.send(request);
    client.waitForResponse(response, timeoutMs);
    return response;
}

QByteArray clientHash(const QString &login, const QString &password)
{
    // Login and password are joined without a separator: "admin" with "pw" hashes the UTF-8 bytes
    // of "adminpw".
    return QCryptographicHash::hash((login + password).toUtf8(), QCryptographicHash::Sha256).toHex();
}

QByteArray loginBody(const QString &login, const QString &password)
{
    QJsonObject arguments{{QStringLiteral("login"), login},
                          {QStringLiteral("hash"), QString::fromLatin1(clientHash(login, password))}};
    // QJsonObject keeps its keys sorted, so the text reads {"arguments":{"hash":"…","login":"…"}}.
    return QJsonDocument(QJsonObject{{QStringLiteral("arguments"), arguments}}).toJson(QJsonDocument::Compact);
}

} // namespace Axl::Test
