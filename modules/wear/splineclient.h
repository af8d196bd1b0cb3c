#pragma once

#include "lib/wear/smoother.h"

#include <QCoreApplication>
#include <QString>
#include <QUrl>
#include <QVector>

#include <memory>

class QSettings;

namespace Axl::Http {
class BlockingHttpClient;
} // namespace Axl::Http

namespace Axl::Wear {

// Where the spline smoothing service listens: INI group "spline", keys
// "host" and "port" (defaults 127.0.0.1 and 8000). Read once at start-up.
struct SplineSettings
{
    static constexpr int kDefaultPort = 8000;
    static constexpr int kTimeoutMs = 60000;

    QString host = QStringLiteral("127.0.0.1");
    int port = kDefaultPort;
    QString path = QStringLiteral("/math/spline");

    // From the whole INI file (null: the defaults); a port outside 1..65535
    // keeps the default and is logged.
    static SplineSettings fromSettings(QSettings *settings);
};

// "http://%1:%2/%3": with the path "/math/spline" the URL's path starts
// with two slashes, as the service has always been called (Qt writes the
// request line without the redundant one).
QUrl makeServiceUrl(const QString &host, int port, const QString &path);

class SplineClient
{
    Q_DECLARE_TR_FUNCTIONS(SplineClient)

public:
    // PUT {"xp": offsets, "yp": values} (indented JSON) to the service and
    // read the array of smoothed values; a failed call, a time-out or an
    // answer that is not JSON gives false with the texts of the prognosis.
    static bool requestSpline(Http::BlockingHttpClient &client, const QUrl &url,
                              const QVector<int> &offsets, const QVector<double> &values,
                              QVector<double> &smoothed, QString &error,
                              int timeoutMs = SplineSettings::kTimeoutMs);
};

// The smoother of the prognosis run: the spline service through one
// blocking HTTP client (its own network thread) per run.
class SplineServiceSmoother : public Smoother
{
public:
    explicit SplineServiceSmoother(const SplineSettings &settings);
    ~SplineServiceSmoother() override;

    bool smooth(const QVector<int> &offsets, const QVector<double> &values,
                QVector<double> &smoothed, QString &error) override;

private:
    QUrl m_url;
    std::unique_ptr<Http::BlockingHttpClient> m_client;
};

} // namespace Axl::Wear
