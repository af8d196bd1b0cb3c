#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>

#include <functional>

class QTcpSocket;

// A loopback HTTP client for tests of the server side: it collects what the
// server sends while the test's event loop keeps running (the listener
// accepts on the test's thread) and cuts the bytes into answers.
namespace Axl::Test {

// Runs the event loop until `condition` holds; false after `timeoutMs`.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 10000);

struct HttpTestResponse
{
    int status = 0;
    QByteArray reason;
    QList<QPair<QByteArray, QByteArray>> headers; // as sent, in order
    QByteArray body;                              // chunks joined
    bool chunked = false;

    // Value of the header `name`, compared ignoring case; empty when absent.
    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
};

class HttpTestClient : public QObject
{
    Q_OBJECT
public:
    explicit HttpTestClient(bool tls = false, QObject *parent = nullptr);
    ~HttpTestClient() override;

    // Connects to 127.0.0.1:`port` (and finishes the TLS handshake).
    bool connectTo(quint16 port, int timeoutMs = 10000);
    void send(const QByteArray &bytes);
    // Takes the next complete answer from what arrived; an answer without
    // length or chunking ends with the connection.
    bool waitForResponse(HttpTestResponse &response, int timeoutMs = 10000);
    bool waitForClosed(int timeoutMs = 10000);
    // Waits until at least `size` bytes arrived in total.
    bool waitForBytes(int size, int timeoutMs = 10000);

    bool isClosed() const { return m_closed; }
    // Everything received on this connection so far.
    QByteArray received() const { return m_received; }
    QTcpSocket *socket() const { return m_socket; }

private:
    bool takeResponse(HttpTestResponse &response);
    void collect();

    QTcpSocket *m_socket;
    QByteArray m_received;
    QByteArray m_pending;
    bool m_connected = false;
    bool m_closed = false;
    bool m_encrypted = false;
};

} // namespace Axl::Test
