#pragma once

#include "lib/wear/carriage.h"
#include "lib/wear/crgparameter.h"
#include "lib/wear/errmeasure.h"
#include "lib/wear/loadsession.h"
#include "lib/wear/measure.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace Axl::Module {
class RequestContext;
} // namespace Axl::Module

namespace Axl::RestDb {
class DbQuery;
} // namespace Axl::RestDb

// Every statement the wear module runs on its wheel-set tables. Each
// operation runs on the context's connection with bound values, leaves the
// database text "[DBERRCODE(...)] ..." in the context's error text on a
// failure and stops there. None of them begins or ends a transaction: the
// executers that write open one around their calls.
namespace Axl::Wear {

using Module::RequestContext;

// Value conversions for binding.
QVariant sqlDateTime(const QDateTime &value); // null -> NULL, else to the second
QVariant sqlInt(int value);                   // 2147483647 (no day count) -> NULL
QVariant sqlDouble(double value);             // NaN -> NULL, else 6 significant digits
double roundSignificant(double value, int digits);

// Row readers of axl.measures and axl.err_measures (all columns).
void readMeasureRow(Measure &measure, const RestDb::DbQuery &query);
void readErrMeasureRow(ErrMeasure &measure, const RestDb::DbQuery &query);

// Reading. The caller owns every record appended to a list.
bool loadLoadSessions(QList<LoadSession *> &sessions, RequestContext &context);
bool loadLoadSession(qint64 id, LoadSession &session, QList<Measure *> &measures,
                     RequestContext &context);
bool loadCarriages(QList<Carriage *> &carriages, RequestContext &context);
bool loadCarriage(const QString &number, Carriage &carriage, RequestContext &context);
bool loadCarriageNumbers(QSet<QString> &numbers, RequestContext &context);
// Only the numbers among `candidates` that are stored.
bool loadCarriageNumbers(const QSet<QString> &candidates, QSet<QString> &numbers,
                         RequestContext &context);
bool loadMeasures(const QString &number, QList<Measure *> &measures, RequestContext &context);
bool loadErrMeasures(const QString &number, QList<ErrMeasure *> &measures,
                     RequestContext &context);
bool loadMeasure(const QString &number, const QDateTime &time, Measure &measure,
                 RequestContext &context);
// The carriage's wear parameters (cgp_days NULL: -1) with their prognosis
// days; the caller owns the parameters, which own their days.
bool loadCrgParameters(Carriage &carriage, QList<CrgParameter *> &parameters,
                       RequestContext &context);

// Writing.
// Checks the records before anything is written: every record has a
// carriage number that a route path can carry (not blanks only, no "/",
// no control character), and every reliability text is empty or a number
// (which the database would refuse only after a part was written).
bool checkUploadValues(const QList<Measure *> &measures, const QList<ErrMeasure *> &errMeasures,
                       RequestContext &context);
bool saveLoadSession(LoadSession &session, const QList<Measure *> &measures,
                     const QList<ErrMeasure *> &errMeasures, QJsonObject &result,
                     RequestContext &context);
bool insertCarriages(const QSet<QString> &numbers, RequestContext &context);
bool insertMeasures(qint64 sessionId, const QList<Measure *> &measures, RequestContext &context);
bool insertErrMeasures(qint64 sessionId, const QList<ErrMeasure *> &measures,
                       RequestContext &context);
// Fails with the not-found text when no session has the id.
bool updateLoadSession(qint64 id, const QString &filename, const QDateTime &time,
                       const QString &note, QJsonObject &result, RequestContext &context);
// Deletes the session, its measurements, its rejected measurements and the
// correlation records of the removed measurements; the not-found text when
// no session has the id.
bool deleteLoadSession(qint64 id, RequestContext &context);
// Both fail with the carriage's not-found text when no carriage has the number.
bool setCarriagePublished(const QString &number, RequestContext &context);
bool setCarriageUnpublished(const QString &number, RequestContext &context);
bool updateCarriageState(const Carriage &carriage, RequestContext &context);

// Texts shared with the executers.
QString sessionNotFoundText(qint64 id);
QString carriageNotFoundText(const QString &number);

} // namespace Axl::Wear
