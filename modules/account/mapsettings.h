#pragma once

#include <QJsonObject>
#include <QString>

class QSettings;

namespace Axl::Account {

// The INI group "map": the tile server the client's map uses. Read once at
// start-up; connection threads only read the value.
struct MapSettings
{
    QString url;
    int minZoom = 0;
    int maxZoom = 0;
    double startLongitude = 0.0;
    double startLatitude = 0.0;
    int startZoom = 0;

    // The group of a settings object on the whole INI file (group and keys
    // matched ignoring case); a missing key or group gives its zero value.
    static MapSettings read(QSettings *settings);

    // {"url", "minZoom", "maxZoom", "startPoint": [latitude, longitude], "startZoom"}
    QJsonObject toJson() const;
};

} // namespace Axl::Account
