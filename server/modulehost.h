#pragma once

#include <QHash>
#include <QString>

namespace Axl::Module {
class HttpDbRequestInterface;
}

namespace Axl::RestDb {
class DataBaseManager;
}

namespace Axl::Server {

class ServerData;

// Base path ("/api/ldm") to the request module that serves it.
using ModuleTable = QHash<QString, Module::HttpDbRequestInterface *>;

// Loading of the request modules (Qt plug-ins) at start-up. Modules stay
// loaded until the process ends; the server never deletes them.
namespace ModuleHost {

// The `modules` folder beside the program (beside its parent folder when
// the program's folder is named "debug" or "release", any capitals).
QString moduleFolder(const QString &applicationDir);

// Loads every library of `folder` that implements the module interface,
// initialises it with the server's objects and enters its base paths into
// `table`. False, with the module's text in `error`, when a module's init
// fails. A missing folder loads nothing and succeeds.
bool loadModules(const QString &folder, ServerData *serverData, RestDb::DataBaseManager *dataBaseManager,
                 ModuleTable &table, QString &error);

// The module of the longest base path that starts `path` and is followed
// there by "/" or the end of the path; null when none matches.
Module::HttpDbRequestInterface *findModule(const ModuleTable &table, const QString &path);

} // namespace ModuleHost

} // namespace Axl::Server
