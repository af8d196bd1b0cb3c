#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

#include "lib/wear/carriage.h"
#include "lib/wear/carriagecorrelset.h"
#include "lib/wear/errmeasure.h"
#include "lib/wear/loadsession.h"
#include "lib/wear/measure.h"

// Requests of the wear module ("ldm/..."). Each performs one exchange with
// the server of the client's session and returns true, or false with
// `error` holding the request's fixed prefix and the network error, the
// server's error_message, or a text about a malformed reply. Records
// appended to a caller's list before a failure stay there; the caller owns
// them. Data calls wait without a time-out.
namespace Axl::Client {

// GET ldm/loadsession
bool requestLoadSessions(Axl::Wear::LoadSessionList &list, QString &error);
// GET ldm/loadsession/<id>: the session and its measurements from XML.
bool requestLoadSession(qint64 id, Axl::Wear::LoadSession &session,
                        Axl::Wear::MeasureList &measures, QString &error);
// POST ldm/loadsession/add (multipart arguments.json, measures.xml,
// bad_measures.xml); the stored session's lds_id becomes the id of
// `session`.
bool requestAddLoadSession(Axl::Wear::LoadSession &session, const Axl::Wear::MeasureList &measures,
                           const Axl::Wear::ErrMeasureList &rejected, QString &error);
// POST ldm/loadsession/edit
bool requestEditLoadSession(const Axl::Wear::LoadSession &session, QString &error);
// DELETE ldm/loadsession/delete
bool requestDeleteLoadSession(qint64 id, QString &error);

// GET ldm/carriage
bool requestCarriages(Axl::Wear::CarriageList &list, QString &error);
// GET ldm/carriage/<number>, sorted by time.
bool requestCarriageMeasures(const QString &number, Axl::Wear::MeasureList &list, QString &error);
// GET ldm/carriage/<number>/errmeasure, sorted by time.
bool requestCarriageErrMeasures(const QString &number, Axl::Wear::ErrMeasureList &list,
                                QString &error);
// GET ldm/carriage/<number>/prognozvalue: the body unchanged. The route
// answers a bare object, but its errors in the envelope: see
// replyServerError.
bool requestPrognozValues(const Axl::Wear::Carriage &carriage, QByteArray &reply, QString &error);
// PUT ldm/carriage/action with the carriage object.
bool requestPublishCarriage(const Axl::Wear::Carriage &carriage, QString &error);

// GET ldm/correlcoef/<number>/msrtime/<time>: a new record linked with the
// measurement, appended to the set's records.
bool requestCorrelCoef(Axl::Wear::Measure *measure, Axl::Wear::CarriageCorrelSet &set,
                       QString &error);
// PUT ldm/errmeasure/action
bool requestRestoreErrMeasures(int &total, int &restored, QString &error);
// GET ldm/correlcalc
bool requestCorrelCalc(QString &error);
// GET ldm/prognoz
bool requestPrognoz(QString &error);
// POST ldm/weights (multipart arguments.json, weights.xml)
bool requestUploadWeights(const QVector<double> &weights, QString &error);

} // namespace Axl::Client
