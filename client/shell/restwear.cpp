/*
 * Implements the load-session, carriage, measure and service requests of the ldm routes on top of
 * restcall and restreply. Reads mostly go from getList through getEnvelope to restExchange and
 * parseReply. Writes whose reply only reports success go through sendChecked. The two uploads
 * build multipart forms from XML parts. Route parts taken from data, such as carriage numbers and
 * measure times, are percent-encoded by carriageRoute or apiPathSegment. Objects read from the
 * server are allocated one per element and appended to the caller's list.
 */
#include "client/shell/restwear.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

#include "client/shell/exchangeforms.h"
#include "client/shell/restcall.h"
#include "client/shell/restreply.h"
#include "client/shell/resturl.h"
#include "client/shell/valuetext.h"
#include "lib/wear/measurexml.h"
#include "lib/wear/uploadform.h"
#include "lib/wear/wearnames.h"

namespace Axl::Client {

using namespace Axl::Wear;

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("RestWear", text);
}

const char *const kLoadSessionsFailed = "Ошибка получения списка сеансов загрузки: ";
const char *const kLoadSessionFailed = "Ошибка получения сеанса загрузки: ";
const char *const kLoadSessionXml = "Ошибка чтения данных о сеансе загрузки из xml";
const char *const kAddSessionFailed = "Ошибка добавления сеанса загрузки: ";
const char *const kEditSessionFailed = "Ошибка изменения сеанса загрузки: ";
const char *const kDeleteSessionFailed = "Ошибка удаления сеанса загрузки: ";
const char *const kCarriagesFailed = "Ошибка получения списка вагонов: ";
const char *const kMeasuresFailed = "Ошибка получения списка измерений: ";
const char *const kErrMeasuresFailed = "Ошибка получения списка отбракованных измерений: ";
const char *const kPrognozValuesFailed = "Ошибка получения данных от сервера: ";
const char *const kPublishFailed = "Ошибка изменения атрибутов вагона: ";
const char *const kCorrelCoefFailed = "Ошибка получения коэффициентов корреляции: ";
const char *const kRestoreFailed = "Ошибка выполнения процедуры восстановления: ";
const char *const kCorrelCalcFailed = "Ошибка расчета коэффициентов корреляции: ";
const char *const kPrognozFailed = "Прогнозирование параметров измерений колесных пар: ";
const char *const kWeightsFailed = "Ошибка обновления весовых коэффициентов: ";

// Used both as the file name sent in the upload arguments and as the local file whose size is
// reported.
const char kWeightsFileName[] = "weights.xml";

// GET of a route whose reply is an envelope; the parsed document in `document`.
bool getEnvelope(const QString &route, QJsonDocument &document, QString &error, const char *prefix)
{
    QByteArray reply;
    if (!restExchange(RestMethod::Get, apiRequest(route), QByteArray(), reply, error, tr(prefix)))
        return false;
    document = parseReply(reply, error);
    return !document.isNull();
}

// GET of a list route: the envelope's data array.
bool getList(const QString &route, QJsonArray &data, QString &error, const char *prefix)
{
    QJsonDocument document;
    return getEnvelope(route, document, error, prefix) && replyDataArray(document, data, error);
}

// Sends a request whose reply is an envelope that only says whether it
// worked.
bool sendChecked(RestMethod method, const QString &route, const QByteArray &body, QString &error,
                 const char *prefix, QJsonDocument *document = nullptr)
{
    QByteArray reply;
    if (!restExchange(method, apiRequest(route), body, reply, error, tr(prefix)))
        return false;
    // The parsed document is copied out even when null, so a caller passing `document` sees a null
    // one on failure.
    const QJsonDocument parsed = parseReply(reply, error);
    if (document)
        *document = parsed;
    return !parsed.isNull();
}

// `tail` is appended after the encoded number: number "A 1" with "/errmeasure" gives
// ldm/carriage/A%201/errmeasure.
QString carriageRoute(const QString &number, const char *tail = "")
{
    return QStringLiteral("ldm/carriage/") + apiPathSegment(number) + QLatin1String(tail);
}

} // namespace

bool requestLoadSessions(LoadSessionList &list, QString &error)
{
    QJsonArray data;
    if (!getList(QStringLiteral("ldm/loadsession"), data, error, kLoadSessionsFailed))
        return false;
    for (const QJsonValue &item : qAsConst(data)) {
        auto *session = new LoadSession;
        // Each element becomes a session; nothing here ends the call early.
        loadSessionFromJson(item.toObject(), *session);
        list.append(session);
    }
    return true;
}

