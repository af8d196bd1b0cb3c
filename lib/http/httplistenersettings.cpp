/*
 * Fills one listener's settings from its INI group. read() looks up each key through
 * valueIgnoreCase, checks numbers with readInt and turns relative file names into paths beside the
 * INI file. fromSettings() does the same and discards the error text.
 */
#include "lib/http/httplistenersettings.h"

#include "lib/http/settingsgroup.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <limits>

namespace Axl::Http {

namespace {

const char kOutOfRange[] =
    "В конфигурационном файле в секции [%1] параметр %2(%3) не является целым числом от %4 до %5";

// The key's value when it is a whole number in [minimum, maximum]; missing
// keys keep `value`. False with `error` naming the key otherwise.
bool readInt(const QSettings &settings, const char *key, qint64 minimum, qint64 maximum, int &value,
             QString &error)
{
    const QVariant raw = valueIgnoreCase(settings, QLatin1String(key));
    // A missing key keeps the value already held and records no error.
    if (!raw.isValid())
        return true;
    // Surrounding spaces are trimmed, so " 8080 " reads as 8080. The text must be a base-10 whole
    // number, so "0x50" or "8.5" fail.
    const QString text = raw.toString().trimmed();
    bool ok = false;
    const qint64 number = text.toLongLong(&ok, 10);
    if (!ok || number < minimum || number > maximum) {
        // Only the first failing key is named. Later failures still return false but leave the
        // text as it is.
        if (error.isEmpty()) {
            error = QCoreApplication::translate("HttpListenerSettings", kOutOfRange)
                        .arg(settings.group(), QLatin1String(key), raw.toString())
                        .arg(minimum)
                        .arg(maximum);
        }
        return false;
    }
    // Every maximum that read() passes is at most INT_MAX, so the cast keeps the number whole.
    value = int(number);
    return true;
}

QString pathValue(const QSettings &settings, const char *key)
{
    const QString name = valueIgnoreCase(settings, QLatin1String(key)).toString();
    // An empty or absolute name is returned unchanged. A relative one is joined to the INI file's
    // folder: "certs/key.pem" with /etc/app/app.ini gives /etc/app/certs/key.pem.
    if (name.isEmpty() || QDir::isAbsolutePath(name))
        return name;
    const QString folder = QFileInfo(settings.fileName()).absolutePath();
    return QDir(folder).absoluteFilePath(name);
}

} // namespace

bool HttpListenerSettings::read(const QSettings &settings, HttpListenerSettings &s, QString &error)
{
    constexpr qint64 kIntMax = std::numeric_limits<int>::max();
    // The error is cleared first so that this call reports its own first failure. Every key is
    // still read after a failure, and keys that pass are stored.
    error.clear();
    s.host = valueIgnoreCase(settings, QStringLiteral("host")).toString();
    readInt(settings, "port", 0, 65535, s.port, error);
    // The upper bound of INT_MAX/12 keeps readTimeout times 12 within an int.
    readInt(settings, "readTimeout", 1, kIntMax / kMaxTimeoutFactor, s.readTimeout, error);
    readInt(settings, "maxThreads", 1, kMaxThreadsLimit, s.maxThreads, error);
    readInt(settings, "minThreads", 0, kMaxThreadsLimit, s.minThreads, error);
    readInt(settings, "cleanupInterval", 1, kIntMax, s.cleanupInterval, error);
    s.sslKeyFile = pathValue(settings, "sslKeyFile");
    s.sslCertFile = pathValue(settings, "sslCertFile");
    readInt(settings, "maxRequestSize", 1, kIntMax, s.maxRequestSize, error);
    readInt(settings, "maxMultiPartSize", 1, kIntMax, s.maxMultiPartSize, error);
    return error.isEmpty();
}

HttpListenerSettings HttpListenerSettings::fromSettings(const QSettings &settings)
{
    HttpListenerSettings s;
    QString error;
    // The error is dropped, so a failing key keeps the default from the member initializer.
    read(settings, s, error);
    return s;
}

int HttpListenerSettings::effectiveMaxRequestSize() const
{
    // Example: a maxRequestSize of 5000000 gives 2097152, and 16000 stays 16000.
    return qMin(maxRequestSize, kMaxRequestSizeCap);
}

} // namespace Axl::Http
