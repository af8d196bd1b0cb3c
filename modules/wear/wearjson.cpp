/*
 * Turns the wear records into JSON objects, describes their fields as RestDataStruct schemas, and
 * maps list-route column indexes to field names and record values for in-memory filtering and
 * ordering. Measure and ErrMeasure share one layout: commonToJson, commonColumnValue,
 * commonColumns and measureBase each set out the same ten named fields followed by kWearValueCount
 * wear values. Each of the two record types then adds one field of its own, stt_id or restored.
 * Non-finite doubles go through number() so they reach JSON as null. The index tables and the
 * matching column-value switches are kept in step by hand.
 */
#include "modules/wear/wearjson.h"

#include "lib/restdb/dbutils.h"
#include "lib/wear/wearnames.h"

#include <QCoreApplication>

#include <cmath>

namespace Axl::Wear {

using RestDb::DbUtils;
using RestDb::ListColumnTable;
using RestDb::RestDataItem;
using RestDb::RestDataStruct;

namespace {

// One translation context for every tr() text of this file.
const char kContext[] = "WearJson";

QString tr(const char *text)
{
    return QCoreApplication::translate(kContext, text);
}

// JSON has no NaN or infinity. Such a value becomes null, while a finite value such as 0.25 is
// written as is.
QJsonValue number(double value)
{
    return std::isfinite(value) ? QJsonValue(value) : QJsonValue(QJsonValue::Null);
}

// Record must offer the ten shared accessors and value(i). Wear value i is written under
// kWearJsonNames[i], through number(), so a NaN wear value appears as null.
template <typename Record>
QJsonObject commonToJson(const Record &m)
{
    QJsonObject object;
    object.insert(QStringLiteral("crg_num"), DbUtils::toJsonValue(m.crgNum()));
    object.insert(QStringLiteral("time"), DbUtils::toJsonValue(m.time()));
    object.insert(QStringLiteral("name"), DbUtils::toJsonValue(m.name()));
    object.insert(QStringLiteral("start_code"), DbUtils::toJsonValue(m.startCode()));
    object.insert(QStringLiteral("stop_code"), DbUtils::toJsonValue(m.stopCode()));
    object.insert(QStringLiteral("rail_way"), DbUtils::toJsonValue(m.railWay()));
    object.insert(QStringLiteral("vervalue"), DbUtils::toJsonValue(m.vervalue()));
    object.insert(QStringLiteral("mileage"), DbUtils::toJsonValue(m.mileage()));
    object.insert(QStringLiteral("uncertain"), DbUtils::toJsonValue(m.uncertain()));
    object.insert(QStringLiteral("speed"), DbUtils::toJsonValue(m.speed()));
    for (int i = 0; i < kWearValueCount; ++i)
        object.insert(QLatin1String(kWearJsonNames[i]), number(m.value(i)));
    return object;
}

// Columns 0 to 9 are the named fields. Columns from 10 up to 10 + kWearValueCount - 1 are wear
// values at column - 10, so column 12 yields value(2). Any other index gives a null QVariant.
template <typename Record>
QVariant commonColumnValue(const Record *m, int column)
{
    switch (column) {
    case 0: return m->crgNum();
    case 1: return m->time();
    case 2: return m->name();
    case 3: return m->startCode();
    case 4: return m->stopCode();
    case 5: return m->railWay();
    case 6: return m->vervalue();
    case 7: return m->mileage();
    case 8: return m->uncertain();
    case 9: return m->speed();
    default:
        if (column >= 10 && column < 10 + kWearValueCount)
            return m->value(column - 10);
        return QVariant();
    }
}

// Uses the same indexes as commonColumnValue. The wear-value columns are named from kWearXmlNames,
// not from the JSON names.
ListColumnTable commonColumns()
{
    ListColumnTable table = {{0, QStringLiteral("crg_num")},    {1, QStringLiteral("time")},
                             {2, QStringLiteral("name")},       {3, QStringLiteral("start_code")},
                             {4, QStringLiteral("stop_code")},  {5, QStringLiteral("rail_way")},
                             {6, QStringLiteral("vervalue")},   {7, QStringLiteral("mileage")},
                             {8, QStringLiteral("uncertain")},  {9, QStringLiteral("speed")}};
    for (int i = 0; i < kWearValueCount; ++i)
        table.append({10 + i, QLatin1String(kWearXmlNames[i])});
    return table;
}

// By default a field is optional and shown in both the list and the detail form. Callers pass List
// to restrict a field to lists.
void addItem(RestDataStruct &st, const QString &name, const QString &description, int type,
             int length, bool required = false, int formats = RestDataStruct::ListAndDetail)
{
    st.addField(new RestDataItem(name, description, true, true, type, length, required), formats);
}

// Declares the shared fields in the same order as commonColumns, then one Double field per wear
// value, with the field name also used as its description.
RestDataStruct measureBase(const QString &name, const QString &description)
{
    RestDataStruct st(name, description);
    addItem(st, QStringLiteral("crg_num"), tr("Номер"), QVariant::String, 20);
    addItem(st, QStringLiteral("time"), tr("Время"), QVariant::DateTime, 0);
    addItem(st, QStringLiteral("name"), tr("Участок"), QVariant::String, 100);
    addItem(st, QStringLiteral("start_code"), tr("start_code"), QVariant::String, 10);
    addItem(st, QStringLiteral("stop_code"), tr("stop_code"), QVariant::String, 10);
    addItem(st, QStringLiteral("rail_way"), tr("Железная дорога"), QVariant::String, 100);
    addItem(st, QStringLiteral("vervalue"), tr("Достоверность"), QVariant::String, 100);
    addItem(st, QStringLiteral("mileage"), tr("Пробег"), QVariant::Int, 0);
    addItem(st, QStringLiteral("uncertain"), tr("uncertain"), QVariant::String, 10);
    addItem(st, QStringLiteral("speed"), tr("Скорость"), QVariant::Int, 0);
    for (int i = 0; i < kWearValueCount; ++i) {
        const QString field = QLatin1String(kWearXmlNames[i]);
        addItem(st, field, field, QVariant::Double, 0);
    }
    return st;
}

} // namespace

// ---- JSON forms ----

QJsonObject carriageToJson(const Carriage &carriage)
{
    // crg_state and crg_is_pub are inserted directly, while the number and the day count go
    // through DbUtils::toJsonValue.
    QJsonObject object;
    object.insert(QStringLiteral("crg_num"), DbUtils::toJsonValue(carriage.number()));
    object.insert(QStringLiteral("crg_days"), DbUtils::toJsonValue(carriage.days()));
    object.insert(QStringLiteral("crg_state"), carriage.state());
    object.insert(QStringLiteral("crg_is_pub"), carriage.published());
    return object;
}

QJsonObject loadSessionToJson(const LoadSession &session)
{
    QJsonObject object;
    object.insert(QStringLiteral("lds_id"), session.id());
    // An invalid time is written as an empty string rather than null. A valid one is formatted
    // with kDateFormat.
    object.insert(QStringLiteral("lds_time"),
                  session.time().isValid() ? session.time().toString(QLatin1String(kDateFormat))
                                           : QString(QLatin1String("")));
    // A null filename likewise becomes an empty string.
    object.insert(QStringLiteral("lds_filename"), session.filename().isNull()
                                                      ? QString(QLatin1String(""))
                                                      : session.filename());
    object.insert(QStringLiteral("lds_note"), DbUtils::toJsonValue(session.note()));
    return object;
}

QJsonObject measureToJson(const Measure &measure)
{
    // The shared fields come first, then stt_id is added on top of them.
    QJsonObject object = commonToJson(measure);
    object.insert(QStringLiteral("stt_id"), DbUtils::toJsonValue(measure.sttId()));
    return object;
}

QJsonObject errMeasureToJson(const ErrMeasure &measure)
{
    QJsonObject object = commonToJson(measure);
    // Written as a JSON bool here. errMeasureStruct declares it as Int, and errMeasureColumnValue
    // yields 1 or 0.
    object.insert(QStringLiteral("restored"), measure.isRestored());
    return object;
}

QJsonObject correlCoefToJson(const CorrelCoef &coef)
{
    QJsonObject object;
    // The three key fields identify the compared pair of measurements. The eight coefficients that
    // follow go through number().
    object.insert(QStringLiteral("crg_num"), coef.keyCrgNum());
    object.insert(QStringLiteral("msr_time_prev"), DbUtils::toJsonValue(coef.keyPreviousTime()));
    object.insert(QStringLiteral("msr_time_curr"), DbUtils::toJsonValue(coef.keyCurrentTime()));
    object.insert(QStringLiteral("cls_id"), coef.clsId());
    object.insert(QStringLiteral("crc_gr_left"), number(coef.grLeft()));
    object.insert(QStringLiteral("crc_gr_right"), number(coef.grRight()));
    object.insert(QStringLiteral("crc_gr_left_mirr"), number(coef.grLeftMirr()));
    object.insert(QStringLiteral("crc_gr_right_mirr"), number(coef.grRightMirr()));
    object.insert(QStringLiteral("crc_ob_left"), number(coef.obLeft()));
    object.insert(QStringLiteral("crc_ob_right"), number(coef.obRight()));
    object.insert(QStringLiteral("crc_ob_left_mirr"), number(coef.obLeftMirr()));
    object.insert(QStringLiteral("crc_ob_right_mirr"), number(coef.obRightMirr()));
    object.insert(QStringLiteral("crc_is_valid"), coef.isValid());
    return object;
}

QJsonObject crgParameterToJson(const CrgParameter &parameter)
{
    QJsonObject object;
    object.insert(QStringLiteral("cgp_id"), parameter.id());
    object.insert(QStringLiteral("crg_num"), parameter.carriageNumber());
    object.insert(QStringLiteral("cgp_num"), parameter.number());
    object.insert(QStringLiteral("cgp_parm_type"), parameter.parmType());
    object.insert(QStringLiteral("cgp_side"), parameter.side());
    object.insert(QStringLiteral("cgp_days"), parameter.dayCount());
    object.insert(QStringLiteral("cgp_state"), parameter.state());
    // The day objects are appended in the order parameter.days() returns them, and each one is
    // built by dayPointToJson.
    QJsonArray days;
    for (const DayPoint *day : parameter.days())
        days.append(dayPointToJson(*day));
    object.insert(QStringLiteral("prognoz_values"), days);
    return object;
}

QJsonObject dayPointToJson(const DayPoint &day)
{
    QJsonObject object;
    object.insert(QStringLiteral("cgp_id"), day.parameterId());
    object.insert(QStringLiteral("crg_num"), day.carriageNumber());
    object.insert(QStringLiteral("pzv_day_num"), day.dayNum());
    object.insert(QStringLiteral("pzv_date"), DbUtils::toJsonValue(day.date()));
    object.insert(QStringLiteral("pzv_value"), number(day.value()));
    object.insert(QStringLiteral("pzv_smooth_value"), number(day.smoothValue()));
    return object;
}

QJsonArray carriageListToJson(const RestDb::ListQuery<Carriage> &query)
{
    // Each list form applies its single-record converter to the query's current page through the
    // listToJson template.
    return listToJson(query, carriageToJson);
}

QJsonArray loadSessionListToJson(const RestDb::ListQuery<LoadSession> &query)
{
    return listToJson(query, loadSessionToJson);
}

QJsonArray measureListToJson(const RestDb::ListQuery<Measure> &query)
{
    return listToJson(query, measureToJson);
}

QJsonArray errMeasureListToJson(const RestDb::ListQuery<ErrMeasure> &query)
{
    return listToJson(query, errMeasureToJson);
}

// ---- data descriptions ----

RestDataStruct carriageStruct()
{
    RestDataStruct st(QStringLiteral("carriage"), tr("Описание структуры данных о вагоне"));
    addItem(st, QStringLiteral("crg_num"), tr("Номер"), QVariant::String, 20);
    addItem(st, QStringLiteral("crg_days"), tr("количество дней до ремонта"), QVariant::Int, 0);
    addItem(st, QStringLiteral("crg_state"), tr("состояние"), QVariant::Int, 0);
    addItem(st, QStringLiteral("crg_is_pub"), tr("опубликован"), QVariant::Bool, 0);
    return st;
}

RestDataStruct loadSessionStruct()
{
    RestDataStruct st(QStringLiteral("load_session"),
                      tr("Описание структуры сеанса загрузки данных"));
    // Only the id, time and filename are marked as required.
    addItem(st, QStringLiteral("lds_id"), tr("Идентификатор"), QVariant::LongLong, 0, true);
    addItem(st, QStringLiteral("lds_time"), tr("Время загрузки"), QVariant::DateTime, 50, true);
    addItem(st, QStringLiteral("lds_filename"), tr("Имя файла"), QVariant::String, 512, true);
    addItem(st, QStringLiteral("lds_note"), tr("Примечание"), QVariant::String, 200);
    return st;
}

RestDataStruct measureStruct()
{
    RestDataStruct st =
        measureBase(QStringLiteral("measure"), tr("Описание структуры данных об измерении"));
    addItem(st, QStringLiteral("stt_id"), tr("stt_id"), QVariant::Int, 0);
    return st;
}

RestDataStruct errMeasureStruct()
{
    RestDataStruct st = measureBase(QStringLiteral("err_measure"),
                                    tr("Описание структуры отбракованных данных об измерении"));
    addItem(st, QStringLiteral("restored"), QStringLiteral("restored"), QVariant::Int, 0);
    return st;
}

RestDataStruct correlCoefStruct()
{
    RestDataStruct st(QStringLiteral("correlcoef"),
                      tr("Описание структуры данных об коэффициентах корреляции"));
    // Every correlation field is declared for the list form only, unlike the other structures,
    // which use the default of list and detail.
    const int list = RestDataStruct::List;
    addItem(st, QStringLiteral("crg_num"), QStringLiteral("Номер"), QVariant::String, 20, false, list);
    addItem(st, QStringLiteral("msr_time_prev"), QStringLiteral("Время предыдущего измерения"),
            QVariant::DateTime, 0, false, list);
    addItem(st, QStringLiteral("msr_time_curr"), QStringLiteral("Время текущего измерения"),
            QVariant::DateTime, 0, false, list);
    addItem(st, QStringLiteral("cls_id"), QStringLiteral("Идентификатор класса"), QVariant::Int, 0,
            false, list);
    // Pairs of field name and description. The descriptions are read as UTF-8 and are not passed
    // through tr().
    static const char *const kCoefficients[][2] = {
        {"crc_gr_left", "Подобие левых параметров гребней"},
        {"crc_gr_right", "Подобие правых параметров гребней"},
        {"crc_gr_left_mirr", "Подобие левых и зеркальных гребней"},
        {"crc_gr_right_mirr", "Подобие правых и зеркальных гребней"},
        {"crc_ob_left", "Подобие левых параметров ободов"},
        {"crc_ob_right", "Подобие правых параметров ободов"},
        {"crc_ob_left_mirr", "Подобие левых и зеркальных ободов"},
        {"crc_ob_right_mirr", "Подобие правых и зеркальных ободов"}};
    // Declares the eight coefficients in table order as Double, between cls_id and crc_is_valid,
    // matching correlCoefToJson.
    for (const auto &coefficient : kCoefficients)
        addItem(st, QLatin1String(coefficient[0]), QString::fromUtf8(coefficient[1]),
                QVariant::Double, 0, false, list);
    addItem(st, QStringLiteral("crc_is_valid"), QStringLiteral("Признак валидности"),
            QVariant::Bool, 0, false, list);
    return st;
}

RestDataStruct voidStruct()
{
    return RestDataStruct();
}

RestDataStruct jsonStruct()
{
    return RestDataStruct(QStringLiteral("json"), QStringLiteral("json данные"));
}

// ---- column tables ----

ListColumnTable carriageColumns()
{
    // The indexes must match the switch in carriageColumnValue.
    return {{0, QStringLiteral("crg_num")},
            {1, QStringLiteral("crg_days")},
            {2, QStringLiteral("crg_state")},
            {3, QStringLiteral("crg_is_pub")}};
}

// The indexes must match the switch in loadSessionColumnValue.
ListColumnTable loadSessionColumns()
{
    return {{0, QStringLiteral("lds_id")},
            {1, QStringLiteral("lds_time")},
            {2, QStringLiteral("lds_filename")},
            {3, QStringLiteral("lds_note")}};
}

ListColumnTable measureColumns()
{
    // The own field gets index 26, which is appended after the shared columns. measureColumnValue
    // checks for that same index.
    ListColumnTable table = commonColumns();
    table.append({26, QStringLiteral("stt_id")});
    return table;
}

ListColumnTable errMeasureColumns()
{
    ListColumnTable table = commonColumns();
    table.append({26, QStringLiteral("restored")});
    return table;
}

// A null record gives a null QVariant whatever the column.
QVariant carriageColumnValue(const Carriage *carriage, int column)
{
    if (!carriage)
        return QVariant();
    switch (column) {
    case 0: return carriage->number();
    // No prognosis yet: no day count, as the JSON form says.
    case 1: return carriage->days() == -1 ? QVariant(QVariant::Int) : QVariant(carriage->days());
    case 2: return carriage->state();
    case 3: return carriage->published();
    default: return QVariant();
    }
}

QVariant loadSessionColumnValue(const LoadSession *session, int column)
{
    if (!session)
        return QVariant();
    switch (column) {
    case 0: return session->id();
    case 1: return session->time();
    case 2: return session->filename();
    case 3: return session->note();
    default: return QVariant();
    }
}

QVariant measureColumnValue(const Measure *measure, int column)
{
    if (!measure)
        return QVariant();
    // Index 26 is tested before the shared columns are consulted. All other indexes go to
    // commonColumnValue.
    if (column == 26)
        return measure->sttId();
    return commonColumnValue(measure, column);
}

QVariant errMeasureColumnValue(const ErrMeasure *measure, int column)
{
    if (!measure)
        return QVariant();
    if (column == 26)
        return measure->isRestored() ? 1 : 0;
    return commonColumnValue(measure, column);
}

} // namespace Axl::Wear
