#pragma once

#include <QString>

class QSettings;

namespace Axl::Http {

// The keys of one listener's INI group (`listener`, or `redirect` for the
// second listener), read once when the listener is made. The value is shared
// read-only by the listener, its pool, the connection threads and every
// request, because a QSettings object must not be read from several threads
// at once. Keys are matched without regard to case.
struct HttpListenerSettings
{
    // Largest value accepted for maxRequestSize; larger values are capped.
    static constexpr int kMaxRequestSizeCap = 2097152;
    // Largest maxThreads (and minThreads) accepted.
    static constexpr int kMaxThreadsLimit = 10000;
    // readTimeout times this must still fit an int (the whole-request bound).
    static constexpr int kMaxTimeoutFactor = 12;

    QString host;                 // bind address; empty binds every local address
    int port = 0;                 // 0 lets the operating system pick a free port
    int readTimeout = 10000;      // ms without a complete request before closing
    int maxThreads = 100;         // most connection handlers of the pool
    int minThreads = 1;           // idle handlers the cleanup keeps
    int cleanupInterval = 1000;   // period of the pool's cleanup timer in ms
    QString sslKeyFile;           // PEM RSA key; a relative name is resolved against the INI folder
    QString sslCertFile;          // PEM certificate; resolved like sslKeyFile
    int maxRequestSize = 16000;   // request line, header and plain body, as configured
    int maxMultiPartSize = 1000000; // multipart body; a body of this size or more is refused

    // Reads every key from `settings`, which is positioned on the group. A
    // number that is not a whole number within its key's range fails with a
    // text naming the group and the key; `out` then keeps the defaults.
    static bool read(const QSettings &settings, HttpListenerSettings &out, QString &error);
    // The same, taking the defaults for keys that fail.
    static HttpListenerSettings fromSettings(const QSettings &settings);

    // maxRequestSize capped at kMaxRequestSizeCap: the limit a request applies.
    int effectiveMaxRequestSize() const;
};

} // namespace Axl::Http
