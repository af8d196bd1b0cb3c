#pragma once

// Requests sent over a real loopback connection: the client socket writes
// the raw request, HttpRequest parses it on the server side (with the real
// peer address), and the answer written to the same connection is read back.

#include "tst_sessionsupport.h"

namespace RouteTest {

inline QByteArray rawRequest(const QByteArray &method, const QByteArray &path, const QList<QByteArray> &headers = {},
                             const QByteArray &body = QByteArray())
{
    QByteArray text = method + ' ' + path + " HTTP/1.1\r\nHost: localhost:8080\r\n";
    for (const QByteArray &h : headers)
        text += h + "\r\n";
    if (!body.isEmpty())
        text += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

struct Exchange
{
    SessionTest::ResponseCapture capture;
    std::unique_ptr<Axl::Http::HttpRequest> request;

    explicit Exchange(const QByteArray &raw)
    {
        static const Axl::Http::HttpListenerSettings settings;
        request = std::make_unique<Axl::Http::HttpRequest>(settings);
        capture.client().write(raw);
        capture.client().flush();
        QElapsedTimer timer;
        timer.start();
        while (request->getStatus() != Axl::Http::HttpRequest::complete
               && request->getStatus() != Axl::Http::HttpRequest::abort && timer.elapsed() < 10000) {
            capture.serverSide()->waitForReadyRead(50);
            while (capture.serverSide()->bytesAvailable() > 0
                   && request->getStatus() != Axl::Http::HttpRequest::complete)
                request->readFromSocket(capture.serverSide());
        }
    }

    Axl::Http::HttpResponse &response() { return capture.response(); }
    SessionTest::Answer finish() { return capture.finish(); }
};

} // namespace RouteTest
