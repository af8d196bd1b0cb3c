#include "server/settingsreaderexecuter.h"

#include "lib/http/httplistenersettings.h"

#include "lib/http/httpresponse.h"
#include "lib/http/settingsgroup.h"
#include "lib/restdb/jsonresponse.h"
#include "server/serverrequesthandler.h"
#include "lib/serverdata/serverdata.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QSettings>

namespace Axl::Server {

namespace {

// The listener's limits, read by the same function as the listener reads
// them, so the answer states what the listener enforces.
Http::HttpListenerSettings listenerSettings(QSettings *settings)
{
    Http::HttpListenerSettings values;
    if (!settings || !Http::beginGroupIgnoreCase(*settings, QStringLiteral("listener")))
        return values;
    values = Http::HttpListenerSettings::fromSettings(*settings);
    settings->endGroup();
    return values;
}

} // namespace

SettingsReaderExecuter::SettingsReaderExecuter(ServerData *serverData, UserSessionStore *store)
    : AbstractRequestExecuter(Json), m_serverData(serverData), m_store(store)
{
    // Read once here, on the main thread: the settings object is not safe
    // to read from several connection threads.
    QSettings *settings = m_serverData ? m_serverData->settings() : nullptr;
    const Http::HttpListenerSettings listener = listenerSettings(settings);
    m_maxRequestSize = listener.effectiveMaxRequestSize();
    m_maxMultiPartSize = listener.maxMultiPartSize;
}

void SettingsReaderExecuter::service(Http::HttpRequest &request, Http::HttpResponse &response)
{
    if (!ServerRequestHandler::requireLogin(m_store, request, response, "SettingsReaderExecuter"))
        return;
    QElapsedTimer timer;
    timer.start();
    QJsonObject data;
    data.insert(QStringLiteral("max_request_size"), m_maxRequestSize);
    data.insert(QStringLiteral("max_multi_part_size"), m_maxMultiPartSize);
    QJsonObject result;
    result.insert(QStringLiteral("data"), data);
    result.insert(QStringLiteral("total_rows"), 1);
    RestDb::writeJsonResponse(response, result, QString(), false, int(timer.elapsed()));
}

} // namespace Axl::Server
