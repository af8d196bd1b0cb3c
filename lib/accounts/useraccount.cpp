/*
 * Keeps an account's login, names, hash and module list. Whether its modules are copied and
 * deleted, or only pointed at, depends on the flag given at construction.
 */
#include "lib/accounts/useraccount.h"

namespace Axl::Accounts {

UserAccount::UserAccount(bool ownsModules)
    : m_ownsModules(ownsModules)
{
}

UserAccount::~UserAccount()
{
    if (m_ownsModules)
        qDeleteAll(m_modules);
}

void UserAccount::addModule(ProgModule *module)
{
    if (!module)
        return;
    // An owning account stores a copy, so the caller keeps its own module.
    m_modules.append(m_ownsModules ? new ProgModule(*module) : module);
}

bool UserAccount::hasModuleId(int id) const
{
    for (const ProgModule *module : m_modules) {
        // Linear search; the first module with a matching id answers.
        if (module->id() == id)
            return true;
    }
    return false;
}

bool UserAccount::hasModule(const ProgModule *module) const
{
    return module && hasModuleId(module->id());
}

void UserAccount::removeModule(ProgModule *module)
{
    // indexOf gives -1 for a pointer not in the list, and removeModuleAt ignores it.
    removeModuleAt(m_modules.indexOf(module));
}

void UserAccount::removeModuleAt(int index)
{
    if (index < 0 || index >= m_modules.size())
        return;
    ProgModule *module = m_modules.takeAt(index);
    if (m_ownsModules)
        delete module;
}

void UserAccount::assign(const UserAccount &other)
{
    if (&other == this)
        return;
    m_login = other.m_login;
    m_lastName = other.m_lastName;
    m_firstName = other.m_firstName;
    m_middleName = other.m_middleName;
    m_hash = other.m_hash;
    // Non-owning: the list becomes a copy of the other's pointers, and nothing is deleted.
    if (!m_ownsModules) {
        m_modules = other.m_modules;
        return;
    }
    // Owning: the old copies are freed, then addModule copies each of the other's modules.
    qDeleteAll(m_modules);
    m_modules.clear();
    for (ProgModule *module : other.m_modules)
        addModule(module);
}

QString UserAccount::fullName() const
{
    // For example, "Smith", "" and "Lee" give "Smith Lee".
    QString name = m_lastName;
    if (!m_firstName.isEmpty())
        name += QLatin1Char(' ') + m_firstName;
    if (!m_middleName.isEmpty())
        name += QLatin1Char(' ') + m_middleName;
    return name;
}

} // namespace Axl::Accounts
