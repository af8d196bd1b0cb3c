#include "client/shell/resturl.h"

namespace Axl::Client {

QUrl formatApiUrl(const QString &server, int port, const QString &route)
{
    return QUrl(QStringLiteral("http://%1:%2/api/%3").arg(server, QString::number(port), route),
                QUrl::TolerantMode);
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
