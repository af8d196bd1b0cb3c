#pragma once

#include "lib/restdb/abstracthandler.h"

namespace Axl::Server {
class ServerData;
}

namespace Axl::Account {

// The routes of the account module below "/api/usr": program modules, the
// current user, user administration and the map settings. The user
// administration routes require the program module "access control" (4);
// the others are open to every logged-in user.
class UserHandler : public RestDb::AbstractHandler
{
public:
    // Reads the settings the executers need (map group, password form
    // rounds) once, here on the main thread.
    explicit UserHandler(Server::ServerData *serverData);

    Server::ServerData *serverData() const { return m_serverData; }

private:
    Server::ServerData *m_serverData = nullptr;
};

} // namespace Axl::Account
