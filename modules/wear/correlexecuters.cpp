/*
 * Recomputes correlation records and measurement states for every stored carriage, and reads the
 * stored coefficients of one measurement. The run holds the correlation analytics lock, loads all
 * carriages and, for each one, loads its correlation set, pairs its measurements and reassigns
 * their states. It writes a carriage only when records must be deleted or inserted or a state
 * changed, and each write is its own transaction. The reader takes the carriage number and the
 * measurement time from the first two URL segments.
 */
#include "modules/wear/correlexecuters.h"

#include "lib/module/requestcontext.h"
#include "lib/wear/carriage.h"
#include "lib/wear/carriagecorrelset.h"
#include "lib/wear/correlation.h"
#include "lib/wear/measure.h"
#include "modules/wear/analyticsdatabase.h"
#include "modules/wear/weardatabase.h"
#include "modules/wear/wearjson.h"

#include <QCoreApplication>
#include <QScopeGuard>

namespace Axl::Wear {

namespace {

const char kRunName[] = "Расчёт коэффициентов корреляции параметров колёсных пар";
const char kReadName[] = "Получение коэффициентов корреляции измерения";
const char kNoNumber[] = "Не указан номер вагона.";
const char kNoTime[] = "Не указано время измерения.";
const char kNotComputed[] = "Не найдены рассчитанные коэффициенты корреляции измерения";

// States are compared by position with those captured before assignment; value(i, -1) yields -1
// when the stored list is shorter than the measure list.
bool statesChanged(const CarriageCorrelSet &set, const QVector<int> &stored)
{
    const MeasureList &measures = set.carriage()->measures();
    for (int i = 0; i < measures.size(); ++i)
        if (measures.at(i)->sttId() != stored.value(i, -1))
            return true;
    return false;
}

} // namespace

bool CorrelCalculatorExecuter::executeJson(Module::RequestContext &context, const QJsonDocument &,
                                           QJsonObject &)
{
    context.setOperationName(tr(kRunName));
    AnalyticsRunLock lock(context, AnalyticsRunLock::Correlation);
    // If the lock cannot be acquired, nothing is loaded and the request fails.
    if (!lock.acquire())
        return false;
    CarriageList carriages;
    // The guard deletes the loaded carriages on every return, including the early failures inside
    // the loop.
    const auto release = qScopeGuard([&carriages] { qDeleteAll(carriages); });
    if (!loadCarriages(carriages, context))
        return false;
    CarriageCorrelSet set;
    for (const Carriage *carriage : qAsConst(carriages)) {
        if (!loadCarriageCorrelSet(carriage->number(), set, context))
            return false;
        QString error;
        if (!set.pairMeasures(error)) {
            context.setError(error);
            return false;
        }
        // States are captured before assignMeasureStates so that statesChanged can tell whether
        // the assignment altered any of them.
        QVector<int> stored;
        stored.reserve(set.carriage()->measures().size());
        for (const Measure *m : set.carriage()->measures())
            stored.append(m->sttId());
        assignMeasureStates(set);
        // Nothing to delete, insert or change: the stored rows stay as they are.
        if (set.recordsToDelete().isEmpty() && set.recordsToInsert().isEmpty()
            && !statesChanged(set, stored))
            continue;
        // A carriage's records and states are stored together or not at all.
        Module::TransactionScope transaction(context);
        // A failure ends the whole run, while carriages committed before it stay stored.
        if (!transaction.begin() || !saveCorrelCoefs(set, context) || !transaction.commit())
            return false;
    }
    return true;
}

bool CorrelCoefReader::executeJson(Module::RequestContext &context, const QJsonDocument &,
                                   QJsonObject &result)
{
    context.setOperationName(tr(kReadName));
    const QString number = context.urlSegment(0).value();
    if (number.isEmpty()) {
        context.setError(tr(kNoNumber));
        return false;
    }
    // Anything that does not parse as an ISO 8601 time gives a null time and is refused.
    const QDateTime time = QDateTime::fromString(context.urlSegment(1).value(), Qt::ISODate);
    if (time.isNull()) {
        context.setError(tr(kNoTime));
        return false;
    }
    Measure measure;
    CarriageCorrelSet set;
    if (!loadMeasure(number, time, measure, context) || !loadCorrelCoef(measure, set, context))
        return false;
    const CorrelCoef *coef = measure.correlCoef();
    // A measurement without computed coefficients is an error rather than an empty answer, so a
    // success always reports exactly one row.
    if (!coef) {
        context.setError(tr(kNotComputed));
        return false;
    }
    result.insert(QStringLiteral("data"), correlCoefToJson(*coef));
    result.insert(QStringLiteral("total_rows"), 1);
    return true;
}

} // namespace Axl::Wear
