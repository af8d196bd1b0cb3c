#pragma once

#include <QByteArray>
#include <QString>

#include "client/shell/resttransfer.h"

class QHttpMultiPart;
class QNetworkRequest;

namespace Axl::Client {

// One exchange of a request function: sends the request with the
// primitive of the method. A transport failure gives false with `prefix`
// in front of the network error text; a 204 (the same request is still
// running on the server) gives false with "Запрос уже выполняется.".
enum class RestMethod { Get, Post, Put, Delete };

bool restExchange(RestMethod method, const QNetworkRequest &request, const QByteArray &body,
                  QByteArray &reply, QString &error, const QString &prefix,
                  int timeoutMs = kNoTimeout);
// The same for a multipart POST; takes ownership of `multiPart`.
bool restUpload(const QNetworkRequest &request, QHttpMultiPart *multiPart, QByteArray &reply,
                QString &error, const QString &prefix, int timeoutMs = kNoTimeout);

} // namespace Axl::Client
