#pragma once

#include <QJsonObject>
#include <QString>

#include "lib/accounts/useraccount.h"
#include "lib/serverdata/progmodule.h"

namespace Axl::RestDb {
class DbQuery;
class RestDataStruct;
}

namespace Axl::Server {

using Accounts::UserAccount;

// Fills login and the three names from the current row of axl.users
// (NULL reads as empty text). The password hash is never read.
void readUserAccount(UserAccount &account, const RestDb::DbQuery &query);

// Output formats of userToJson, as in the REST arguments.
constexpr int kUserFormatList = 1;
constexpr int kUserFormatDetail = 2;

// The user as the server sends it; "prog_modules" only in the detail
// format. The password hash is never part of it.
QJsonObject userToJson(const UserAccount &account, int format);
// The detail form (the login reply).
QJsonObject userDetailToJson(const UserAccount &account);

// The data description "user".
RestDb::RestDataStruct userDescription();

} // namespace Axl::Server
