/*
 * Converts between the server's JSON objects and the client's account and wear records, and wraps
 * request bodies. The readers take each field by key through the jsonTo* helpers and write it
 * through the record's setters; the header lists the fallback each field gets. Measurements and
 * rejected measurements share measureDataFromJson, and each adds one field of its own. The writers
 * build the objects the client sends, turning empty texts and the -1 day count into JSON null.
 * wrapArguments and wrapArgumentsIndented put any body under an "arguments" key.
 */
#include "client/shell/exchangeforms.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonValue>

#include <limits>

#include "client/shell/progmoduledirectory.h"
#include "client/shell/valuetext.h"
#include "lib/wear/wearnames.h"

namespace Axl::Client {

using Axl::Accounts::ProgModule;
using Axl::Accounts::ProgModuleList;
using Axl::Accounts::UserAccount;
using namespace Axl::Wear;

namespace {

// A local tr, so the free functions of this file share the "ExchangeForms" translation context.
QString tr(const char *text)
{
    return QCoreApplication::translate("ExchangeForms", text);
}

// Kept as an untranslated source text; tr() translates it when the error is built, and %1 takes
// the id that was not found.
const char *const kUnknownModule = "В справочниках не найден программный модуль с идентификатором [%1]";

QJsonValue textOrNull(const QString &text)
{
    // An empty text is sent as JSON null, not as an empty string.
    return text.isEmpty() ? QJsonValue() : QJsonValue(text);
}

// The fields that measurements and rejected measurements share, in the
// order the server writes them.
void measureDataFromJson(const QJsonObject &object, MeasureData &data)
{
    data.setCrgNum(jsonToTrimmedText(object.value(QLatin1String("crg_num"))));
    // A time that is not ISO 8601 gives an invalid QDateTime, not an error.
    data.setTime(QDateTime::fromString(object.value(QLatin1String("time")).toString(), Qt::ISODate));
    data.setName(jsonToTrimmedText(object.value(QLatin1String("name"))));
    data.setStartCode(jsonToTrimmedText(object.value(QLatin1String("start_code"))));
    data.setStopCode(jsonToTrimmedText(object.value(QLatin1String("stop_code"))));
    data.setRailWay(jsonToTrimmedText(object.value(QLatin1String("rail_way"))));
    data.setVervalue(jsonToTrimmedText(object.value(QLatin1String("vervalue"))));
    data.setMileage(jsonToInt(object.value(QLatin1String("mileage"))));
    data.setUncertain(jsonToTrimmedText(object.value(QLatin1String("uncertain"))));
    // kWearJsonNames supplies the key for each value by index, so value i always comes from the
    // i-th name.
    for (int i = 0; i < kWearValueCount; ++i)
        data.setValue(i, jsonToDouble(object.value(QLatin1String(kWearJsonNames[i]))));
}

} // namespace

void measureFromJson(const QJsonObject &object, Measure &measure)
{
    measureDataFromJson(object, measure);
    // stt_id is the one field a measurement adds to the shared ones.
    measure.setSttId(jsonToInt(object.value(QLatin1String("stt_id"))));
}

void errMeasureFromJson(const QJsonObject &object, ErrMeasure &errMeasure)
{
    measureDataFromJson(object, errMeasure);
    // Anything but a JSON boolean, including a missing field, reads as not restored.
    errMeasure.setRestored(object.value(QLatin1String("restored")).toBool(false));
}

bool userFromJson(const QJsonObject &object, UserAccount &account, QString &error)
{
    // The same as the full form, using the process-wide directory from progModuleDirectory().
    return userFromJson(object, account, progModuleDirectory(), error);
}

bool userFromJson(const QJsonObject &object, UserAccount &account,
                  const ProgModuleDirectory &directory, QString &error)
{
    // Missing or non-text fields read as empty strings through toString().
    account.setLogin(object.value(QLatin1String("usr_login")).toString());
    account.setLastName(object.value(QLatin1String("usr_last_name")).toString());
    account.setFirstName(object.value(QLatin1String("usr_first_name")).toString());
    account.setMiddleName(object.value(QLatin1String("usr_middle_name")).toString());
    const QJsonValue modules = object.value(QLatin1String("prog_modules"));
    // An absent or non-array prog_modules is no error: the account keeps only its names.
    if (!modules.isArray())
        return true;
    const QJsonArray array = modules.toArray();
    for (const QJsonValue &item : array) {
        // An item that is not an object becomes an empty object, so its id is jsonToInt's
        // fallback, which goes through the same lookup.
        const int id = jsonToInt(item.toObject().value(QLatin1String("pmd_id")));
        ProgModule *module = directory.value(id);
        // Stops at the first unknown id; on false the account holds only the modules listed before
        // that id.
        if (!module) {
            error = tr(kUnknownModule).arg(id);
            return false;
        }
        // The module pointer from the directory is what is added.
        account.addModule(module);
    }
    return true;
}

QJsonObject userToJson(const UserAccount &account)
{
    QJsonObject object;
    object.insert(QStringLiteral("usr_login"), account.login());
    object.insert(QStringLiteral("usr_last_name"), account.lastName());
    object.insert(QStringLiteral("usr_first_name"), account.firstName());
    object.insert(QStringLiteral("usr_middle_name"), account.middleName());
    // usr_hash is null whenever the account's hash is empty.
    object.insert(QStringLiteral("usr_hash"), textOrNull(account.hash()));
    object.insert(QStringLiteral("prog_modules"), progModulesToJson(account.modules()));
    return object;
}

QJsonArray progModulesToJson(const ProgModuleList &modules)
{
    QJsonArray array;
    // Null entries are skipped, so the array can be shorter than the list.
    for (const ProgModule *module : modules) {
        if (!module)
            continue;
        array.append(QJsonObject{{QStringLiteral("pmd_id"), module->id()},
                                 {QStringLiteral("pmd_name"), module->name()}});
    }
    return array;
}

// A coefficient the server sends as null could not be computed: it is read
// as NaN (which clears the validity), and the validity the server sent,
// when it sent one, is taken last as it stands.
static double coefficientFromJson(const QJsonValue &value)
{
    return value.isNull() ? std::numeric_limits<double>::quiet_NaN() : jsonToDouble(value);
}

void correlCoefFromJson(const QJsonObject &object, CorrelCoef &coef)
{
    // A missing or non-integer cls_id falls back to 0.
    coef.setClsId(jsonToInt(object.value(QLatin1String("cls_id")), 0));
    coef.setGrLeft(coefficientFromJson(object.value(QLatin1String("crc_gr_left"))));
    coef.setGrRight(coefficientFromJson(object.value(QLatin1String("crc_gr_right"))));
    coef.setGrLeftMirr(coefficientFromJson(object.value(QLatin1String("crc_gr_left_mirr"))));
    coef.setGrRightMirr(coefficientFromJson(object.value(QLatin1String("crc_gr_right_mirr"))));
    coef.setObLeft(coefficientFromJson(object.value(QLatin1String("crc_ob_left"))));
    coef.setObRight(coefficientFromJson(object.value(QLatin1String("crc_ob_right"))));
    coef.setObLeftMirr(coefficientFromJson(object.value(QLatin1String("crc_ob_left_mirr"))));
    coef.setObRightMirr(coefficientFromJson(object.value(QLatin1String("crc_ob_right_mirr"))));
    // This must stay after the eight coefficient setters, or their NaN handling would overwrite
    // the flag the server sent.
    const QJsonValue valid = object.value(QLatin1String("crc_is_valid"));
    if (valid.isBool())
        coef.setValid(valid.toBool());
}

QJsonObject carriageToJson(const Carriage &carriage)
{
    QJsonObject object;
    object.insert(QStringLiteral("crg_num"), textOrNull(carriage.number()));
    // Only -1 is written as null; every other count, including 0, is written as the number.
    object.insert(QStringLiteral("crg_days"), carriage.days() == -1 ? QJsonValue() : QJsonValue(carriage.days()));
    object.insert(QStringLiteral("crg_state"), carriage.state());
    object.insert(QStringLiteral("crg_is_pub"), carriage.published());
    return object;
}

void loadSessionFromJson(const QJsonObject &object, LoadSession &session)
{
    // The key names come from wearnames, and the time is parsed with kDateFormat rather than ISO,
    // so a time in any other format reads as invalid.
    session.setId(jsonToInt64(object.value(QLatin1String(kLdsId)), 0));
    session.setTime(QDateTime::fromString(object.value(QLatin1String(kLdsTime)).toString(),
                                          QLatin1String(kDateFormat)));
    session.setFilename(object.value(QLatin1String(kLdsFilename)).toString());
    session.setNote(object.value(QLatin1String(kLdsNote)).toString());
}

void carriageFromJson(const QJsonObject &object, Carriage &carriage)
{
    carriage.setNumber(object.value(QLatin1String("crg_num")).toString());
    carriage.setDays(jsonToInt(object.value(QLatin1String("crg_days"))));
    const int state = jsonToInt(object.value(QLatin1String("crg_state")));
    // States outside 1..4 become 0: for example 7, or -1 from a missing field, gives 0, while 3
    // stays 3.
    carriage.setState(state >= 1 && state <= 4 ? state : 0);
    // Anything but a JSON boolean reads as not published.
    carriage.setPublished(object.value(QLatin1String("crg_is_pub")).toBool(false));
}

QByteArray wrapArguments(const QJsonObject &object)
{
    // For example {"id":5} becomes {"arguments":{"id":5}}, with no blanks or line breaks.
    return QJsonDocument(QJsonObject{{QStringLiteral("arguments"), object}}).toJson(QJsonDocument::Compact);
}

QByteArray wrapArgumentsIndented(const QJsonObject &object)
{
    // The same envelope, indented and broken into lines.
    return QJsonDocument(QJsonObject{{QStringLiteral("arguments"), object}}).toJson(QJsonDocument::Indented);
}

} // namespace Axl::Client
