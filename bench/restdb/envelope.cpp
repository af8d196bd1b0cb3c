// The reply envelope of a list of 10 000 records: time and peak memory of
// building and serialising it (jsonEnvelope), of writing it to a loopback
// socket (writeJsonResponse, read by a client on the same thread), beside
// the serialisation of the bare data array with Qt's JSON writer as peer.

#include "lib/http/httpresponse.h"
#include "lib/restdb/jsonresponse.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Axl::RestDb;

namespace {

// kRecords is also written as total_rows; kRuns is the number of timed calls per case, after one
// untimed call that measures memory.
constexpr int kRecords = 10000;
constexpr int kRuns = 15;

// One measurement-like record: texts, a time, integers and sixteen values.
QJsonArray makeRecords()
{
    // Every field is a function of i alone, so each run serialises identical data; with i % 500
    // each crg_num repeats 20 times over 10 000 records.
    static const char *const kValues[] = {"tgl1", "tgr1", "tgl2", "tgr2", "tgl3", "tgr3", "tgl4", "tgr4",
                                          "tol1", "tor1", "tol2", "tor2", "tol3", "tor3", "tol4", "tor4"};
    const QDateTime start(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
    QJsonArray records;
    for (int i = 0; i < kRecords; ++i) {
        QJsonObject record;
        record.insert(QStringLiteral("crg_num"), QStringLiteral("%1").arg(10000000 + i % 500));
        // Times step by 97 seconds, so the last record is 9999 * 97 = 969 903 s (about 11.2 days)
        // after start.
        record.insert(QStringLiteral("msr_time"), start.addSecs(i * 97).toString(Qt::ISODate));
        record.insert(QStringLiteral("name"), QStringLiteral("Участок %1").arg(i % 37));
        record.insert(QStringLiteral("start_code"), QStringLiteral("S%1").arg(i % 11));
        record.insert(QStringLiteral("stop_code"), QStringLiteral("T%1").arg(i % 13));
        record.insert(QStringLiteral("rail_way"), QStringLiteral("Октябрьская"));
        record.insert(QStringLiteral("mileage"), 1000 + i);
        record.insert(QStringLiteral("speed"), i % 120);
        record.insert(QStringLiteral("stt_id"), i % 6);
        for (int v = 0; v < 16; ++v)
            record.insert(QLatin1String(kValues[v]), 25.0 + (i % 100) * 0.013 + v * 0.1);
        records.append(record);
    }
    return records;
}

// VmRSS or VmHWM of this process in KiB.
long statusKiB(const char *key)
{
    // Matches "key:" so a longer key with the same start is skipped, and returns the first number
    // after the colon, e.g. "VmHWM:   12345 kB" gives 12345; -1 when the file cannot be read or
    // the key is absent.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// Peak memory above the resident set before the call, in KiB: the peak
// counter is reset (clear_refs 5) just before.
long peakAbove(const std::function<void()> &work)
{
    // Returns freed heap to the system first, so the resident size read below is as low as the
    // allocator allows.
    malloc_trim(0);
    QFile reset(QStringLiteral("/proc/self/clear_refs"));
    // When the reset cannot be written, work is not run at all: measure then keeps bytes at 0 and
    // reports a peak of -1.
    if (!reset.open(QIODevice::WriteOnly) || reset.write("5") != 1)
        return -1;
    reset.close();
    const long before = statusKiB("VmRSS");
    work();
    // Peak after minus resident before, e.g. 95 000 − 80 000 = 15 000 KiB.
    return statusKiB("VmHWM") - before;
}

struct Figures
{
    double medianMs = 0;
    double minMs = 0;
    long peakKiB = 0;
    qint64 bytes = 0;
};

// The first call is untimed and gives peak and bytes; the kRuns timed calls follow. With 15 sorted
// times the median is index 7, the eighth value, and the minimum is index 0.
Figures measure(const std::function<qint64()> &work)
{
    Figures figures;
    figures.peakKiB = peakAbove([&] { figures.bytes = work(); });
    std::vector<double> times;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    figures.medianMs = times[times.size() / 2];
    figures.minMs = times.front();
    return figures;
}

// Writes the envelope through HttpResponse to a loopback connection whose
// client end is read by a thread of its own; returns the bytes received.
class Loopback
{
public:
    // Only the raw client descriptor needs closing here; the server and the peer socket close in
    // their own destructors.
    ~Loopback()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // The server takes an ephemeral port (0) on loopback, and the client end is a plain POSIX
    // socket so a std::thread can read it with recv and no Qt event loop.
    bool open()
    {
        if (!m_server.listen(QHostAddress::LocalHost, 0))
            return false;
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(m_server.serverPort());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // m_fd < 0 short-circuits, so connect is never called on a failed socket.
        if (m_fd < 0 || ::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            return false;
        // The kernel completes a loopback connect without an accept, which lets the same thread
        // call waitForNewConnection afterwards.
        if (!m_server.waitForNewConnection(5000))
            return false;
        // m_peer takes ownership of the server-side socket the server handed out.
        m_peer.reset(m_server.nextPendingConnection());
        return m_peer != nullptr;
    }

    // Starts the reader before writing so the client end drains while the server end writes the
    // whole reply.
    qint64 roundTrip(const QJsonObject &result)
    {
        qint64 received = 0;
        std::thread reader([this, &received] {
            // Until the last chunk has arrived.
            static const char kEnd[] = "\r\n0\r\n\r\n";
            std::string tail;
            std::vector<char> block(1 << 16);
            while (tail.size() < 7 || tail.compare(tail.size() - 7, 7, kEnd) != 0) {
                const ssize_t n = ::recv(m_fd, block.data(), block.size(), 0);
                if (n <= 0)
                    break;
                received += n;
                tail.append(block.data(), size_t(n));
                // Keeping only the last 16 bytes still finds a terminator split across two recv
                // calls without holding the whole reply.
                if (tail.size() > 16)
                    tail.erase(0, tail.size() - 16);
            }
        });
        {
            Axl::Http::HttpResponse response(m_peer.get());
            writeJsonResponse(response, result, QString(), false, 5);
            response.write(QByteArray(), true);
        }
        // The reader returns only once the terminator arrives or the connection ends, so join
        // waits for the complete reply.
        reader.join();
        // Counts every byte on the wire, headers and chunk framing included, so it exceeds the
        // jsonEnvelope size.
        return received;
    }

private:
    QTcpServer m_server;
    int m_fd = -1;
    std::unique_ptr<QTcpSocket> m_peer;
};

// The peak is converted from KiB to MiB; a failed reset shows as about −0.0.
void printRow(const char *name, const Figures &f)
{
    std::printf("%-34s %10.2f %10.2f %12lld %10.1f\n", name, f.medianMs, f.minMs,
                static_cast<long long>(f.bytes), f.peakKiB / 1024.0);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The records are built once and shared by all three cases; result wraps them with total_rows.
    const QJsonArray records = makeRecords();
    QJsonObject result;
    result.insert(QStringLiteral("data"), records);
    result.insert(QStringLiteral("total_rows"), kRecords);

    // The peer serialises only the bare array, without the envelope, so the ratio shows what the
    // envelope adds.
    const Figures peer = measure([&] {
        return qint64(QJsonDocument(records).toJson(QJsonDocument::Compact).size());
    });
    const Figures envelope = measure([&] {
        return qint64(jsonEnvelope(result, QString(), QString(), false, 5).size());
    });
    // The loopback is opened only after the first two cases, so its sockets are not in their
    // memory figures.
    Loopback loopback;
    if (!loopback.open()) {
        std::fprintf(stderr, "envelope: no loopback connection\n");
        return 1;
    }
    const Figures written = measure([&] { return loopback.roundTrip(result); });

    std::printf("Reply envelope of %d records (%d timed runs; peak = memory above the resident set, first run)\n",
                kRecords, kRuns);
    std::printf("%-34s %10s %10s %12s %10s\n", "case", "median ms", "min ms", "bytes", "peak MiB");
    printRow("peer: data array, QJsonDocument", peer);
    printRow("jsonEnvelope", envelope);
    printRow("writeJsonResponse to loopback", written);
    // A zero peer median prints 0 instead of dividing by zero.
    std::printf("ratio jsonEnvelope / peer (median time): %.2f\n",
                peer.medianMs > 0 ? envelope.medianMs / peer.medianMs : 0.0);
    return 0;
}
