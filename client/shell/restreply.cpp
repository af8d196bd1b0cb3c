/*
 * Checks the server's JSON reply envelope step by step. parseReply rejects text that is not JSON,
 * a non-object, or a missing status object or numeric error_code, then hands the object to
 * replyServerError. Only a clean envelope reaches replyDataArray or replyDataObject, which pull
 * out "data". Parser and data-lookup texts go in front of what `error` already held, while
 * structure and server errors replace it.
 */
#include "client/shell/restreply.h"

#include <QCoreApplication>
#include <QJsonParseError>
#include <QJsonValue>

namespace Axl::Client {

namespace {

// Translates under the RestReply context.
QString tr(const char *text)
{
    return QCoreApplication::translate("RestReply", text);
}

const char *const kParseError = "При обработке загруженных данных от сервера обнаружена ошибка: %1";
const char *const kBadStructure = "Получена недопустимая структура данных.";
const char *const kNoDataArray = "Получена недопустимая структура данных. Не найден массив данных 'data'";
const char *const kNoDataObject = "Получена недопустимая структура данных. Не найден объект data'";
const char *const kServerErrorWithoutText = "Сервер вернул ошибку с кодом %1.";

} // namespace

bool replyServerError(const QJsonObject &object, QString &error)
{
    const QJsonValue status = object.value(QLatin1String("status"));
    if (!status.isObject())
        return false;
    // The -1 fallback makes a missing or non-numeric error_code count as an error, because -1 is
    // not 0; such an envelope is reported with code -1.
    const int errorCode = status.toObject().value(QLatin1String("error_code")).toInt(-1);
    if (errorCode == 0)
        return false;
    error = status.toObject().value(QLatin1String("error_message")).toString();
    // An absent or empty error_message falls back to the fixed text; for error_code 7 the text
    // carries 7 in place of %1.
    if (error.isEmpty())
        error = tr(kServerErrorWithoutText).arg(errorCode);
    return true;
}

QJsonDocument parseReply(const QByteArray &reply, QString &error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(reply, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        error.prepend(tr(kParseError).arg(parseError.errorString()));
        return QJsonDocument();
    }
    if (!document.isObject()) {
        error = tr(kBadStructure);
        return QJsonDocument();
    }
    // On a non-object status, toObject() gives an empty object, so `code` is undefined and fails
    // isDouble; both checks meet in one condition.
    const QJsonValue status = document.object().value(QLatin1String("status"));
    const QJsonValue code = status.toObject().value(QLatin1String("error_code"));
    if (!status.isObject() || !code.isDouble()) {
        error = tr(kBadStructure);
        return QJsonDocument();
    }
    // Here status is an object with a numeric code, so only a non-zero code is reported.
    if (replyServerError(document.object(), error))
        return QJsonDocument();
    return document;
}

bool replyDataArray(const QJsonDocument &document, QJsonArray &data, QString &error)
{
    // A null document gives an empty object here, so it also ends in the prefix text.
    const QJsonValue value = document.object().value(QLatin1String("data"));
    if (!value.isArray()) {
        error.prepend(tr(kNoDataArray));
        return false;
    }
    data = value.toArray();
    return true;
}

bool replyDataObject(const QJsonDocument &document, QJsonObject &data, QString &error)
{
    const QJsonValue value = document.object().value(QLatin1String("data"));
    if (!value.isObject()) {
        error.prepend(tr(kNoDataObject));
        return false;
    }
    data = value.toObject();
    return true;
}

} // namespace Axl::Client
