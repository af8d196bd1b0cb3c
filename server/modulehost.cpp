/*
 * Loads the server's request modules as Qt plug-ins and looks them up by path. moduleFolder finds
 * the "modules" folder next to the application, stepping out of a debug or release build folder.
 * loadModules loads each plain library there in case-insensitive name order and initialises every
 * module object once. It then records that object in the table under each base path the module
 * names. Where two modules name the same path, the later file in name order keeps it. findModule
 * serves a request path from the module with the longest base path that covers it. Each module's
 * quit hook runs when the application is about to quit.
 */
#include "server/modulehost.h"

#include "lib/module/httpdbrequestinterface.h"
#include "lib/serverdata/serverglobals.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QPluginLoader>
#include <QPointer>
#include <QSet>

namespace Axl::Server::ModuleHost {

namespace {

const char kLoadError[] = "Error load module '%1': %2";
const char kLoaded[] = "RequestMapper: load module '%1', request '%2', version %3";
const char kTakenOver[] = "RequestMapper: module '%1' takes over the base path '%2' from an earlier module";
const char kModulesFolder[] = "modules";

Module::HttpDbRequestInterface *castModule(QObject *object)
{
    if (!object)
        return nullptr;
    // Works like qobject_cast for the interface: null when the object does not implement it.
    return static_cast<Module::HttpDbRequestInterface *>(object->qt_metacast(AXL_HTTPDBREQUESTINTERFACE_IID));
}

// Runs the module's quit hook when the application is about to quit. The
// plug-in object is the context, so the hook goes with it.
void connectQuitHook(QObject *plugin)
{
    if (!QCoreApplication::instance())
        return;
    // With the plug-in as the context object, the connection is dropped when the plug-in is
    // destroyed.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, plugin, [plugin]() {
        if (Module::HttpDbRequestInterface *module = castModule(plugin))
            module->aboutToQuit();
    });
}

} // namespace

QString moduleFolder(const QString &applicationDir)
{
    const QString clean = QDir::cleanPath(applicationDir);
    const QString name = QFileInfo(clean).fileName().toLower();
    // The parent by name: cdUp() would refuse a folder it cannot see.
    const QString base = name == QLatin1String("debug") || name == QLatin1String("release")
                             ? QFileInfo(clean).path()
                             : clean;
    return QDir(base).filePath(QString::fromLatin1(kModulesFolder));
}

bool loadModules(const QString &folder, ServerData *serverData, RestDb::DataBaseManager *dataBaseManager,
                 ModuleTable &table, QString &error)
{
    const QDir dir(folder);
    // A missing folder is not an error; the table simply stays empty.
    if (!dir.exists())
        return true;
    QSet<QObject *> initialised;
    // Sorting fixes the load order, and with it which module keeps a base path that several
    // modules name.
    const QFileInfoList files = dir.entryInfoList(QDir::Files, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo &file : files) {
        // A link could lead the loader anywhere on the disk; only the
        // libraries lying in the folder itself are modules.
        if (file.isSymLink() || !QLibrary::isLibrary(file.fileName()))
            continue;
        QPluginLoader loader(file.absoluteFilePath());
        if (!loader.load()) {
            logWarning(QString::fromLatin1(kLoadError).arg(file.fileName(), loader.errorString()));
            continue;
        }
        QObject *plugin = loader.instance();
        Module::HttpDbRequestInterface *module = castModule(plugin);
        // The same plug-in object reached through a second file is neither initialised nor
        // registered again.
        if (!module || initialised.contains(plugin))
            continue;
        initialised.insert(plugin);

        // The first failing init stops the whole load with the module's error text; modules
        // registered before it stay in the table.
        if (!module->init(serverData, dataBaseManager, error))
            return false;
        const QStringList basePaths = module->basePaths();
        for (const QString &basePath : basePaths) {
            const auto existing = table.constFind(basePath);
            // The warning is logged only when a different module held the path; insert then
            // replaces the entry.
            if (existing != table.constEnd() && existing.value() != module)
                logWarning(QString::fromLatin1(kTakenOver).arg(file.fileName(), basePath));
            table.insert(basePath, module);
        }
        connectQuitHook(plugin);
        logDebug(QString::fromLatin1(kLoaded).arg(file.fileName(), basePaths.join(QLatin1Char(',')),
                                                  module->version()));
    }
    return true;
}

Module::HttpDbRequestInterface *findModule(const ModuleTable &table, const QString &path)
{
    Module::HttpDbRequestInterface *found = nullptr;
    // Starting at -1 lets any matching base path win the first comparison; with no match the
    // result is null.
    int foundLength = -1;
    for (auto it = table.constBegin(); it != table.constEnd(); ++it) {
        const QString &basePath = it.key();
        if (basePath.isEmpty() || !path.startsWith(basePath))
            continue;
        // "/api/ldm" serves "/api/ldm" and "/api/ldm/...", not "/api/ldmx".
        const bool boundary = path.size() == basePath.size() || basePath.endsWith(QLatin1Char('/'))
                              || path.at(basePath.size()) == QLatin1Char('/');
        // For the path "/api/ldm/x", both "/api" and "/api/ldm" match at a boundary, and
        // "/api/ldm" wins as the longer one.
        if (boundary && basePath.size() > foundLength) {
            found = it.value();
            foundLength = basePath.size();
        }
    }
    return found;
}

} // namespace Axl::Server::ModuleHost
