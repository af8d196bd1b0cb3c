#pragma once

#include <QJsonArray>
#include <QJsonObject>

#include "lib/accounts/progmodule.h"

namespace Axl::RestDb {
class RestDataStruct;
}

namespace Axl::Server {

using Accounts::ProgModule;
using Accounts::ProgModuleList;

// {"pmd_id": id, "pmd_name": name}
QJsonObject progModuleToJson(const ProgModule &module);
// The objects of progModuleToJson in list order; null entries are skipped.
QJsonArray progModulesToJson(const ProgModuleList &modules);

// The data description "prog_module".
RestDb::RestDataStruct progModuleDescription();

} // namespace Axl::Server
