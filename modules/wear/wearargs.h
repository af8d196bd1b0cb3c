#pragma once

#include <QDateTime>
#include <QJsonValue>

// Readers of request argument values shared by the executers.
namespace Axl::Wear {

// A JSON number holding a whole 64-bit value (exact in a JSON number,
// |n| <= 2^53); -1 for anything else.
qint64 jsonToInt64(const QJsonValue &value);

// A load time in the dotted form "yyyy.MM.dd HH:mm:ss" (the form of the
// load-session JSON) or as ISO 8601 text; an invalid time otherwise.
QDateTime jsonToSessionTime(const QJsonValue &value);

} // namespace Axl::Wear
