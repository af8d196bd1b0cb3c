/*
 * Serves the load-session routes through five executers. The upload, edit and delete routes check
 * their input first and only then open one TransactionScope, which finishWrite either commits or
 * rolls back. The list route loads every session and hands them to answerList for filtering,
 * ordering and paging. The read route answers with XML, and on failure it writes its own JSON
 * error response, because binary executers return nothing. Error texts go into the request
 * context.
 */
#include "modules/wear/loadsessionexecuters.h"

#include "lib/http/httprequest.h"
#include "lib/http/httpresponse.h"
#include "lib/module/requestcontext.h"
#include "lib/restdb/dbutils.h"
#include "lib/restdb/jsonresponse.h"
#include "lib/wear/measurexml.h"
#include "lib/wear/uploadform.h"
#include "modules/wear/liststeps.h"
#include "modules/wear/wearargs.h"
#include "modules/wear/weardatabase.h"
#include "modules/wear/wearjson.h"
#include "modules/wear/uploadparts.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QTemporaryFile>

#include <memory>

namespace Axl::Wear {

using Module::RequestContext;
using Module::TransactionScope;
using RestDb::DbUtils;

namespace {

const char kListOperation[] = "Получение списка сеансов загрузки";
const char kUploadOperation[] = "Загрузка данных измерений.";
const char kUploadFileOperation[] = "Загрузка данных измерений. Файл '%1', размер данных %2 байт.";
const char kReadOperation[] =
    "Получение данных о сеансе загрузки вместе с измерениями по идентификатору";
const char kDeleteOperation[] = "Удаление сеанса загрузки.";
const char kBadArguments[] = "Неправильные аргументы запроса";
const char kNoSessionId[] = "Не указан идентификатор сеанса.";
const char kBadFilename[] = "Недопустимое значение имены файла.";
const char kBadTime[] = "Недопустимое значение времени добавления сеанса.";
const char kBadSessionId[] = "Идентификатор сеанса загрузки имеет недопустимое значение [%1].";

// Owns the records read from an upload.
template <typename T>
struct OwnedList
{
    // Every item is deleted when the list leaves scope, so each early return after parsing frees
    // what was read.
    QList<T *> items;
    ~OwnedList() { qDeleteAll(items); }
};

// Commits, or fails with the error text copied into the detail; the scope
// rolls back whatever was not committed.
bool finishWrite(bool ok, TransactionScope &transaction, RequestContext &context)
{
    // A failed step and a failed commit are handled alike: the current error text is copied into
    // the detail before the rollback.
    if (ok && transaction.commit())
        return true;
    context.setErrorDetail(context.errorText());
    transaction.rollback();
    return false;
}

} // namespace

bool LoadSessionListReader::executeJson(RequestContext &context, const QJsonDocument &,
                                        QJsonObject &result)
{
    context.setOperationName(tr(kListOperation));
    QList<LoadSession *> sessions;
    if (!loadLoadSessions(sessions, context)) {
        // Sessions loaded before a failure are deleted here, because answerList, which otherwise
        // takes them over, is never reached.
        qDeleteAll(sessions);
        return false;
    }
    return answerList<LoadSession>(context, sessions, loadSessionColumns(), loadSessionColumnValue,
                                   loadSessionStruct(), loadSessionListToJson, result);
}

bool LoadSessionAddMulti::executeMultipart(RequestContext &context, Http::HttpRequest &request,
                                           QJsonObject &result)
{
    context.setOperationName(tr(kUploadOperation));
    QJsonObject document;
    if (!readUploadArguments(context, request, document))
        return false;
    const QJsonObject arguments = document.value(QStringLiteral("arguments")).toObject();
    const QString fileName = arguments.value(QStringLiteral("file_name")).toString();
    // The file name and size only feed the operation name set below.
    const qint64 fileSize = jsonToInt64(arguments.value(QStringLiteral("file_size")));

    // Both XML parts must be present, and both are checked before either is parsed.
    QTemporaryFile *measuresFile = request.getUploadedFile(kMeasuresPart);
    if (!measuresFile) {
        context.setError(partMissingText(QLatin1String(kMeasuresPart)));
        return false;
    }
    QTemporaryFile *badMeasuresFile = request.getUploadedFile(kBadMeasuresPart);
    if (!badMeasuresFile) {
        context.setError(partMissingText(QLatin1String(kBadMeasuresPart)));
        return false;
    }
    context.setOperationName(tr(kUploadFileOperation).arg(fileName).arg(fileSize));

    LoadSession session;
    OwnedList<ErrMeasure> errMeasures;
    OwnedList<Measure> measures;
    // The session attributes of "measures.xml" are the ones kept.
    // Read from the spooled parts, not from copies of them in memory.
    badMeasuresFile->seek(0);
    // Both files are read from their start.
    measuresFile->seek(0);
    // If either parser fails, its message stays in the context's error text, and the owned lists
    // free whatever was read.
    if (!readErrMeasuresXml(badMeasuresFile, session, errMeasures.items, context.errorText())
        || !readMeasuresXml(measuresFile, session, measures.items, context.errorText()))
        return false;
    // Values are checked before the transaction opens, so a rejected upload touches no table.
    if (!checkUploadValues(measures.items, errMeasures.items, context))
        return false;

    TransactionScope transaction(context);
    if (!transaction.begin())
        return false;
    // saveLoadSession fills `result`; the transaction scope undoes a partial save.
    const bool ok = saveLoadSession(session, measures.items, errMeasures.items, result, context);
    return finishWrite(ok, transaction, context);
}

bool LoadSessionEdit::executeJson(RequestContext &context, const QJsonDocument &body,
                                  QJsonObject &result)
{
    QJsonObject arguments;
    if (!Module::readArguments(body, arguments, context.errorText())) {
        context.setError(tr(kBadArguments));
        return false;
    }
    const qint64 id = jsonToInt64(arguments.value(QStringLiteral("lds_id")));
    // An id of -1 is refused as not given.
    if (id == -1) {
        context.setError(tr(kNoSessionId));
        return false;
    }
    const QJsonValue filenameValue = arguments.value(QStringLiteral("lds_filename"));
    // The file name must be a JSON string; null, a number or a missing value is refused.
    if (!filenameValue.isString()) {
        context.setError(tr(kBadFilename));
        return false;
    }
    const QString filename = DbUtils::toString(filenameValue);
    const QDateTime time = jsonToSessionTime(arguments.value(QStringLiteral("lds_time")));
    // A time that does not convert to a valid QDateTime is refused before anything is written.
    if (!time.isValid()) {
        context.setError(tr(kBadTime));
        return false;
    }
    // An absent note is stored as NULL, an empty one as an empty text.
    const QJsonValue noteValue = arguments.value(QStringLiteral("lds_note"));
    const QString note = noteValue.isUndefined() ? QString() : DbUtils::toString(noteValue);

    TransactionScope transaction(context);
    if (!transaction.begin())
        return false;
    const bool ok = updateLoadSession(id, filename, time, note, result, context);
    return finishWrite(ok, transaction, context);
}

void LoadSessionReader::executeBinary(RequestContext &context, const QJsonDocument &,
                                      Http::HttpResponse &response)
{
    context.setOperationName(tr(kReadOperation));
    const QString text = context.urlSegment(0).value();
    bool ok = false;
    // The segment must be a whole number: "12" gives 12, while "12a" or an empty segment fails and
    // the message shows the text as given.
    const qint64 id = text.toLongLong(&ok);
    if (!ok) {
        context.setError(tr(kBadSessionId).arg(text));
        RestDb::writeJsonResponse(response, QJsonObject(), context.errorText(), true, 0);
        return;
    }
    LoadSession session;
    OwnedList<Measure> measures;
    if (!loadLoadSession(id, session, measures.items, context)) {
        RestDb::writeJsonResponse(response, QJsonObject(), context.errorText(), true, 0);
        return;
    }
    QByteArray document;
    // The document is built in memory in full before anything is sent.
    writeSessionXml(session, measures.items, document);
    // Not the last part: the body goes out chunked and the connection
    // handler ends it.
    response.write(document, false);
}

bool LoadSessionRemover::executeJson(RequestContext &context, const QJsonDocument &body,
                                     QJsonObject &)
{
    context.setOperationName(tr(kDeleteOperation));
    QJsonObject arguments;
    if (!Module::readArguments(body, arguments, context.errorText())) {
        context.setError(tr(kBadArguments));
        return false;
    }
    // As in the edit route, an id of -1 is refused before any transaction opens.
    const qint64 id = jsonToInt64(arguments.value(QStringLiteral("lds_id")));
    if (id == -1) {
        context.setError(tr(kNoSessionId));
        return false;
    }
    TransactionScope transaction(context);
    if (!transaction.begin())
        return false;
    const bool ok = deleteLoadSession(id, context);
    return finishWrite(ok, transaction, context);
}

} // namespace Axl::Wear
