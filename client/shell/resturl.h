#pragma once

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

namespace Axl::Client {

// "http://%1:%2/api/%3": server host, port in decimal and the route text,
// parsed in tolerant mode.
QUrl formatApiUrl(const QString &server, int port, const QString &route);

// formatApiUrl with the server and port of the client's session.
QUrl apiUrl(const QString &route);

// One path segment of a route from outside text (a carriage number, a
// login): percent-encoded as UTF-8, so a slash, question mark or hash in
// it cannot change the path or add a query.
QString apiPathSegment(const QString &text);

// A request for `url` with the raw header Auth-Token set to `token`
// exactly as the login delivered it; no other header.
QNetworkRequest authorizedRequest(const QUrl &url, const QByteArray &token);
// A request for apiUrl(route) with the session's token.
QNetworkRequest apiRequest(const QString &route);

} // namespace Axl::Client
