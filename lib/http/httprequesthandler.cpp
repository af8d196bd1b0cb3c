/*
 * Supplies the default behaviour of the request handler base. service() logs that it was not
 * overridden and answers 503, and admitBody() admits every body; subclasses replace either or
 * both.
 */
#include "lib/http/httprequesthandler.h"

#include "lib/http/httprequest.h"
#include "lib/http/httpresponse.h"

#include <QtDebug>

namespace Axl::Http {

HttpRequestHandler::HttpRequestHandler(QObject *parent)
    : QObject(parent)
{
}

HttpRequestHandler::~HttpRequestHandler() = default;

void HttpRequestHandler::service(HttpRequest &request, HttpResponse &response)
{
    qCritical("HttpRequestHandler: you need to override the service() function");
    qDebug("HttpRequestHandler: request=%s %s %s", request.getMethod().constData(),
           request.getPath().constData(), request.getVersion().constData());
    response.setStatus(503, "Not implemented");
}

bool HttpRequestHandler::admitBody(HttpRequest &, HttpResponse &)
{
    // Returning true lets the connection handler go on to read and store the announced body.
    return true;
}

} // namespace Axl::Http
