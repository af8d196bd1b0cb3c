/*
 * Builds the URLs and requests of the server API from the session's server, port and token.
 * apiRequest chains apiUrl and authorizedRequest, so every route call reads the session as it is
 * when the call is made.
 */
#include "client/shell/resturl.h"

#include "client/shell/clientsession.h"

namespace Axl::Client {

QUrl formatApiUrl(const QString &server, int port, const QString &route)
{
    // arg with three strings fills %1 to %3 in one pass, so a % in the server or route text is not
    // taken as a placeholder.
    return QUrl(QStringLiteral("http://%1:%2/api/%3").arg(server, QString::number(port), route),
                QUrl::TolerantMode);
}

QUrl apiUrl(const QString &route)
{
    const ClientSession &session = clientSession();
    return formatApiUrl(session.server(), session.port(), route);
}

QString apiPathSegment(const QString &text)
{
    // Unreserved characters stay; everything else, '/', '?', '#', '%' and
    // non-ASCII letters included, is encoded.
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QNetworkRequest authorizedRequest(const QUrl &url, const QByteArray &token)
{
    QNetworkRequest request(url);
    request.setRawHeader(QByteArrayLiteral("Auth-Token"), token);
    return request;
}

} // namespace Axl::Client

namespace Axl::Client {

QNetworkRequest apiRequest(const QString &route)
{
    return authorizedRequest(apiUrl(route), clientSession().token());
}

} // namespace Axl::Client
