#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

class QTemporaryFile;

namespace Axl::Http {
class HttpRequest;
}

namespace Axl::Module {
class RequestContext;
}

namespace Axl::Wear {

// The whole content of an uploaded part.
QByteArray readPart(QTemporaryFile *file);

// "Не найдены аргументы (файл с именем '%1')" for the part.
QString partMissingText(const QString &part);

// Checks that the multipart request carries files and reads its
// "arguments.json" part as a JSON object; false with the error set in the
// context otherwise.
bool readUploadArguments(Module::RequestContext &context, Http::HttpRequest &request,
                         QJsonObject &document);

} // namespace Axl::Wear
