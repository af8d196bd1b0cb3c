#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

class QJsonArray;

namespace Axl::Client {

// The client's connection to the server: what the login delivered.
class ClientSession
{
public:
    bool isConnected() const { return m_connected; }
    void setConnected() { m_connected = true; }
    void setDisconnected() { m_connected = false; }

    QByteArray token() const { return m_token; }
    void setToken(const QByteArray &token) { m_token = token; }
    QString server() const { return m_server; }
    void setServer(const QString &server) { m_server = server; }
    int port() const { return m_port; }
    void setPort(int port) { m_port = port; }
    QString login() const { return m_login; }
    void setLogin(const QString &login) { m_login = login; }
    QString userName() const { return m_userName; }
    void setUserName(const QString &name) { m_userName = name; }

    // Ids of the program modules granted to the user.
    QSet<int> progModules() const { return m_progModules; }
    // Empties the set, then adds pmd_id (integer, default 0) of every
    // non-empty object of the array.
    void setProgModules(const QJsonArray &modules);
    void setProgModuleIds(const QSet<int> &ids) { m_progModules = ids; }

private:
    QByteArray m_token;
    bool m_connected = false;
    QString m_userName;
    QString m_server;
    int m_port = -1;
    QString m_login;
    QSet<int> m_progModules;
};

// The process-wide connection (a Loki singleton).
ClientSession &clientSession();

} // namespace Axl::Client
