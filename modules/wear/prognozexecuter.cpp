/*
 * Runs the wear prognosis over every stored carriage under the analytics Prognosis lock. The
 * carriages are loaded once and a scope guard deletes them on every exit. One smoother, from the
 * injected factory or else the spline service, serves the whole run. For each carriage the
 * measurements are reloaded and the current series is chosen; then either the prognosis is
 * computed or the carriage is marked as lacking data. Its parameters and state are then saved in a
 * transaction of its own, so carriages finished before a failure stay committed.
 */
#include "modules/wear/prognozexecuter.h"

#include "lib/module/requestcontext.h"
#include "lib/wear/carriage.h"
#include "lib/wear/crgparmlist.h"
#include "lib/wear/prognoz.h"
#include "modules/wear/analyticsdatabase.h"
#include "modules/wear/weardatabase.h"

#include <QScopeGuard>

namespace Axl::Wear {

namespace {

const char kRunName[] = "Прогнозирование параметров колёсных пар";

} // namespace

PrognozExecuter::PrognozExecuter(const SplineSettings &settings, SmootherFactory factory)
    : AbstractRequestExecuter(Json)
    , m_settings(settings)
    , m_factory(std::move(factory))
{
}

bool PrognozExecuter::selectChain(Carriage &carriage, Module::RequestContext &context)
{
    MeasureList loaded;
    if (!loadMeasures(carriage.number(), loaded, context)) {
        // Nothing loaded reaches the carriage on failure, so the partial list is freed here.
        qDeleteAll(loaded);
        return false;
    }
    Prognoz::selectChain(loaded, carriage);
    return true;
}

bool PrognozExecuter::saveCarriage(const CrgParmList &list, Module::RequestContext &context)
{
    // A list without a carriage gives false before any statement runs; the old parameters are
    // deleted before the new ones are saved, and the state is updated last.
    return list.carriage() && deleteCrgParameters(list.carriage()->number(), context)
        && saveCrgParameters(list, context) && updateCarriageState(*list.carriage(), context);
}

bool PrognozExecuter::executeJson(Module::RequestContext &context, const QJsonDocument &,
                                  QJsonObject &)
{
    context.setOperationName(tr(kRunName));
    AnalyticsRunLock lock(context, AnalyticsRunLock::Prognosis);
    if (!lock.acquire())
        return false;
    CarriageList carriages;
    const auto release = qScopeGuard([&carriages] { qDeleteAll(carriages); });
    if (!loadCarriages(carriages, context))
        return false;
    // One client, and so one network thread, for the whole run.
    std::unique_ptr<Smoother> smoother =
        m_factory ? m_factory() : std::make_unique<SplineServiceSmoother>(m_settings);

    for (Carriage *carriage : qAsConst(carriages)) {
        // Any measurements the carriage already holds are freed first, so the list afterwards
        // holds only what selectChain keeps.
        qDeleteAll(carriage->measures());
        carriage->measures().clear();
        if (!selectChain(*carriage, context))
            return false;
        CrgParmList list(carriage);
        if (carriage->measures().size() < Prognoz::kMinSeries) {
            Prognoz::markNotEnoughData(*carriage);
        } else {
            QString error;
            if (!Prognoz::prognoseCarriage(*carriage, *smoother, list, error)) {
                context.setError(error);
                return false;
            }
        }
        Module::TransactionScope transaction(context);
        if (!transaction.begin() || !saveCarriage(list, context) || !transaction.commit())
            return false;
        // The series is not needed once stored.
        qDeleteAll(carriage->measures());
        carriage->measures().clear();
    }
    return true;
}

} // namespace Axl::Wear
