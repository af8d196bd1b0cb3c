#pragma once

#include "lib/accounts/useraccount.h"

#include <QList>
#include <QSet>
#include <QString>

namespace Axl::Module {
class RequestContext;
}

// The user tables axl.users and axl.user_rights. Every function runs on the
// context's connection, binds every value, and on failure leaves the error
// text in the context ("[DBERRCODE(..)] ..." with the prefix of the
// operation where there is one). None opens or ends a transaction: the
// executers wrap every write in one.
namespace Axl::Account {

using Accounts::ProgModule;
using Accounts::UserAccount;

// Every user ordered by login, names only (no hash, no modules). The caller
// owns the records appended to `users`, also after a failure.
bool loadUsers(QList<UserAccount *> &users, Module::RequestContext &context);
// One user with its program modules; "not found" when there is no row.
bool loadUser(const QString &login, UserAccount &account, Module::RequestContext &context);
// The program modules of the account's login, looked up in the server's
// dictionary.
bool loadUserRights(UserAccount &account, Module::RequestContext &context);
// The ids of the program modules the login has now.
bool loadUserRightIds(const QString &login, QSet<int> &ids, Module::RequestContext &context);

// Inserts the user (hash as the account holds it) and its rights. A login
// that is empty after trimming is refused without SQL; the login itself is
// stored as given.
bool insertUser(const UserAccount &account, Module::RequestContext &context);
// Replaces the rights of the login by the account's modules (each id once).
bool saveUserRights(const UserAccount &account, Module::RequestContext &context);
// Sets the three names and replaces the rights. A login without row is
// refused before any right is written.
bool updateUser(const UserAccount &account, Module::RequestContext &context);
// Sets usr_hash to the account's hash (the stored form).
bool resetUserHash(const UserAccount &account, Module::RequestContext &context);
// Deletes the rights, then the user row; a login without row is refused.
bool deleteUser(const UserAccount &account, Module::RequestContext &context);

// Tells every server listening on "user_notify" to end the sessions of the
// login. Sent with the transaction's commit, not before.
bool notifyUserChanged(const QString &login, Module::RequestContext &context);

} // namespace Axl::Account
