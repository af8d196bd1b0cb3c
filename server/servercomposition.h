#pragma once

#include <QString>
#include <QStringList>

class QCoreApplication;

namespace Axl::Server {

class ServerData;

// The server's one ServerData object, from program start to program end.
ServerData *serverData();

// "%1/%2.ini": the program's folder and the program file's base name (up to
// its first dot).
QString iniFilePath(const QString &programPath);

// Hands a settings object on the INI file to ServerData and installs the
// file logger when the group `logging` names a file.
void initSettingsAndLogger(const QString &iniPath, QCoreApplication *application);

// The top-level groups of the INI file, including groups written without
// any key.
QStringList iniGroups(const QString &iniPath);

// True when the file has the groups database, listener, default and
// sessions (any capitals); else names the first one missing in `error`.
bool checkIniSections(const QString &iniPath, QString &error);

// Creates and wires every long-lived component of the server from the INI
// file; false leaves the reason in `error`.
bool initServer(const QString &iniPath, QCoreApplication *application, QString &error);

// A start-up failure: logged as critical through the file logger, or written
// to standard error when there is none.
void reportStartupFailure(const QString &text);

} // namespace Axl::Server