bool requestLoadSession(qint64 id, LoadSession &session, MeasureList &measures, QString &error)
{
    QByteArray reply;
    // The id is written in decimal.
    const QString route = QStringLiteral("ldm/loadsession/%1").arg(id);
    if (!restExchange(RestMethod::Get, apiRequest(route), QByteArray(), reply, error, tr(kLoadSessionFailed)))
        return false;
    QString xmlError;
    // The reply is tried as measure XML first; it is looked at as JSON only when that fails.
    if (readMeasuresXml(reply, session, measures, xmlError))
        return true;
    // The server answers a refusal in the reply envelope instead of XML.
    if (reply.trimmed().startsWith('{')) {
        QString envelopeError;
        // Only a JSON object that parseReply rejects with a text replaces the generic XML message;
        // xmlError is never shown.
        if (parseReply(reply, envelopeError).isNull() && !envelopeError.isEmpty()) {
            error = envelopeError;
            return false;
        }
    }
    // The reply was neither valid measure XML nor an envelope with an error text.
    error = tr(kLoadSessionXml);
    return false;
}

bool requestAddLoadSession(LoadSession &session, const MeasureList &measures,
                           const ErrMeasureList &rejected, QString &error)
{
    // If the source file no longer exists, its name is still sent, with size 0.
    const QFileInfo source(session.filename());
    QVector<UploadPart> parts;
    // The form has three parts in this order: arguments, accepted measures XML and rejected
    // measures XML.
    parts.append({QString::fromLatin1(kArgumentsPart),
                  uploadArguments(source.fileName(), source.exists() ? source.size() : 0)});
    QByteArray accepted;
    writeSessionXml(session, measures, accepted);
    parts.append({QString::fromLatin1(kMeasuresPart), accepted});
    QByteArray bad;
    writeErrMeasuresXml(session, rejected, bad);
    parts.append({QString::fromLatin1(kBadMeasuresPart), bad});

    QByteArray reply;
    if (!restUpload(apiRequest(QStringLiteral("ldm/loadsession/add")), makeUploadForm(parts), reply,
                    error, tr(kAddSessionFailed)))
        return false;
    const QJsonDocument document = parseReply(reply, error);
    if (document.isNull())
        return false;
    // A "data" member that is not an object gives an empty one, and 0 is passed as the fallback
    // when the id is read.
    const QJsonObject data = document.object().value(QLatin1String("data")).toObject();
    session.setId(jsonToInt64(data.value(QLatin1String(kLdsId)), 0));
    return true;
}

bool requestEditLoadSession(const LoadSession &session, QString &error)
{
    QJsonObject arguments;
    // All four fields are sent on every edit, with the time formatted by kDateFormat.
    arguments.insert(QLatin1String(kLdsId), session.id());
    arguments.insert(QLatin1String(kLdsTime), session.time().toString(QLatin1String(kDateFormat)));
    arguments.insert(QLatin1String(kLdsFilename), session.filename());
    arguments.insert(QLatin1String(kLdsNote), session.note());
    return sendChecked(RestMethod::Post, QStringLiteral("ldm/loadsession/edit"),
                       wrapArgumentsIndented(arguments), error, kEditSessionFailed);
}

bool requestDeleteLoadSession(qint64 id, QString &error)
{
    QJsonObject arguments;
    arguments.insert(QLatin1String(kLdsId), id);
    // Deletion is by id alone, sent as the body of the DELETE.
    return sendChecked(RestMethod::Delete, QStringLiteral("ldm/loadsession/delete"),
                       wrapArgumentsIndented(arguments), error, kDeleteSessionFailed);
}

bool requestCarriages(CarriageList &list, QString &error)
{
    QJsonArray data;
    if (!getList(QStringLiteral("ldm/carriage"), data, error, kCarriagesFailed))
        return false;
    for (const QJsonValue &item : qAsConst(data)) {
        auto *carriage = new Carriage;
        carriageFromJson(item.toObject(), *carriage);
        list.append(carriage);
    }
    return true;
}

bool requestCarriageMeasures(const QString &number, MeasureList &list, QString &error)
{
    QJsonArray data;
    if (!getList(carriageRoute(number), data, error, kMeasuresFailed))
        return false;
    // Entries already in the list are kept; the sort then orders old and new measures together by
    // measureTimeLess.
    list.reserve(list.size() + data.size());
    for (const QJsonValue &item : qAsConst(data)) {
        auto *measure = new Measure;
        measureFromJson(item.toObject(), *measure);
        list.append(measure);
    }
    std::sort(list.begin(), list.end(), measureTimeLess);
    return true;
}

