#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <functional>

class QTcpServer;
class QTcpSocket;

namespace Axl::Test {

// An HTTP/1.1 server on 127.0.0.1 that lives on the test's own (GUI)
// thread, standing in for axleon-server in the client tests. The client's
// calls wait in a local event loop on that same thread, which also serves
// this server, so a test can look at the client while a reply is held back.
//
// Every request is recorded with its method, target, headers (names as
// sent, in order) and body. Each is answered with the reply that the
// handler gives, else the reply set for its method and path, else the
// default reply (404 without body). A reply can be sent at once, after a
// delay, never (the connection stays open), or be replaced by closing the
// connection.
class FakeHttpServer : public QObject
{
    Q_OBJECT

public:
    using Header = QPair<QByteArray, QByteArray>;

    struct Request
    {
        QByteArray method;
        QByteArray target;  // path and query, exactly as sent
        QByteArray path;    // target up to '?'
        QByteArray query;   // after '?', empty without one
        QList<Header> headers;
        QByteArray body;

        // First value of a header, names compared without regard to case.
        QByteArray header(const QByteArray &name) const;
        bool hasHeader(const QByteArray &name) const;
        // Every header name as sent, in order.
        QList<QByteArray> headerNames() const;
    };

    struct Reply
    {
        enum class Mode { Answer, Hang, Close };

        int status = 200;
        QByteArray reason;  // empty: the usual phrase of the status
        QList<Header> headers;
        QByteArray body;
        int delayMs = 0;
        Mode mode = Mode::Answer;
    };

    using Handler = std::function<Reply(const Request &)>;

    explicit FakeHttpServer(QObject *parent = nullptr);
    ~FakeHttpServer() override;

    // Listens on a free loopback port; false when it cannot.
    bool listen();
    quint16 port() const;
    static QString host() { return QStringLiteral("127.0.0.1"); }
    // "http://127.0.0.1:<port>"
    QString baseUrl() const;

    void setDefaultReply(const Reply &reply) { m_defaultReply = reply; }
    // Reply for one method and path (query not part of the match).
    void setReply(const QByteArray &method, const QByteArray &path, const Reply &reply);
    // Takes precedence over the replies set per path.
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    // Forgets the recorded requests, the replies per path and the handler.
    void reset();

    QList<Request> requests() const { return m_requests; }
    int requestCount() const { return m_requests.size(); }
    Request lastRequest() const { return m_requests.value(m_requests.size() - 1); }
    void clearRequests() { m_requests.clear(); }

    // Runs the event loop until `count` requests have arrived in all or
    // `timeoutMs` has passed; true when they have.
    bool waitForRequests(int count, int timeoutMs = 10000);
    // Connections whose requests wait for a reply (held back or delayed).
    int pendingReplies() const { return m_pending; }

    // Canned replies.
    static Reply json(const QByteArray &body, int status = 200);
    // The reply envelope {"data": data, "status": {...}}.
    static Reply envelope(const QJsonValue &data, int errorCode = 0,
                          const QString &errorMessage = QString(), int totalRows = 0);
    static Reply status(int status, const QByteArray &body = QByteArray());
    static Reply hang();
    static Reply closeWithoutReply();

signals:
    void requestReceived(int index);

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    Reply replyFor(const Request &request) const;
    void send(QTcpSocket *socket, const Reply &reply);

    QTcpServer *m_server = nullptr;
    Handler m_handler;
    QHash<QByteArray, Reply> m_replies;
    Reply m_defaultReply;
    QList<Request> m_requests;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    int m_pending = 0;
};

} // namespace Axl::Test

Q_DECLARE_METATYPE(Axl::Test::FakeHttpServer::Reply)
