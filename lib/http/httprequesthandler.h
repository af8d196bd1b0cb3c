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
};

} // namespace Axl::Http
