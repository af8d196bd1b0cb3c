#pragma once

#include "common/httptestclient.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A real axleon-server started with "-run" from a folder of its own: a copy
// of the program, its INI file, a `modules` folder holding the test plug-in
// and a document root `www`. Talks to it over loopback sockets.
namespace Axl::Test {

struct ServerOptions
{
    QString databaseGroup;                // "[database]..." of a scratch database
    // Few derivation rounds: the first login of a user stored with the
    // client's hash stores it derived, and the default rounds, run through
    // the sanitizer's allocator on a busy machine, can outlast the wait
    // for the login's answer.
    QString sessionsGroup =
        QStringLiteral("[sessions]\nexpirationTime=3600000\ncookieName=sessionid\nhashIterations=1000\n");
    QString extraGroups;                  // more INI text (redirect, authserver, ...)
    bool withModule = true;
    QStringList moduleFiles;              // more plug-ins copied into `modules`
    QString listenerKeys;                 // more keys of [listener] ("key=value\n")
    QStringList launcher;                 // a program that runs the server (e.g. prlimit ... --)
    QMap<QString, QString> environment;   // extra environment of the process
    bool withListener = true;
    quint16 port = 0;                     // 0: a free port
};

class ServerProcess
{
public:
    ServerProcess();
    ~ServerProcess();
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    // Lays out the folder and starts the server; true once its port answers.
    // False when it ended (exitCode(), output()) or did not listen in time.
    bool start(const ServerOptions &options);
    // SIGTERM and wait; the exit code, or -999 when it had to be killed.
    int stop(int timeoutMs = 30000);
    bool waitForExit(int timeoutMs);

    quint16 port() const { return m_port; }
    QString dir() const { return m_dir.path(); }
    QString blockDir() const;
    QString docRoot() const;
    int exitCode() const { return m_process.exitCode(); }
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    // Standard output and error of the process, and its log file.
    QByteArray output();
    QByteArray log() const;
    QProcess &process() { return m_process; }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QByteArray m_output;
    quint16 m_port = 0;
};

// One request on a connection of its own ("Connection: close" is not sent;
// the answer is taken by its length or chunks).
HttpTestResponse httpRequest(quint16 port, const QByteArray &method, const QByteArray &path,
                             const QList<QPair<QByteArray, QByteArray>> &headers = {},
                             const QByteArray &body = QByteArray(), int timeoutMs = 30000);

// {"arguments": {"login", "hash"}} with the hash the client sends.
QByteArray loginBody(const QString &login, const QString &password);
// The lower-case hex SHA-256 of login and password (stored in usr_hash).
QByteArray clientHash(const QString &login, const QString &password);

} // namespace Axl::Test
