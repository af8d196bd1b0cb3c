/*
 * Fills the granted module ids from the login reply and hands out one process-wide session,
 * created by the Loki holder on first use.
 */
#include "client/shell/clientsession.h"

#include <QJsonArray>
#include <QJsonObject>

#include <loki/Singleton.h>

namespace Axl::Client {

void ClientSession::setProgModules(const QJsonArray &modules)
{
    m_progModules.clear();
    for (const QJsonValue &value : modules) {
        const QJsonObject module = value.toObject();
        if (module.isEmpty())
            continue;
        m_progModules.insert(module.value(QStringLiteral("pmd_id")).toInt(0));
    }
}

ClientSession &clientSession()
{
    return Loki::SingletonHolder<ClientSession>::Instance();
}

} // namespace Axl::Client
