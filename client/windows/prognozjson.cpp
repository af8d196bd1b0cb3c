/*
 * Reads a carriage's wear parameters and their daily prognosis points from JSON into CrgParameter
 * and DayPoint objects. Missing numbers fall back to defaults: -1 for ids, day counts and day
 * numbers, and 0 for the type, side and state codes.
 */
#include "client/windows/prognozjson.h"

#include <QJsonArray>

#include "client/shell/valuetext.h"
#include "lib/wear/daypoint.h"

namespace Axl::Client {

using namespace Axl::Wear;

namespace {

void readDayPoints(const QJsonArray &points, CrgParameter *parameter)
{
    DayPointList &days = parameter->days();
    // Reserves room for the points already held plus the new ones; points are appended and never
    // replace earlier ones.
    days.reserve(days.size() + points.size());
    for (const QJsonValue &element : points) {
        // A non-object element reads as an empty object, so it still yields a point with default
        // values.
        const QJsonObject point = element.toObject();
        days.append(new DayPoint(parameter, jsonToInt(point.value(QLatin1String("pzv_day_num")), -1),
                                 jsonToDouble(point.value(QLatin1String("pzv_smooth_value"))),
                                 jsonToDouble(point.value(QLatin1String("pzv_value"))),
                                 jsonToDate(point.value(QLatin1String("pzv_date")))));
    }
}

} // namespace

bool hasDayCount(int days)
{
    // Example: -1 gives false, and so does Carriage::kNoDayLimit; any other non-negative value
    // gives true.
    return days >= 0 && days != Carriage::kNoDayLimit;
}

void readPrognozParameters(const QJsonObject &object, Carriage *carriage, CrgParameterList &rim,
                           CrgParameterList &flange)
{
    const QJsonArray parameters = object.value(QLatin1String("crg_parameters")).toArray();
    for (const QJsonValue &element : parameters) {
        const QJsonObject item = element.toObject();
        const int number = jsonToInt(item.value(QLatin1String("cgp_num")), 0);
        const int parmType = parmTypeFromCode(jsonToInt(item.value(QLatin1String("cgp_parm_type")), 0));
        const int side = sideFromCode(jsonToInt(item.value(QLatin1String("cgp_side")), 0));
        const int state = stateFromCode(jsonToInt(item.value(QLatin1String("cgp_state")), 0));
        auto *parameter = new CrgParameter(carriage, number, parmType, side, state);
        parameter->setId(jsonToInt(item.value(QLatin1String("cgp_id")), -1));
        parameter->setDayCount(jsonToInt(item.value(QLatin1String("cgp_days")), -1));
        (parmType == CrgParameter::Rim ? rim : flange).append(parameter);
        readDayPoints(item.value(QLatin1String("prognoz_values")).toArray(), parameter);
    }
}

} // namespace Axl::Client
