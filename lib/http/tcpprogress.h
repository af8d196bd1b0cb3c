#pragma once

#include <QtGlobal>

namespace Axl::Http {

// What the kernel knows of one TCP connection's progress: the bytes its
// client has sent that arrived (TLS records and handshake included, read by
// us or not) plus the bytes of ours it has acknowledged, whatever Qt made of
// them. -1 when the kernel cannot tell (not a TCP socket, or closed).
qint64 tcpBytesMoved(qintptr socketDescriptor);

// Bytes the client has sent that nobody has read yet, and bytes of ours the
// client has not acknowledged yet (sent or not); 0 when the kernel cannot
// tell.
int tcpUnread(qintptr socketDescriptor);
int tcpUnacknowledged(qintptr socketDescriptor);

} // namespace Axl::Http
