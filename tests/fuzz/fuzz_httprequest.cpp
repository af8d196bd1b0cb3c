// Feeds arbitrary bytes through HttpRequest as one connection would deliver
// them: whole, split at pseudo-random points, and byte by byte. Every way of
// splitting must give the same requests; pipelined requests are parsed in
// turn until one aborts.
#include "lib/http/httplistenersettings.h"
#include "lib/http/httprequest.h"
#include "tests/fuzz/feeddevice.h"

#include <QTemporaryFile>
#include <QtGlobal>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

using Axl::Http::HttpListenerSettings;
using Axl::Http::HttpRequest;

namespace {

// Caps how many finished requests one connection parses, so a long pipelined input stops after 16
// transcripts.
constexpr int kMaxRequestsPerConnection = 16;

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

// A request stops taking bytes once it is complete or aborted; any other status still waits for
// more.
bool isFinal(const HttpRequest &request)
{
    return request.getStatus() == HttpRequest::complete || request.getStatus() == HttpRequest::abort;
}

// Renders everything a handler could read from a request into bytes, so two parse runs can be
// compared by equality. It also aborts the process in three cases: the body length differs from
// Content-Length outside multipart (a missing header reads as 0, so the body must then be empty),
// an upload is missing or not at position 0, or the fingerprint is not 16 bytes.
QByteArray snapshot(const HttpRequest &request)
{
    QByteArray out = "status=" + QByteArray::number(request.getStatus());
    if (request.getStatus() == HttpRequest::abort)
        return out + " code=" + QByteArray::number(request.getAbortStatusCode()) + " "
            + request.getAbortStatusText();
    if (request.getStatus() != HttpRequest::complete)
        return out;
    out += "\n" + request.getMethod() + " " + request.getPath() + " " + request.getRawPath() + " "
        + request.getVersion();
    const auto headers = request.getHeaderMap();
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        out += "\nh:" + it.key() + "=" + it.value();
    const auto params = request.getParameterMap();
    for (auto it = params.cbegin(); it != params.cend(); ++it)
        out += "\np:" + it.key() + "=" + it.value();
    out += "\nq:" + request.getQueryString();
    out += "\nbody:" + request.getBody();
    const qint64 declared = request.getHeader("content-length").toLongLong();
    if (request.getHeader("content-type").startsWith("multipart/form-data") == false
        && request.getBody().size() != declared) {
        std::fprintf(stderr, "body size %d differs from content-length %lld\n",
                     request.getBody().size(), static_cast<long long>(declared));
        std::abort();
    }
    for (const char *name : {"a", "b", "sessionid"})
        out += QByteArray("\nc:") + name + "=" + request.getCookie(name);
    out += "\nfwd:" + request.getForwardedFor().toUtf8() + " " + request.getForwardedHost() + " "
        + request.getForwardedProto() + " " + request.getUserHostIp() + " " + request.getUserHostName();
    const QList<QByteArray> files = request.getUploadedFileNames();
    for (const QByteArray &name : files) {
        QTemporaryFile *file = request.getUploadedFile(name);
        if (!file || file->pos() != 0)
            std::abort();
        out += "\nf:" + name + "=" + file->readAll();
        // Rewinds so the position-0 check above still holds if the same request is rendered again.
        file->seek(0);
    }
    const QByteArray fingerprint = request.getFingerprint();
    if (fingerprint.size() != 16)
        std::abort();
    out += "\nfp:" + fingerprint.toHex();
    return out;
}

// Parses one connection's bytes delivered in `pieces`; the transcript of
// every request it held.
QByteArray parseConnection(const HttpListenerSettings &settings, const QList<QByteArray> &pieces)
{
    FeedDevice device;
    QByteArray transcript;
    auto request = std::make_unique<HttpRequest>(settings);
    int served = 0;
    for (const QByteArray &piece : pieces) {
        device.feed(piece);
        // Bytes left after a request finishes belong to the next pipelined request, so a finished
        // request is recorded and replaced before reading on.
        while (device.bytesAvailable() > 0) {
            if (isFinal(*request)) {
                transcript += snapshot(*request) + "\n----\n";
                // An aborted request ends the connection, as does the 16th finished one.
                if (request->getStatus() == HttpRequest::abort || ++served == kMaxRequestsPerConnection)
                    return transcript;
                request = std::make_unique<HttpRequest>(settings);
            }
            request->readFromSocket(&device);
        }
    }
    // The last request is recorded without a separator, whatever its status, so an unfinished tail
    // also shows in the transcript.
    return transcript + snapshot(*request);
}

// Cuts the stream into pieces of pseudo-random length drawn from the seed. Each size lies between
// 1 and 1 + seed % 97: seed 0 gives one-byte pieces, and seed 96 gives sizes from 1 to 97. The
// same seed always gives the same cuts.
QList<QByteArray> split(const QByteArray &stream, quint32 seed)
{
    QList<QByteArray> pieces;
    quint32 state = seed * 2654435761u + 1;
    int at = 0;
    while (at < stream.size()) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const int size = 1 + int(state % (1 + (seed % 97)));
        pieces.append(stream.mid(at, size));
        at += size;
    }
    return pieces;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The first two bytes are the settings and the seed, not part of the stream.
    if (size < 2)
        return 0;
    static const int requestSizes[] = {16000, 64, 300, 2048};
    static const int multipartSizes[] = {1000000, 100, 700, 4096};
    HttpListenerSettings settings;
    // Bits 0-1 of the first byte pick maxRequestSize and bits 2-3 pick maxMultiPartSize; for
    // example, 0x06 gives 300 and 100.
    settings.maxRequestSize = requestSizes[data[0] & 3];
    settings.maxMultiPartSize = multipartSizes[(data[0] >> 2) & 3];
    const quint32 seed = data[1];
    const QByteArray stream(reinterpret_cast<const char *>(data + 2), int(size - 2));

    const QByteArray whole = parseConnection(settings, {stream});
    const QByteArray pieces = parseConnection(settings, split(stream, seed));
    if (pieces != whole) {
        std::fprintf(stderr, "split at seed %u differs:\n%s\n--- whole ---\n%s\n", seed,
                     pieces.constData(), whole.constData());
        std::abort();
    }
    // Byte-by-byte parsing is limited to short streams to bound the run time of each input.
    if (stream.size() <= 512) {
        QList<QByteArray> bytes;
        for (char c : stream)
            bytes.append(QByteArray(1, c));
        if (parseConnection(settings, bytes) != whole) {
            std::fprintf(stderr, "byte by byte differs\n");
            std::abort();
        }
    }
    (void)HttpRequest::urlDecode(stream);
    return 0;
}
