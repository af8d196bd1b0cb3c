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
    m_modules.append(m_ownsModules ? new ProgModule(*module) : module);
}

bool UserAccount::hasModuleId(int id) const
{
    for (const ProgModule *module : m_modules) {
        if (module->id() == id)
            return true;
    }
    return false;
}

QString UserAccount::fullName() const
{
    QString name = m_lastName;
    if (!m_firstName.isEmpty())
        name += QLatin1Char(' ') + m_firstName;
    if (!m_middleName.isEmpty())
        name += QLatin1Char(' ') + m_middleName;
    return name;
}

} // namespace Axl::Accounts
