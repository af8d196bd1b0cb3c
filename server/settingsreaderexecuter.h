#pragma once

#include "lib/restdb/abstractrequestexecuter.h"

#include <QtGlobal>

namespace Axl::Server {

class ServerData;
class UserSessionStore;

// GET "/setting": the request size limits of the main listener, for a
// logged-in caller.
class SettingsReaderExecuter : public RestDb::AbstractRequestExecuter
{
public:
    SettingsReaderExecuter(ServerData *serverData, UserSessionStore *store);
    void service(Http::HttpRequest &request, Http::HttpResponse &response) override;

    // The largest request the parser accepts, whatever the settings say.
    static constexpr int kMaxRequestSizeCap = 2097152;

private:
    ServerData *m_serverData;
    UserSessionStore *m_store;
    qint64 m_maxRequestSize = 0;
    qint64 m_maxMultiPartSize = 0;
};

} // namespace Axl::Server
