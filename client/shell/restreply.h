#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace Axl::Client {

// Reads the server's reply envelope {"data", "status": {"error_code",
// "error_message", ...}}. Returns the document, or a null document with
// `error` set:
// - not JSON: "При обработке загруженных данных от сервера обнаружена
//   ошибка: %1" (the parser's text) in front of what `error` held;
// - not an object, or without a "status" object holding a numeric
//   "error_code": "Получена недопустимая структура данных.";
// - error_code not 0: the envelope's error_message (a fixed text naming
//   the code when the server sent none).
QJsonDocument parseReply(const QByteArray &reply, QString &error);

// For a route that answers its data as a bare object and its errors in the
// envelope: true when `object` carries a "status" object whose error_code
// (-1 when absent) is not 0; `error` then holds its error_message (a fixed
// text naming the code when the server sent none).
bool replyServerError(const QJsonObject &object, QString &error);

// The "data" member of a parsed envelope as an array or an object; false
// with "Получена недопустимая структура данных. Не найден массив данных
// 'data'" (for an array) or "... Не найден объект data'" (for an object)
// in front of `error` when it is not one.
bool replyDataArray(const QJsonDocument &document, QJsonArray &data, QString &error);
bool replyDataObject(const QJsonDocument &document, QJsonObject &data, QString &error);

} // namespace Axl::Client
