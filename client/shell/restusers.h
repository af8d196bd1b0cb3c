#pragma once

#include <QList>
#include <QString>

#include "client/shell/resttransfer.h"
#include "lib/accounts/progmodule.h"
#include "lib/accounts/useraccount.h"

// Requests of the account module ("usr/..."); errors as for the wear
// requests. User records read from the server refer to the modules of the
// process-wide program-module directory.
namespace Axl::Client {

using UserAccountList = QList<Axl::Accounts::UserAccount *>;

// GET usr/users: one new account per user object (not owning its modules).
// The first object that fails ends the call with its error; the accounts
// read before stay in the list.
bool requestUsers(UserAccountList &list, QString &error);
// GET usr/user/<login>?format=detail
bool requestUser(const QString &login, Axl::Accounts::UserAccount &account, QString &error);
// GET usr/progmodules: one new module per object. Runs right after the
// login, so it gives up after 30 seconds by default.
bool requestProgModules(Axl::Accounts::ProgModuleList &list, QString &error,
                        int timeoutMs = kSessionCallTimeoutMs);
// POST, PUT and DELETE usr/user with the client's user body.
bool requestCreateUser(const Axl::Accounts::UserAccount &account, QString &error);
bool requestUpdateUser(const Axl::Accounts::UserAccount &account, QString &error);
bool requestDeleteUser(const Axl::Accounts::UserAccount &account, QString &error);

} // namespace Axl::Client
