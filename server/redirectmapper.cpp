/*
 * Answers every request of the redirect listener with a 301 to the address read once from settings
 * at construction; the request itself is never read, so its path and query are not carried over.
 */
#include "server/redirectmapper.h"

#include "lib/http/httpresponse.h"
#include "lib/http/settingsgroup.h"

#include <QSettings>

namespace Axl::Server {

RedirectMapper::RedirectMapper(QSettings *settings, QObject *parent)
    : Http::HttpRequestHandler(parent)
{
    // Without settings the Location header stays empty.
    if (settings)
        m_redirectUrl = Http::valueIgnoreCase(*settings, QStringLiteral("redirectUrl")).toString().toUtf8();
}

RedirectMapper::~RedirectMapper() = default;

void RedirectMapper::service(Http::HttpRequest &, Http::HttpResponse &response)
{
    response.setStatus(301, QByteArrayLiteral("Moved Permanently"));
    response.setHeader(QByteArrayLiteral("Location"), m_redirectUrl);
    response.write(QByteArrayLiteral("Redirect"), true);
}

} // namespace Axl::Server
