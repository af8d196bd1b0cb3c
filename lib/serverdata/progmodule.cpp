/*
 * Turns program-module dictionary entries into the JSON the REST layer returns, and builds the
 * matching data description, so both use the same two keys, pmd_id and pmd_name.
 */
#include "lib/serverdata/progmodule.h"

#include <QCoreApplication>

#include "lib/restdb/restdatastruct.h"

namespace Axl::Server {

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
        // A null pointer in the list yields no element, so the array can be shorter than the list.
        if (module)
            array.append(progModuleToJson(*module));
    }
    return array;
}

RestDb::RestDataStruct progModuleDescription()
{
    using RestDb::RestDataItem;
    using RestDb::RestDataStruct;
    RestDataStruct st(QStringLiteral("prog_module"),
                      QCoreApplication::translate("ProgModule", "Описание JSON структуры программного модуля"));
    // Both fields go into the List placement; the length argument is 0 for the integer id and 50
    // for the name.
    st.addField(new RestDataItem(QStringLiteral("pmd_id"),
                                 QCoreApplication::translate("ProgModule", "Идентификатор модуля"),
                                 true, true, QVariant::Int, 0, true),
                RestDataStruct::List);
    st.addField(new RestDataItem(QStringLiteral("pmd_name"),
                                 QCoreApplication::translate("ProgModule", "Название модуля"),
                                 true, true, QVariant::String, 50, true),
                RestDataStruct::List);
    return st;
}

} // namespace Axl::Server
