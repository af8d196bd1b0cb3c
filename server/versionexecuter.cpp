/*
 * Answers the version request with one entry per module, keyed by the module's base path, plus
 * server_version. The entries are wrapped with a row count and the elapsed time in the JSON
 * response.
 */
#include "server/versionexecuter.h"

#include "lib/http/httpresponse.h"
#include "lib/module/httpdbrequestinterface.h"
#include "lib/restdb/jsonresponse.h"
#include "lib/serverdata/serverglobals.h"

#include <QElapsedTimer>
#include <QJsonObject>

namespace Axl::Server {

VersionExecuter::VersionExecuter(const ModuleList &modules) : AbstractRequestExecuterBase(Json), m_modules(modules) {}

void VersionExecuter::service(Http::HttpRequest &, Http::HttpResponse &response)
{
    QElapsedTimer timer;
    timer.start();
    QJsonObject data;
    for (const Module::HttpDbRequestInterface *module : m_modules)
        if (module)
            data.insert(module->basePath(), module->version());
    data.insert(QStringLiteral("server_version"), appVersion());
    QJsonObject result;
    result.insert(QStringLiteral("data"), data);
    // Counts the list entries plus one for the server: three modules give 4.
    result.insert(QStringLiteral("total_rows"), m_modules.size() + 1);
    RestDb::writeJsonResponse(response, result, QString(), false, int(timer.elapsed()));
}

} // namespace Axl::Server
