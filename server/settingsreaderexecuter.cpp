#include "server/settingsreaderexecuter.h"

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

// A key of the group "listener" of the server's settings, as an integer
// (0 for a text that is not a number).
qint64 listenerValue(QSettings *settings, const QString &key, qint64 defaultValue)
{
    if (!settings || !Http::beginGroupIgnoreCase(*settings, QStringLiteral("listener")))
        return defaultValue;
    const QVariant value = Http::valueIgnoreCase(*settings, key);
    settings->endGroup();
    if (!value.isValid())
        return defaultValue;
    bool ok = false;
    const qint64 number = value.toString().trimmed().toLongLong(&ok);
    return ok ? number : 0;
}

} // namespace

SettingsReaderExecuter::SettingsReaderExecuter(ServerData *serverData, UserSessionStore *store)
    : AbstractRequestExecuter(Json), m_serverData(serverData), m_store(store)
{
    // Read once here, on the main thread: the settings object is not safe
    // to read from several connection threads.
    QSettings *settings = m_serverData ? m_serverData->settings() : nullptr;
    m_maxRequestSize =
        qMin<qint64>(listenerValue(settings, QStringLiteral("maxRequestSize"), 16000), kMaxRequestSizeCap);
    m_maxMultiPartSize = listenerValue(settings, QStringLiteral("maxMultiPartSize"), 1000000);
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
