#pragma once

#include <QDateTime>
#include <QString>

namespace Axl::Http {
class FileLogger;
class HttpListener;
class StaticFileControllerExt;
} // namespace Axl::Http

namespace Axl::Server {

class UserSessionStore;

// Process-wide state of the server and the small functions that start-up,
// the request mapper and the module dispatch share. Each deliverable linking
// this library keeps its own copy of it.

inline constexpr char kAppVersion[] = "1.0.0.18";
inline constexpr char kAppName[] = "axleon-server";
inline constexpr char kServiceDescription[] = "Сервер приложений. Сервер приложений и WEB сервер";
inline constexpr char kOrganizationName[] = "Norvel Ltd";
inline constexpr char kOrganizationDomain[] = "axleon.local";
inline constexpr char kSingleInstanceId[] = "{14C6DF8C-3182-4400-AC0A-702F6364AD47}";
inline constexpr char kDbSearchPath[] = "axl, pg_temp";
inline constexpr char kDbSchema[] = "axl";

// The system version, "1.0.0.18".
QString appVersion();

// The local host name, followed by "." and the domain name when there is one.
QString fullHostName();

// Writes `text` to standard output in the locale's encoding, no line end added.
void printConsole(const QString &text);

// The stop flag: set once a stop was asked for (signal or service stop),
// never cleared. Read by every connection thread at the start of a request.
bool isStopRequested();
void setStopRequested();

// The moment the server counts its uptime from (null until set).
QDateTime serverStartTime();
void setServerStartTime(const QDateTime &time);

// The installed file logger, or null when no file logging is configured.
// The pointer is cleared when the logger is destroyed.
Http::FileLogger *fileLogger();
void setFileLogger(Http::FileLogger *logger);

// Log straight through the installed file logger (bypassing Qt's handler,
// so they work before it is installed); silent without one. The text is
// logged with no source file, function or line.
void logDebug(const QString &text);
void logWarning(const QString &text);
void logCritical(const QString &text);
void logInfo(const QString &text);

// Components made by the composition, read by the request mapper and the
// built-in routes. Null until set.
Http::StaticFileControllerExt *staticFileController();
void setStaticFileController(Http::StaticFileControllerExt *controller);
UserSessionStore *sessionStore();
void setSessionStore(UserSessionStore *store);
Http::HttpListener *mainListener();
void setMainListener(Http::HttpListener *listener);

} // namespace Axl::Server
