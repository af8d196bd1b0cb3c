#pragma once

#include <QString>

namespace Axl::Accounts {
class UserAccount;
}

namespace Axl::Server {

using Accounts::UserAccount;

// What a logged-in session holds: the user's account (owned) and the route
// filter flag copied from the server settings at login.
class SecurityProfile
{
public:
    SecurityProfile() = default;
    virtual ~SecurityProfile();
    SecurityProfile(const SecurityProfile &) = delete;
    SecurityProfile &operator=(const SecurityProfile &) = delete;

    UserAccount *user() const { return m_user; }
    // Takes ownership; an account held before is deleted.
    void setUser(UserAccount *user);

    bool routeFilter() const { return m_routeFilter; }
    void setRouteFilter(bool on) { m_routeFilter = on; }

    // The user's login; empty without user.
    QString login() const;
    // "Фамилия И.О. (login)"; " ()" without user.
    QString displayName() const;
    // True when the user may use the program module with this id.
    bool hasModule(int id) const;

private:
    UserAccount *m_user = nullptr;
    bool m_routeFilter = false;
};

} // namespace Axl::Server
