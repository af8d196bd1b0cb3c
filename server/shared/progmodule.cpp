/*
 * Holds a program module's id and name and turns one module, or a list of them, into JSON objects
 * keyed pmd_id and pmd_name.
 */
#include "server/shared/progmodule.h"

namespace Axl::Server {

ProgModule::ProgModule(int id, const QString &name)
    : m_id(id)
    , m_name(name)
{
}

QJsonObject progModuleToJson(const ProgModule &module)
{
    QJsonObject object;
    object.insert(QStringLiteral("pmd_id"), module.id());
    object.insert(QStringLiteral("pmd_name"), module.name());
    return object;
}

QJsonArray progModulesToJson(const ProgModuleList &modules)
{
    QJsonArray array;
    for (const ProgModule *module : modules) {
        // Null entries are skipped, so the array can be shorter than the list.
        if (module)
            array.append(progModuleToJson(*module));
    }
    return array;
}

} // namespace Axl::Server
