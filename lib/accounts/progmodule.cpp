/*
 * Sets the module's id and name.
 */
#include "lib/accounts/progmodule.h"

namespace Axl::Accounts {

ProgModule::ProgModule(int id, const QString &name)
    : m_id(id)
    , m_name(name)
{
}

} // namespace Axl::Accounts
