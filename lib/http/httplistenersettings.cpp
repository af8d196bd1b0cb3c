#include "lib/http/httplistenersettings.h"

#include "lib/http/settingsgroup.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace Axl::Http {

namespace {

int intValue(const QSettings &settings, const char *key, int defaultValue)
{
    return valueIgnoreCase(settings, QLatin1String(key), defaultValue).toInt();
}

QString pathValue(const QSettings &settings, const char *key)
{
    const QString name = valueIgnoreCase(settings, QLatin1String(key)).toString();
    if (name.isEmpty() || QDir::isAbsolutePath(name))
        return name;
    const QString folder = QFileInfo(settings.fileName()).absolutePath();
    return QDir(folder).absoluteFilePath(name);
}

} // namespace

HttpListenerSettings HttpListenerSettings::fromSettings(const QSettings &settings)
{
    HttpListenerSettings s;
    s.host = valueIgnoreCase(settings, QStringLiteral("host")).toString();
    s.port = intValue(settings, "port", 0);
    s.readTimeout = intValue(settings, "readTimeout", s.readTimeout);
    s.maxThreads = intValue(settings, "maxThreads", s.maxThreads);
    s.minThreads = intValue(settings, "minThreads", s.minThreads);
    s.cleanupInterval = intValue(settings, "cleanupInterval", s.cleanupInterval);
    s.sslKeyFile = pathValue(settings, "sslKeyFile");
    s.sslCertFile = pathValue(settings, "sslCertFile");
    s.maxRequestSize = intValue(settings, "maxRequestSize", s.maxRequestSize);
    s.maxMultiPartSize = intValue(settings, "maxMultiPartSize", s.maxMultiPartSize);
    return s;
}

int HttpListenerSettings::effectiveMaxRequestSize() const
{
    return qMin(maxRequestSize, kMaxRequestSizeCap);
}

} // namespace Axl::Http
