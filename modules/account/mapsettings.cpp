/*
 * Reads the INI group "map" into a MapSettings value and turns it into the JSON the map route
 * answers with. read opens the group ignoring case, reads each key through a case-insensitive
 * lookup and closes the group before returning; a null settings object or a missing group leaves
 * every field at zero.
 */
#include "modules/account/mapsettings.h"

#include "lib/http/settingsgroup.h"

#include <QJsonArray>
#include <QSettings>
#include <QtNumeric>

namespace Axl::Account {

namespace {

// A number of the file; "nan" or "inf" (which JSON cannot carry) reads as 0.
double coordinate(const QVariant &value)
{
    const double number = value.toDouble();
    return qIsFinite(number) ? number : 0.0;
}

} // namespace

MapSettings MapSettings::read(QSettings *settings)
{
    MapSettings map;
    // On this early return no group was opened, so no endGroup is owed; once it is open, the
    // endGroup below returns the shared settings object to its root group.
    if (!settings || !Http::beginGroupIgnoreCase(*settings, QStringLiteral("map")))
        return map;
    const auto value = [settings](const char *key) {
        return Http::valueIgnoreCase(*settings, QLatin1String(key));
    };
    map.url = value("url").toString();
    map.minZoom = value("minZoom").toInt();
    map.maxZoom = value("maxZoom").toInt();
    // Doubles, so that 55.7558 in the file is sent as 55.7558.
    map.startLongitude = coordinate(value("startLongitude"));
    map.startLatitude = coordinate(value("startLatitude"));
    map.startZoom = value("startZoom").toInt();
    settings->endGroup();
    return map;
}

QJsonObject MapSettings::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("url"), url);
    object.insert(QStringLiteral("minZoom"), minZoom);
    object.insert(QStringLiteral("maxZoom"), maxZoom);
    // Latitude comes first: a file with startLatitude 55.7558 and startLongitude 37.6173 gives
    // "startPoint": [55.7558, 37.6173].
    object.insert(QStringLiteral("startPoint"), QJsonArray{startLatitude, startLongitude});
    object.insert(QStringLiteral("startZoom"), startZoom);
    return object;
}

} // namespace Axl::Account
