/*
 * Helpers for multipart uploads shared by the wear executers: reading a part's bytes, building the
 * text for a missing part, and reading the arguments.json part into a JSON object. Failures set
 * the error in the request context and give false, with messages translated under one context.
 */
#include "modules/wear/uploadparts.h"

#include "lib/http/httprequest.h"
#include "lib/module/requestcontext.h"
#include "lib/wear/uploadform.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QTemporaryFile>

namespace Axl::Wear {

namespace {

const char kContext[] = "WearUpload";
const char kNoFiles[] = "В MultiPart запросе отсутствуют файлы";
const char kPartMissing[] = "Не найдены аргументы (файл с именем '%1')";
const char kArgumentsUnreadable[] = "При загрузке аргументов запроса обнаружена ошибка: %1";
const char kNoArguments[] = "Не найдены аргументы в запросе.";

QString tr(const char *text)
{
    return QCoreApplication::translate(kContext, text);
}

} // namespace

QByteArray readPart(QTemporaryFile *file)
{
    // The file is rewound first, so the whole part is read whatever its current position.
    file->seek(0);
    return file->readAll();
}

QString partMissingText(const QString &part)
{
    return tr(kPartMissing).arg(part);
}

bool readUploadArguments(Module::RequestContext &context, Http::HttpRequest &request,
                         QJsonObject &document)
{
    // Each check gives its own message: no files at all, no arguments part, JSON that does not
    // parse, or JSON that is not an object, such as an array.
    if (request.getUploadedFileNames().isEmpty()) {
        context.setError(tr(kNoFiles));
        return false;
    }
    QTemporaryFile *argumentsFile = request.getUploadedFile(kArgumentsPart);
    if (!argumentsFile) {
        context.setError(partMissingText(QLatin1String(kArgumentsPart)));
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument parsed = QJsonDocument::fromJson(readPart(argumentsFile), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        context.setError(tr(kArgumentsUnreadable).arg(parseError.errorString()));
        return false;
    }
    if (!parsed.isObject()) {
        context.setError(tr(kNoArguments));
        return false;
    }
    document = parsed.object();
    return true;
}

} // namespace Axl::Wear
