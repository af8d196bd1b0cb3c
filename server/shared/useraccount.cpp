/*
 * Keeps a user's login, name parts and program modules, and writes them as JSON; the detail format
 * adds the module list. Whether the account owns its modules is fixed at construction: an owning
 * account stores its own copies and deletes them on destruction, while any other account stores
 * the given pointers.
 */
#include "server/shared/useraccount.h"

#include <QJsonValue>

namespace Axl::Server {

namespace {

// Empty text goes out as JSON null, as every database text does.
QJsonValue textOrNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue() : QJsonValue(text);
}

} // namespace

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
    // An owning account copies the module, so the caller keeps and frees its own object.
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
    // The last name comes first: last "X", first "Y" and an empty middle name give "X Y".
    QString name = m_lastName;
    if (!m_firstName.isEmpty())
        name += QLatin1Char(' ') + m_firstName;
    if (!m_middleName.isEmpty())
        name += QLatin1Char(' ') + m_middleName;
    return name;
}

QJsonObject userToJson(const UserAccount &account, int format)
{
    QJsonObject object;
    object.insert(QStringLiteral("usr_login"), account.login());
    object.insert(QStringLiteral("usr_last_name"), account.lastName());
    object.insert(QStringLiteral("usr_first_name"), account.firstName());
    // Only the middle name goes through textOrNull; an empty last or first name is sent as an
    // empty string.
    object.insert(QStringLiteral("usr_middle_name"), textOrNull(account.middleName()));
    object.insert(QStringLiteral("usr_name"), account.fullName());
    if (format == kUserFormatDetail)
        object.insert(QStringLiteral("prog_modules"), progModulesToJson(account.modules()));
    return object;
}

QJsonObject userDetailToJson(const UserAccount &account)
{
    return userToJson(account, kUserFormatDetail);
}

} // namespace Axl::Server
