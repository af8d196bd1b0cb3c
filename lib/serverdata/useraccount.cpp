/*
 * Moves a user account between a database row, the JSON the server sends and the "user" data
 * description. readUserAccount fills only the login and the three names from the row. userToJson
 * adds the derived full name and, in the detail format only, the program modules; userDetailToJson
 * is that detail form. userDescription lists the same keys, plus usr_hash, which the JSON never
 * carries, and the prog_modules array.
 */
#include "lib/serverdata/useraccount.h"

#include <QCoreApplication>
#include <QJsonValue>

#include "lib/restdb/dbutils.h"
#include "lib/restdb/restdatastruct.h"

namespace Axl::Server {

void readUserAccount(UserAccount &account, const RestDb::DbQuery &query)
{
    account.setLogin(query.value(QStringLiteral("usr_login")).toString());
    account.setFirstName(query.value(QStringLiteral("usr_first_name")).toString());
    account.setMiddleName(query.value(QStringLiteral("usr_middle_name")).toString());
    account.setLastName(query.value(QStringLiteral("usr_last_name")).toString());
}

// Any format other than kUserFormatDetail, including kUserFormatList or an unknown number, yields
// the list form without "prog_modules".
QJsonObject userToJson(const UserAccount &account, int format)
{
    QJsonObject object;
    object.insert(QStringLiteral("usr_login"), account.login());
    object.insert(QStringLiteral("usr_last_name"), account.lastName());
    object.insert(QStringLiteral("usr_first_name"), account.firstName());
    // Only the middle name goes through DbUtils::toJsonValue; the other names are inserted as
    // plain strings.
    object.insert(QStringLiteral("usr_middle_name"), RestDb::DbUtils::toJsonValue(account.middleName()));
    // usr_name comes from fullName(), not from a column that readUserAccount reads.
    object.insert(QStringLiteral("usr_name"), account.fullName());
    if (format == kUserFormatDetail)
        object.insert(QStringLiteral("prog_modules"), progModulesToJson(account.modules()));
    return object;
}

QJsonObject userDetailToJson(const UserAccount &account)
{
    return userToJson(account, kUserFormatDetail);
}

RestDb::RestDataStruct userDescription()
{
    using RestDb::RestDataItem;
    using RestDb::RestDataStruct;
    const auto tr = [](const char *text) { return QCoreApplication::translate("UserAccount", text); };
    RestDataStruct st(QStringLiteral("user"), tr("Описание структуры пользователя системы"));
    // Fields flagged with this appear in both the list and the detail description.
    const int both = RestDataStruct::ListAndDetail;
    st.addField(new RestDataItem(QStringLiteral("usr_login"), tr("Имя регистрации"),
                                 true, true, QVariant::String, 200, true), both);
    st.addField(new RestDataItem(QStringLiteral("usr_last_name"), tr("Фамилия"),
                                 true, true, QVariant::String, 50, true), both);
    st.addField(new RestDataItem(QStringLiteral("usr_first_name"), tr("Имя"),
                                 true, true, QVariant::String, 50, true), both);
    st.addField(new RestDataItem(QStringLiteral("usr_middle_name"), tr("Отчество"),
                                 true, true, QVariant::String, 50, false), both);
    st.addField(new RestDataItem(QStringLiteral("usr_name"), tr("Полное имя пользователя"),
                                 true, true, QVariant::String, 150, false), both);
    // The hash is described for the detail form only, yet userToJson never writes it.
    st.addField(new RestDataItem(QStringLiteral("usr_hash"), tr("Хеш пароля"),
                                 false, false, QVariant::String, 128, false), RestDataStruct::Detail);
    // The nested module description is detail-only, matching userToJson, which adds "prog_modules"
    // only for kUserFormatDetail.
    st.addArray(QStringLiteral("prog_modules"), tr("Доступные модули пользователю"), true,
                progModuleDescription(), RestDataStruct::Detail);
    return st;
}

} // namespace Axl::Server
