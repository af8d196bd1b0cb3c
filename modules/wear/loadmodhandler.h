#pragma once

#include "lib/restdb/abstracthandler.h"

namespace Axl::Server {
class ServerData;
} // namespace Axl::Server

namespace Axl::Wear {

// The wear module's one route handler: creates the module's executers and
// registers every route with its data description, in route table order.
class LoadmodHandler : public RestDb::AbstractHandler
{
public:
    explicit LoadmodHandler(Server::ServerData *serverData);

    Server::ServerData *serverData() const { return m_serverData; }

    // Program modules that routes require (0: any logged-in user).
    enum RequiredModule { AnyUser = 0, AnalyticsModule = 1, PublishModule = 2, LoadModule = 5 };

private:
    Server::ServerData *m_serverData;
};

} // namespace Axl::Wear
