#pragma once

#include <QObject>

namespace Axl::Http {

class HttpRequest;
class HttpResponse;

// Base of every component that answers HTTP requests. The connection
// handler calls service() synchronously on its own thread, once per complete
// request, so one object serves many threads at once and locks what it
// shares itself.
class HttpRequestHandler : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(HttpRequestHandler)
public:
    explicit HttpRequestHandler(QObject *parent = nullptr);
    ~HttpRequestHandler() override;

    // Answers one request. The default answers 503 "Not implemented"
    // without a body.
    virtual void service(HttpRequest &request, HttpResponse &response);

    // Called once the head of a request that announces a large body
    // (HttpRequest::announcesLargeBody) is read, before any of the body is
    // read or stored. False refuses the request: the answer set on
    // `response` goes out and the connection is closed with the body
    // unread. The default admits every body.
    virtual bool admitBody(HttpRequest &request, HttpResponse &response);
};

} // namespace Axl::Http
