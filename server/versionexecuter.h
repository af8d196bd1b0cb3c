#pragma once

#include "lib/restdb/abstractrequestexecuter.h"
#include "server/serverrequesthandler.h"

namespace Axl::Server {

// GET "/version": the version of every loaded module by its base path and
// the server's own version. Open to every caller.
class VersionExecuter : public RestDb::AbstractRequestExecuterBase
{
public:
    explicit VersionExecuter(const ModuleList &modules);
    void service(Http::HttpRequest &request, Http::HttpResponse &response) override;

private:
    const ModuleList m_modules;
};

} // namespace Axl::Server
