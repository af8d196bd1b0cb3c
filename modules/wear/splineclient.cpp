/*
 * Talks to the spline smoothing service over HTTP. SplineSettings::fromSettings reads the host and
 * port from the INI group, and makeServiceUrl joins them with the path. SplineServiceSmoother
 * builds that URL once and owns one blocking client for all its smooth calls. Each call goes
 * through SplineClient::requestSpline, which sends offsets and values out as JSON and reads
 * smoothed values back.
 */
#include "modules/wear/splineclient.h"

#include "lib/http/blockinghttpclient.h"
#include "lib/http/settingsgroup.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QSettings>

namespace Axl::Wear {

namespace {

const char kTransferFailed[] = "Ошибка передачи данных для расчета сплайна: ";
const char kBadAnswer[] = "При обработке загруженных данных от сервера обнаружена ошибка: %1";

} // namespace

SplineSettings SplineSettings::fromSettings(QSettings *settings)
{
    SplineSettings out;
    if (!settings)
        return out;
    // Without the group the defaults stand, and endGroup is reached only after the group was
    // entered.
    if (!Http::beginGroupIgnoreCase(*settings, QStringLiteral("spline")))
        return out;
    const QString host = Http::valueIgnoreCase(*settings, QStringLiteral("host")).toString().trimmed();
    // A blank host keeps the default.
    if (!host.isEmpty())
        out.host = host;
    const QVariant portValue = Http::valueIgnoreCase(*settings, QStringLiteral("port"));
    if (portValue.isValid()) {
        bool ok = false;
        const int port = portValue.toString().trimmed().toInt(&ok);
        // A port such as "8080 " parses after trimming; "0", "70000" or "abc" keep the default and
        // log a warning.
        if (ok && port >= 1 && port <= 65535)
            out.port = port;
        else
            qWarning("spline/port '%s' is not a port; the spline service is called on port %d",
                     qUtf8Printable(portValue.toString()), out.port);
    }
    settings->endGroup();
    return out;
}

QUrl makeServiceUrl(const QString &host, int port, const QString &path)
{
    return QUrl(QStringLiteral("http://%1:%2/%3").arg(host).arg(port).arg(path));
}

bool SplineClient::requestSpline(Http::BlockingHttpClient &client, const QUrl &url,
                                 const QVector<int> &offsets, const QVector<double> &values,
                                 QVector<double> &smoothed, QString &error, int timeoutMs)
{
    QJsonArray xp;
    for (int offset : offsets)
        xp.append(offset);
    QJsonArray yp;
    for (double value : values)
        yp.append(value);
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("xp"), xp}, {QStringLiteral("yp"), yp}})
                                .toJson(QJsonDocument::Indented);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    const Http::BlockingHttpReply reply = client.send("PUT", request, body, timeoutMs);
    if (!reply.ok()) {
        // A transport failure replaces any earlier error text, while a parse failure below
        // prepends to it.
        error = tr(kTransferFailed) + reply.errorText;
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument answer = QJsonDocument::fromJson(reply.body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        error.prepend(tr(kBadAnswer).arg(parseError.errorString()));
        return false;
    }
    const QJsonArray array = answer.array();
    // Values are appended after whatever smoothed already holds; an element that is not a number
    // reads as 0.
    smoothed.reserve(smoothed.size() + array.size());
    for (const QJsonValue &value : array)
        smoothed.append(value.toDouble());
    return true;
}

SplineServiceSmoother::SplineServiceSmoother(const SplineSettings &settings)
    : m_url(makeServiceUrl(settings.host, settings.port, settings.path))
    , m_client(std::make_unique<Http::BlockingHttpClient>(QStringLiteral("SplineClient")))
{
}

// Defined here, where BlockingHttpClient is a complete type, as the unique_ptr member needs for
// its destruction.
SplineServiceSmoother::~SplineServiceSmoother() = default;

bool SplineServiceSmoother::smooth(const QVector<int> &offsets, const QVector<double> &values,
                                   QVector<double> &smoothed, QString &error)
{
    return SplineClient::requestSpline(*m_client, m_url, offsets, values, smoothed, error);
}

} // namespace Axl::Wear
