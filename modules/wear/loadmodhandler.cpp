#include "modules/wear/loadmodhandler.h"

#include "lib/serverdata/serverdata.h"
#include "modules/wear/carriageexecuters.h"
#include "modules/wear/correlexecuters.h"
#include "modules/wear/networkexecuters.h"
#include "modules/wear/prognozexecuter.h"
#include "modules/wear/restoreexecuter.h"
#include "modules/wear/loadsessionexecuters.h"
#include "modules/wear/wearjson.h"

#include <QCoreApplication>

namespace Axl::Wear {

namespace {

// The translation context for every description text translated by tr here.
const char kContext[] = "LoadmodHandler";

QString tr(const char *text)
{
    return QCoreApplication::translate(kContext, text);
}

} // namespace

// serverData may be null, in which case the spline settings for the prognosis route are built from
// no settings; they are read once, here, and handed to the one PrognozExecuter.
LoadmodHandler::LoadmodHandler(Server::ServerData *serverData) : m_serverData(serverData)
{
    const QString get = QStringLiteral("GET");
    const QString post = QStringLiteral("POST");
    const QString put = QStringLiteral("PUT");
    const QString del = QStringLiteral("DELETE");
    // Each description is built once and shared by all the routes that use it.
    const RestDb::RestDataStruct loadSession = loadSessionStruct();
    const RestDb::RestDataStruct carriage = carriageStruct();

    // The route table, in its order. Uploads carry no JSON body (options 0).

    // 1
    addRoute(QStringLiteral("/loadsession"), tr("Получить список сеансов загрузки измерений"), get,
             loadSession, new LoadSessionListReader);
    // 2
    addRoute(QStringLiteral("/loadsession/delete"), tr("Удалить сеанс загрузки измерений"), del,
             loadSession, new LoadSessionRemover);
    // A restriction names its route by the same path and method that registered it.
    setRequiredModule(QStringLiteral("/loadsession/delete"), del, LoadModule);
    // 3
    insertRoute(QStringLiteral("/loadsession/add"), tr("Добавить сеанс загрузки"), post,
                loadSession, new LoadSessionAddMulti, 0);
    setRequiredModule(QStringLiteral("/loadsession/add"), post, LoadModule);
    // 4
    addRoute(QStringLiteral("/loadsession/edit"),
             tr("Изменить информацию о сеансе загрузки измерений"), post, loadSession,
             new LoadSessionEdit);
    setRequiredModule(QStringLiteral("/loadsession/edit"), post, LoadModule);
    // 5
    addRoute(QStringLiteral("/loadsession/*"), tr("Получить сеанс загрузки измерений"), get,
             loadSession, new LoadSessionReader,
             tr("{int} - идентификатор сеанса загрузки"));
    // 6
    addRoute(QStringLiteral("/carriage"), tr("Получить список вагонов"), get, carriage,
             new CarriageListReader);
    // 7
    addRoute(QStringLiteral("/carriage/*"), tr("Получить измерения для одного вагона"), get,
             measureStruct(), new CarMeasureListReader);
    // 8
    addRoute(QStringLiteral("/carriage/*/errmeasure"),
             tr("Получить отбракованные измерения для одного вагона"), get, errMeasureStruct(),
             new CarErrMeasureListReader);
    // 9
    addRoute(QStringLiteral("/carriage/action"), tr("Опубликовать данные вагона"), put, carriage,
             new CarriagePublicExecuter);
    // Publishing needs the publishing module, not the load module that guards the session writes.
    setRequiredModule(QStringLiteral("/carriage/action"), put, PublishModule);

    // 10
    addRoute(QStringLiteral("/errmeasure/action"), tr("Восстановить отбракованные измерения"), put,
             voidStruct(), new RestoreErrMeasureExecuter);
    // Restoring rejected measurements changes load data, so it needs the load module.
    setRequiredModule(QStringLiteral("/errmeasure/action"), put, LoadModule);
    // 11
    addRoute(QStringLiteral("/correlcalc"),
             tr("Расчитать коэффициенты корреляции параметров колёсных пар"), get, voidStruct(),
             new CorrelCalculatorExecuter);
    // Analytics runs (correlation, learning, prognosis and the weight upload) all need the
    // analytics module; the read routes for coefficients and prognosis values stay open to any
    // user.
    setRequiredModule(QStringLiteral("/correlcalc"), get, AnalyticsModule);
    // 12
    addRoute(QStringLiteral("/learningnn"), tr("Выполнить обучение нейронных сетей"), get,
             voidStruct(), new NNLearningExecuter);
    setRequiredModule(QStringLiteral("/learningnn"), get, AnalyticsModule);
    // 13
    addRoute(QStringLiteral("/prognoz"), tr("Прогнозирование параметров измерений колёсных пар"), get,
             voidStruct(),
             new PrognozExecuter(SplineSettings::fromSettings(serverData ? serverData->settings() : nullptr)));
    setRequiredModule(QStringLiteral("/prognoz"), get, AnalyticsModule);
    // 14
    addRoute(QStringLiteral("/correlcoef/*/msrtime/*"),
             QStringLiteral("Получить коэффициенты корреляции для измерения"), get, correlCoefStruct(),
             new CorrelCoefReader,
             QStringLiteral("{string} - код измерения, {string} - время измерения"));

    // 15
    addRoute(QStringLiteral("/carriage/*/prognozvalue"),
             QStringLiteral("Получить прогнозные значения для вагона"), get, jsonStruct(),
             new CarriagePrognozValuesReader, tr("{string} - номер вагона"));

    // 16
    insertRoute(QStringLiteral("/weights"), tr("Обновить весовые коэффициенты нейросети"), post,
                voidStruct(), new WeightUpdateExecuter, 0);
    setRequiredModule(QStringLiteral("/weights"), post, AnalyticsModule);
}

} // namespace Axl::Wear
