#pragma once

#include "client/shell/logindialog.h"
#include "client/shell/resttransfer.h"

#include <QByteArray>
#include <QString>

namespace Axl::Client {

class ProgModuleDirectory;

// Reads user name, server (default: the local host) and port (default 80)
// of the last successful login.
void loadLoginSettings(LoginParams &params);
// Writes user name, server and port; never the password.
void saveLoginSettings(const LoginParams &params);

// The connect dialog loop: at most three attempts, each failure shown in a
// critical box over the main window. True when logged in; the settings are
// saved only then.
bool runLoginLoop();

// {"arguments":{"login":...,"hash":...}} (compact), the hash being the
// lower-case hex SHA-256 of the UTF-8 login followed by the UTF-8 password.
QByteArray buildLoginBody(const QString &login, const QString &password);

// PUT login. On success the session holds token, login, display name,
// server, port and the granted program-module ids and is connected.
bool serverLogin(const QString &login, const QString &password, const QString &server, int port,
                 QString &error, int timeoutMs = kSessionCallTimeoutMs);

// Empties the directory and fills it from the server's program modules.
bool loadProgModuleDirectory(ProgModuleDirectory &directory, QString &error);

// PUT logout; nothing to do (true) when not connected. A refusal or a
// failed exchange keeps the client connected.
bool serverLogout(QString &error, int timeoutMs = kSessionCallTimeoutMs);

} // namespace Axl::Client
