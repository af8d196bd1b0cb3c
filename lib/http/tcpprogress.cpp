/*
 * Asks the Linux kernel about one TCP socket, through getsockopt(TCP_INFO) and ioctl, and turns
 * any failed query into -1 or 0 instead of an error.
 */
#include "lib/http/tcpprogress.h"

#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace Axl::Http {

namespace {

// Shared by tcpUnread and tcpUnacknowledged. FIONREAD and SIOCOUTQ both write an int count, and a
// failed ioctl gives 0, so callers cannot tell a failure from an empty queue.
int queued(qintptr socketDescriptor, unsigned long request)
{
    int count = 0;
    if (::ioctl(static_cast<int>(socketDescriptor), request, &count) != 0)
        return 0;
    return count;
}

} // namespace

qint64 tcpBytesMoved(qintptr socketDescriptor)
{
    tcp_info info = {};
    socklen_t size = sizeof info;
    if (::getsockopt(static_cast<int>(socketDescriptor), IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
        return -1;
    // Kernels older than the two counters fill less of the structure.
    if (size < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
        return -1;
    return qint64(info.tcpi_bytes_received + info.tcpi_bytes_acked);
}

int tcpUnread(qintptr socketDescriptor)
{
    return queued(socketDescriptor, FIONREAD);
}

int tcpUnacknowledged(qintptr socketDescriptor)
{
    return queued(socketDescriptor, SIOCOUTQ);
}

} // namespace Axl::Http
