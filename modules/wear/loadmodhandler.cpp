#include "modules/wear/loadmodhandler.h"

#include "modules/wear/carriageexecuters.h"
#include "modules/wear/loadsessionexecuters.h"
#include "modules/wear/wearjson.h"

#include <QCoreApplication>

namespace Axl::Wear {

namespace {

const char kContext[] = "LoadmodHandler";

QString tr(const char *text)
{
    return QCoreApplication::translate(kContext, text);
}

} // namespace

LoadmodHandler::LoadmodHandler(Server::ServerData *serverData) : m_serverData(serverData)
{
    const QString get = QStringLiteral("GET");
    const QString post = QStringLiteral("POST");
    const QString put = QStringLiteral("PUT");
    const QString del = QStringLiteral("DELETE");
    const RestDb::RestDataStruct loadSession = loadSessionStruct();
    const RestDb::RestDataStruct carriage = carriageStruct();

    // The route table, in its order. Uploads carry no JSON body (options 0).

    // 1
    addRoute(QStringLiteral("/loadsession"), tr("Получить список сеансов загрузки измерений"), get,
             loadSession, new LoadSessionListReader);
    // 2
    addRoute(QStringLiteral("/loadsession/delete"), tr("Удалить сеанс загрузки измерений"), del,
             loadSession, new LoadSessionRemover);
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
    setRequiredModule(QStringLiteral("/carriage/action"), put, PublishModule);

    // 10 PUT "/errmeasure/action": restore of rejected measurements (analytics).
    // 11 GET "/correlcalc": correlation run (analytics).
    // 12 GET "/learningnn": network learning (analytics).
    // 13 GET "/prognoz": prognosis run (analytics).
    // 14 GET "/correlcoef/*/msrtime/*": correlation reader (analytics).

    // 15
    addRoute(QStringLiteral("/carriage/*/prognozvalue"),
             QStringLiteral("Получить прогнозные значения для вагона"), get, jsonStruct(),
             new CarriagePrognozValuesReader, tr("{string} - номер вагона"));

    // 16 POST "/weights": upload of network weights (analytics).
}

} // namespace Axl::Wear
