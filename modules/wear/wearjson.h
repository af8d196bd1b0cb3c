#pragma once

#include "lib/restdb/listquery.h"
#include "lib/restdb/restdatastruct.h"
#include "lib/wear/carriage.h"
#include "lib/wear/correlcoef.h"
#include "lib/wear/crgparameter.h"
#include "lib/wear/daypoint.h"
#include "lib/wear/errmeasure.h"
#include "lib/wear/loadsession.h"
#include "lib/wear/measure.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QVariant>

// The JSON forms of the wheel-set records that the module answers, the data
// descriptions its routes declare, and the column tables through which the
// list routes filter and order in memory.
namespace Axl::Wear {

QJsonObject carriageToJson(const Carriage &carriage);
QJsonObject loadSessionToJson(const LoadSession &session);
QJsonObject measureToJson(const Measure &measure);
QJsonObject errMeasureToJson(const ErrMeasure &measure);
// A NaN coefficient is written as null.
QJsonObject correlCoefToJson(const CorrelCoef &coef);
// With its day objects under "prognoz_values".
QJsonObject crgParameterToJson(const CrgParameter &parameter);
QJsonObject dayPointToJson(const DayPoint &day);

// The records of the query's current page, in page order.
template <typename T>
QJsonArray listToJson(const RestDb::ListQuery<T> &query, QJsonObject (*toJson)(const T &))
{
    QJsonArray array;
    const QList<T *> rows = query.pageRows();
    for (const T *row : rows)
        array.append(toJson(*row));
    return array;
}
QJsonArray carriageListToJson(const RestDb::ListQuery<Carriage> &query);
QJsonArray loadSessionListToJson(const RestDb::ListQuery<LoadSession> &query);
QJsonArray measureListToJson(const RestDb::ListQuery<Measure> &query);
QJsonArray errMeasureListToJson(const RestDb::ListQuery<ErrMeasure> &query);

// Data descriptions.
RestDb::RestDataStruct carriageStruct();
RestDb::RestDataStruct loadSessionStruct();
RestDb::RestDataStruct measureStruct();
// Registered as "err_measure", so that its schema route does not replace
// that of "measure".
RestDb::RestDataStruct errMeasureStruct();
RestDb::RestDataStruct correlCoefStruct();
RestDb::RestDataStruct voidStruct();   // "void": routes that return no data
RestDb::RestDataStruct jsonStruct();   // "json": a JSON object without a description

// Column tables and column values of the list routes; a null QVariant for
// an index outside the table or a missing record.
RestDb::ListColumnTable carriageColumns();
RestDb::ListColumnTable loadSessionColumns();
RestDb::ListColumnTable measureColumns();
RestDb::ListColumnTable errMeasureColumns();
QVariant carriageColumnValue(const Carriage *carriage, int column);
QVariant loadSessionColumnValue(const LoadSession *session, int column);
QVariant measureColumnValue(const Measure *measure, int column);
QVariant errMeasureColumnValue(const ErrMeasure *measure, int column);

} // namespace Axl::Wear