bool requestCarriageErrMeasures(const QString &number, ErrMeasureList &list, QString &error)
{
    QJsonArray data;
    if (!getList(carriageRoute(number, "/errmeasure"), data, error, kErrMeasuresFailed))
        return false;
    list.reserve(list.size() + data.size());
    for (const QJsonValue &item : qAsConst(data)) {
        auto *errMeasure = new ErrMeasure;
        errMeasureFromJson(item.toObject(), *errMeasure);
        list.append(errMeasure);
    }
    // Ascending by time; std::sort is not stable, so entries with equal times may end in any
    // order.
    std::sort(list.begin(), list.end(), [](const ErrMeasure *a, const ErrMeasure *b) {
        return a->time() < b->time();
    });
    return true;
}

// Returns the raw body unparsed for the caller to read; a 204 still counts as a failure through
// restExchange.
bool requestPrognozValues(const Carriage &carriage, QByteArray &reply, QString &error)
{
    return restExchange(RestMethod::Get, apiRequest(carriageRoute(carriage.number(), "/prognozvalue")),
                        QByteArray(), reply, error, tr(kPrognozValuesFailed));
}

bool requestPublishCarriage(const Carriage &carriage, QString &error)
{
    return sendChecked(RestMethod::Put, QStringLiteral("ldm/carriage/action"),
                       wrapArguments(carriageToJson(carriage)), error, kPublishFailed);
}

bool requestCorrelCoef(Measure *measure, CarriageCorrelSet &set, QString &error)
{
    // Both parts are encoded, so the colons of the ISO time appear as %3A in the path.
    const QString route = QStringLiteral("ldm/correlcoef/%1/msrtime/%2")
                              .arg(apiPathSegment(measure->crgNum()),
                                   apiPathSegment(measure->time().toString(Qt::ISODate)));
    QJsonDocument document;
    if (!getEnvelope(route, document, error, kCorrelCoefFailed))
        return false;
    const QJsonValue data = document.object().value(QLatin1String("data"));
    // "data" must be an object here; the text comes from the RestReply context.
    if (!data.isObject()) {
        error.prepend(QCoreApplication::translate(
            "RestReply", "Получена недопустимая структура данных. Не найден массив данных 'data'"));
        return false;
    }
    // The coefficient is linked both ways, to and from its measure, and is also appended to the
    // set's records.
    auto *coef = new CorrelCoef;
    correlCoefFromJson(data.toObject(), *coef);
    coef->setCurrent(measure);
    measure->setCorrelCoef(coef);
    set.records().append(coef);
    return true;
}

bool requestRestoreErrMeasures(int &total, int &restored, QString &error)
{
    QJsonDocument document;
    // An empty arguments object is still wrapped and sent as the PUT body.
    if (!sendChecked(RestMethod::Put, QStringLiteral("ldm/errmeasure/action"), wrapArguments(QJsonObject()),
                     error, kRestoreFailed, &document))
        return false;
    QJsonObject data;
    if (!replyDataObject(document, data, error))
        return false;
    // Missing counts read as 0, which is passed as the fallback.
    total = jsonToInt(data.value(QLatin1String("total")), 0);
    restored = jsonToInt(data.value(QLatin1String("restored")), 0);
    return true;
}

bool requestCorrelCalc(QString &error)
{
    QJsonDocument document;
    // Only the envelope's success matters; the document is discarded, and the call waits without a
    // time-out.
    return getEnvelope(QStringLiteral("ldm/correlcalc"), document, error, kCorrelCalcFailed);
}

bool requestPrognoz(QString &error)
{
    QJsonDocument document;
    return getEnvelope(QStringLiteral("ldm/prognoz"), document, error, kPrognozFailed);
}

bool requestUploadWeights(const QVector<double> &weights, QString &error)
{
    // A relative name: the reported size is taken from weights.xml in the current directory, if
    // there is one, while the XML that is sent is built from `weights` in memory.
    const QFileInfo file(QString::fromLatin1(kWeightsFileName));
    QVector<UploadPart> parts;
    parts.append({QString::fromLatin1(kArgumentsPart),
                  uploadArguments(QString::fromLatin1(kWeightsFileName), file.exists() ? file.size() : 0)});
    QByteArray document;
    weightsToXml(weights, document);
    parts.append({QString::fromLatin1(kWeightsPart), document});
    QByteArray reply;
    if (!restUpload(apiRequest(QStringLiteral("ldm/weights")), makeUploadForm(parts), reply, error,
                    tr(kWeightsFailed)))
        return false;
    // Success means only that the reply is a clean envelope.
    return !parseReply(reply, error).isNull();
}

} // namespace Axl::Client
