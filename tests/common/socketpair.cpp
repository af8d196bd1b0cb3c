/*
 * Builds a connected pair of loopback sockets from one listening server and later drains what the
 * client receives after the peer closes. open must succeed before received, because received uses
 * the peer unchecked.
 */
#include "common/socketpair.h"

#include <QHostAddress>

namespace Axl::Test {

bool SocketPair::open(quint16 port)
{
    if (!m_server.listen(QHostAddress::LocalHost, port))
        return false;
    m_client.connectToHost(QHostAddress::LocalHost, m_server.serverPort());
    if (!m_server.waitForNewConnection(5000) || !m_client.waitForConnected(5000))
        return false;
    // The accepted socket is kept in m_peer; a null pending connection makes open return false.
    m_peer.reset(m_server.nextPendingConnection());
    return m_peer != nullptr;
}

QByteArray SocketPair::received(int quietMs)
{
    m_peer->flush();
    m_peer->disconnectFromHost();
    if (m_peer->state() != QAbstractSocket::UnconnectedState)
        m_peer->waitForDisconnected(5000);
    QByteArray data = m_client.readAll();
    // Reading continues while the connection stays up and new bytes keep arriving within quietMs;
    // the final readAll picks up bytes left in the buffer once the loop stops.
    while (m_client.state() == QAbstractSocket::ConnectedState && m_client.waitForReadyRead(quietMs))
        data += m_client.readAll();
    return data + m_client.readAll();
}

} // namespace Axl::Test
