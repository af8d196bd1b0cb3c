#pragma once

#include <QByteArray>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

namespace Axl::Test {

// A connected pair of loopback sockets: the code under test writes on (or
// reads from) `peer`, the test talks through `client`.
class SocketPair
{
public:
    // Listens on `port` (0: any free port), connects the client and accepts
    // the peer. False when any step fails.
    bool open(quint16 port = 0);

    QTcpSocket *peer() const { return m_peer.get(); }
    QTcpSocket &client() { return m_client; }

    // Closes the peer and returns everything the client receives until the
    // connection ends or nothing arrives for `quietMs`.
    QByteArray received(int quietMs = 2000);

private:
    QTcpServer m_server;
    QTcpSocket m_client;
    std::unique_ptr<QTcpSocket> m_peer;
};

} // namespace Axl::Test
