/*
 * Request handlers for carriages: lists of carriages, of a carriage's measurements and of its
 * rejected measurements, switching a carriage's published flag, and one carriage with its wear
 * parameters as JSON. Each handler names its operation, takes the carriage number from the first
 * URL segment or from the request body, and loads through the database functions. The list
 * handlers hand their rows, with column names and conversion functions, to answerList, which fills
 * the result. Failures return false with the context's error text, except in the binary handler,
 * which writes its own JSON error response.
 */
#include "modules/wear/carriageexecuters.h"

#include "lib/http/httpresponse.h"
#include "lib/module/requestcontext.h"
#include "lib/restdb/dbutils.h"
#include "lib/restdb/jsonresponse.h"
#include "lib/wear/crgparameter.h"
#include "modules/wear/liststeps.h"
#include "modules/wear/weardatabase.h"
#include "modules/wear/wearjson.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>

namespace Axl::Wear {

using Module::RequestContext;
using Module::TransactionScope;
using RestDb::DbUtils;

namespace {

const char kContext[] = "CarriageExecuters";
const char kListOperation[] = "Получение списка вагонов";
const char kMeasuresOperation[] = "Получение списка измерений одного вагона";
const char kPublishOperation[] = "Публикация данных вагона";
const char kPrognozOperation[] =
    "Получение данных о сеансе загрузки вместе с измерениями по идентификатору";
const char kNoCarriage[] = "Не указан номер вагона.";
const char kBadArguments[] = "Неправильные аргументы запроса";
const char kNoPublishFlag[] = "Не указан признак публикации вагона (crg_is_pub: true или false).";

} // namespace

QString noUrlDataText()
{
    return QCoreApplication::translate(
        kContext, "Не настроен контекст запроса клиента. Не найдены URL данные.");
}

bool CarriageListReader::executeJson(RequestContext &context, const QJsonDocument &,
                                     QJsonObject &result)
{
    context.setOperationName(tr(kListOperation));
    QList<Carriage *> carriages;
    // Records loaded before the failure are deleted here.
    if (!loadCarriages(carriages, context)) {
        qDeleteAll(carriages);
        return false;
    }
    return answerList<Carriage>(context, carriages, carriageColumns(), carriageColumnValue,
                                carriageStruct(), carriageListToJson, result);
}

bool CarMeasureListReader::executeJson(RequestContext &context, const QJsonDocument &,
                                       QJsonObject &result)
{
    context.setOperationName(tr(kMeasuresOperation));
    // The carriage number is the first URL segment; an empty one is refused before any query runs.
    const QString number = context.urlSegment(0).value();
    if (number.isEmpty()) {
        context.setError(tr(kNoCarriage));
        return false;
    }
    QList<Measure *> measures;
    if (!loadMeasures(number, measures, context)) {
        qDeleteAll(measures);
        return false;
    }
    return answerList<Measure>(context, measures, measureColumns(), measureColumnValue,
                               measureStruct(), measureListToJson, result);
}

bool CarErrMeasureListReader::executeJson(RequestContext &context, const QJsonDocument &,
                                          QJsonObject &result)
{
    context.setOperationName(tr(kMeasuresOperation));
    const QString number = context.urlSegment(0).value();
    if (number.isEmpty()) {
        context.setError(tr(kNoCarriage));
        return false;
    }
    QList<ErrMeasure *> measures;
    if (!loadErrMeasures(number, measures, context)) {
        qDeleteAll(measures);
        return false;
    }
    return answerList<ErrMeasure>(context, measures, errMeasureColumns(), errMeasureColumnValue,
                                  errMeasureStruct(), errMeasureListToJson, result);
}

bool CarriagePublicExecuter::executeJson(RequestContext &context, const QJsonDocument &body,
                                         QJsonObject &)
{
    context.setOperationName(tr(kPublishOperation));
    QJsonObject arguments;
    // A body that cannot be read as arguments gets the fixed message in place of the parsing text.
    if (!Module::readArguments(body, arguments, context.errorText())) {
        context.setError(tr(kBadArguments));
        return false;
    }
    const QString number = DbUtils::toString(arguments.value(QStringLiteral("crg_num")));
    if (number.isEmpty()) {
        context.setError(tr(kNoCarriage));
        return false;
    }
    // A missing flag is refused rather than taken as "unpublish".
    const QJsonValue flag = arguments.value(QStringLiteral("crg_is_pub"));
    if (!flag.isBool()) {
        context.setError(tr(kNoPublishFlag));
        return false;
    }
    // The flag change runs in its own transaction and is committed only when the change succeeded.
    TransactionScope transaction(context);
    if (!transaction.begin())
        return false;
    const bool ok = flag.toBool() ? setCarriagePublished(number, context)
                                  : setCarriageUnpublished(number, context);
    if (ok && transaction.commit())
        return true;
    // The current error text is copied into the detail before the rollback.
    context.setErrorDetail(context.errorText());
    transaction.rollback();
    return false;
}

void CarriagePrognozValuesReader::executeBinary(RequestContext &context, const QJsonDocument &,
                                                Http::HttpResponse &response)
{
    context.setOperationName(tr(kPrognozOperation));
    const QString number = context.urlSegment(0).value();
    if (number.isEmpty()) {
        context.setError(tr(kNoCarriage));
        // This handler returns nothing, so each error is written into the response as a JSON body.
        RestDb::writeJsonResponse(response, QJsonObject(), context.errorText(), true, 0);
        return;
    }
    Carriage carriage(number);
    // The carriage must load before its parameters are read.
    if (!loadCarriage(number, carriage, context)) {
        RestDb::writeJsonResponse(response, QJsonObject(), context.errorText(), true, 0);
        return;
    }
    QList<CrgParameter *> parameters;
    const bool ok = loadCrgParameters(carriage, parameters, context);
    if (!ok) {
        qDeleteAll(parameters);
        RestDb::writeJsonResponse(response, QJsonObject(), context.errorText(), true, 0);
        return;
    }
    QJsonObject object = carriageToJson(carriage);
    QJsonArray array;
    for (const CrgParameter *parameter : qAsConst(parameters))
        array.append(crgParameterToJson(*parameter));
    object.insert(QStringLiteral("crg_parameters"), array);
    // The parameters are deleted once they are turned into JSON, on this path as on the failure
    // path.
    qDeleteAll(parameters);
    response.setHeader("Content-Type", "application/json; charset=UTF-8");
    // Not the last part: the body goes out chunked.
    response.write(QJsonDocument(object).toJson(QJsonDocument::Indented), false);
}

} // namespace Axl::Wear
