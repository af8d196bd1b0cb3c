#include "lib/serverdata/securityprofile.h"

#include "lib/serverdata/useraccount.h"

namespace Axl::Server {

namespace {

// The first character of a name in upper case followed by a dot; a
// character outside the basic plane is kept whole.
QString initial(const QString &name)
{
    const int length = name.size() > 1 && name.at(0).isHighSurrogate() ? 2 : 1;
    return name.left(length).toUpper() + QLatin1Char('.');
}

QString shortName(const UserAccount &user)
{
    QString text = user.lastName().trimmed();
    const QString first = user.firstName().trimmed();
    if (!first.isEmpty()) {
        if (!text.isEmpty())
            text += QLatin1Char(' ');
        text += initial(first);
    }
    const QString middle = user.middleName().trimmed();
    if (!middle.isEmpty())
        text += initial(middle);
    return text;
}

} // namespace

SecurityProfile::~SecurityProfile()
{
    delete m_user;
}

void SecurityProfile::setUser(UserAccount *user)
{
    if (user == m_user)
        return;
    delete m_user;
    m_user = user;
}

QString SecurityProfile::login() const
{
    return m_user ? m_user->login() : QString();
}

QString SecurityProfile::displayName() const
{
    return QStringLiteral("%1 (%2)").arg(m_user ? shortName(*m_user) : QString(), login());
}

bool SecurityProfile::hasModule(int id) const
{
    return m_user && m_user->hasModuleId(id);
}

} // namespace Axl::Server
