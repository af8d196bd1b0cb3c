#pragma once

#include <QString>

#include "lib/accounts/progmodule.h"

namespace Axl::Accounts {

// A user of the system with the program modules the user may use.
//
// Whether the account owns the entries of its module list is fixed at
// construction: an owning account stores copies of the modules it is given
// and deletes them; a non-owning one stores the given pointers (modules of
// the server's program-module dictionary) and deletes nothing but the list.
class UserAccount
{
public:
    explicit UserAccount(bool ownsModules);
    ~UserAccount();
    UserAccount(const UserAccount &) = delete;
    UserAccount &operator=(const UserAccount &) = delete;

    bool ownsModules() const { return m_ownsModules; }

    QString login() const { return m_login; }
    void setLogin(const QString &login) { m_login = login; }
    QString lastName() const { return m_lastName; }
    void setLastName(const QString &name) { m_lastName = name; }
    QString middleName() const { return m_middleName; }
    void setMiddleName(const QString &name) { m_middleName = name; }
    QString firstName() const { return m_firstName; }
    void setFirstName(const QString &name) { m_firstName = name; }
    QString hash() const { return m_hash; }
    void setHash(const QString &hash) { m_hash = hash; }

    // Appends a module (a copy of it when the account owns its modules).
    // A null pointer is ignored.
    void addModule(ProgModule *module);
    const ProgModuleList &modules() const { return m_modules; }
    // True when a module with this id is in the list.
    bool hasModuleId(int id) const;
    // True when a module with the id of `module` is in the list.
    bool hasModule(const ProgModule *module) const;
    // Removes that pointer from the list, deleting the module when the
    // account owns its modules; a module not in the list changes nothing.
    void removeModule(ProgModule *module);
    // Removes the entry at a valid index (deleting it when owned).
    void removeModuleAt(int index);

    // Copies login, names and hash. A non-owning account then shares the
    // other's module pointers; an owning one deletes its modules and takes
    // copies of the other's.
    void assign(const UserAccount &other);

    // Last name, then " " + first name and " " + middle name for the parts
    // that are not empty; nothing is trimmed.
    QString fullName() const;

private:
    const bool m_ownsModules;
    QString m_login;
    QString m_lastName;
    QString m_middleName;
    QString m_firstName;
    QString m_hash;
    ProgModuleList m_modules;
};

} // namespace Axl::Accounts
