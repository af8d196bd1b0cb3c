/*
 * Reads and writes the analytics tables on the request's connection: correlation records,
 * measurement states, wear parameters with their daily prognosis values, network weights, and the
 * restore of rejected measurements. The batched writes turn each column into a PostgreSQL array
 * literal, bind it as one text value and expand the arrays with unnest, so a single statement
 * carries up to kBatchRows rows. batchOrFindRow wraps such a batch in a savepoint so that, inside
 * a transaction, a refused batch can be replayed row by row to name the refused row.
 * AnalyticsRunLock holds a session advisory lock keyed by kLockSpace and the run kind, and gives
 * it back in its destructor. Every failure returns false and leaves its text in the
 * RequestContext.
 */
#include "modules/wear/analyticsdatabase.h"

#include "lib/module/requestcontext.h"
#include "lib/restdb/dbutils.h"
#include "lib/wear/carriage.h"
#include "lib/wear/carriagecorrelset.h"
#include "lib/wear/correlcoef.h"
#include "lib/wear/crgparameter.h"
#include "lib/wear/crgparmlist.h"
#include "lib/wear/daypoint.h"
#include "lib/wear/errmeasure.h"
#include "lib/wear/measure.h"
#include "lib/wear/restorefill.h"
#include "modules/wear/copyupload.h"
#include "modules/wear/weardatabase.h"

#include <QHash>
#include <QScopeGuard>
#include <QStringList>

#include <cmath>
#include <cstdio>
#include <functional>

namespace Axl::Wear {

using RestDb::DbQuery;
using RestDb::DbUtils;

namespace {

const char kContext[] = "AnalyticsDatabase";
const char kRunBusy[] = "Расчёт уже выполняется. Повторите запрос позже.";
// Filled in order with the carriage number, the measurement time as dd.MM.yyyy hh:mm and the
// measurement name, then prepended to the error of the row the database refused; the next format
// does the same for state updates.
const char kCoefRowPrefix[] = "CRG_NUM=%1, TIME=%2, NAME=%3";
const char kStateRowPrefix[] = "CRG_NUM=%1, MSR_TIME=%2, NAME=%3";
// Set in saveCrgParameters when the id query fails or returns a different count of ids than there
// are parameters.
const char kParameterSequence[] = "Ошибка получения значения последовательности axl.crg_parameters.cgp_id";

// First key of the advisory locks of the analytics runs ("AXL").
constexpr int kLockSpace = 0x41584C;
// Rows per statement of the batched writes.
constexpr int kBatchRows = 20000;

// Translation under the "AnalyticsDatabase" context, so the Russian messages above can be
// translated.
QString tr(const char *text)
{
    return QCoreApplication::translate(kContext, text);
}

// Each query here is read once from start to end, so forward-only lets the driver skip caching
// rows; the prepare error lands in the context's error text.
bool prepare(DbQuery &query, const QString &sql, RequestContext &context)
{
    query.setForwardOnly(true);
    return DbUtils::prepare(query, sql, context.errorText());
}

bool exec(DbQuery &query, RequestContext &context)
{
    return DbUtils::exec(query, context.errorText());
}

// Binds the values positionally in list order. An empty list binds nothing, which the unfiltered
// weight delete relies on.
bool run(const QString &sql, const QVariantList &values, RequestContext &context)
{
    DbQuery query(context.database());
    if (!prepare(query, sql, context))
        return false;
    for (const QVariant &value : values)
        query.addBindValue(value);
    return exec(query, context);
}

// ---- array literals of the batched statements ----

QString quoted(const QString &text)
{
    QString out = text;
    out.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    out.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

// Times go in as UTC instants and the database turns them into its own
// zone, as it does with every bound time.
QString timeElement(const QDateTime &time, bool toMinute)
{
    // An invalid time becomes an unquoted NULL element of the array rather than a quoted string.
    if (!time.isValid())
        return QStringLiteral("NULL");
    QDateTime t = time;
    // Milliseconds are always dropped, and seconds too when toMinute is set; 10:15:42.500 gives
    // 10:15:42, or 10:15:00 with toMinute.
    t.setTime(QTime(time.time().hour(), time.time().minute(), toMinute ? 0 : time.time().second()));
    return QLatin1Char('"') + t.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1String("Z\"");
}

QString doubleElement(double value, int significant)
{
    // NaN and infinities are stored as NULL, which readCoefRow turns back into NaN.
    if (!std::isfinite(value))
        return QStringLiteral("NULL");
    // Six significant digits in 'g' form: 0.123456789 becomes 0.123457, so stored values lose
    // precision beyond that.
    return QString::number(value, 'g', significant);
}

QString arrayOf(const QStringList &elements)
{
    // An array literal such as {"A1",NULL,0.5}; an empty list gives {}.
    return QLatin1Char('{') + elements.join(QLatin1Char(',')) + QLatin1Char('}');
}

QString timeText(const QDateTime &time, const char *format)
{
    // An invalid time gives an empty string, so the message argument is still filled.
    return time.isValid() ? time.toString(QString::fromLatin1(format)) : QString();
}

// Savepoint commands cannot be prepared.
bool runText(const QString &sql, RequestContext &context)
{
    DbQuery query(context.database());
    // Executes the text as it stands, with no preparing and no bound values.
    return DbUtils::exec(sql, query, context.errorText());
}

// Runs a batched statement inside a savepoint; when it fails, runs the
// rows one by one to name the row the database refuses. Outside a
// transaction the batch's own text is the answer.
bool batchOrFindRow(RequestContext &context, const std::function<bool()> &batch, int rows,
                    const std::function<bool(int)> &single, const std::function<QString(int)> &prefix)
{
    // PostgreSQL allows savepoints only inside a transaction block, so outside one the batch runs
    // unguarded.
    const bool guarded = context.isTransactionOpen();
    if (guarded && !runText(QStringLiteral("savepoint axl_batch"), context))
        return false;
    if (batch())
        return !guarded || runText(QStringLiteral("release savepoint axl_batch"), context);
    if (!guarded)
        return false;
    // Kept to be restored when every row passes on its own.
    const QString batchError = context.errorText();
    // After a failed statement PostgreSQL refuses further commands in the transaction until this
    // rollback, so the single-row replay depends on it.
    if (!runText(QStringLiteral("rollback to savepoint axl_batch"), context))
        return false;
    for (int i = 0; i < rows; ++i) {
        // Cleared so the prefix is joined to this row's own error and not to the batch's.
        context.setError(QString());
        // On this return the rows written one by one before the refused one remain in the
        // transaction.
        if (!single(i)) {
            context.prependError(prefix(i));
            return false;
        }
    }
    // When every single row passed, the call still returns false with the batch's error, and the
    // rows written one by one remain in the transaction.
    context.setError(batchError);
    return false;
}

// ---- correlation records ----

const QString kCoefColumns = QStringLiteral(
    "crg_num, msr_time_prev, msr_time_curr, crc_gr_left, crc_gr_right, crc_gr_left_mirr, "
    "crc_gr_right_mirr, crc_ob_left, crc_ob_right, crc_ob_left_mirr, crc_ob_right_mirr, "
    "crc_is_valid, cls_id");

// The order matches the eight coefficient columns of kCoefColumns and the setters in readCoefRow.
QVector<double> coefficients(const CorrelCoef &c)
{
    return {c.grLeft(), c.grRight(), c.grLeftMirr(), c.grRightMirr(),
            c.obLeft(), c.obRight(), c.obLeftMirr(), c.obRightMirr()};
}

// A record from a row of the select: its stored key and coefficients (a
// NULL one is NaN), its class and validity.
CorrelCoef *readCoefRow(const DbQuery &query, const QString &number)
{
    // A new heap record for the caller to keep.
    auto *coef = new CorrelCoef;
    // The stored key is set apart from the measurement links, so the row's key survives even when
    // no loaded measurement matches it.
    coef->setStoredKey(number, query.value(QStringLiteral("msr_time_prev")).toDateTime(),
                       query.value(QStringLiteral("msr_time_curr")).toDateTime());
    const auto value = [&query](const char *column) {
        const QVariant v = query.value(QString::fromLatin1(column));
        return v.isNull() ? std::nan("") : v.toDouble();
    };
    coef->setGrLeft(value("crc_gr_left"));
    coef->setGrRight(value("crc_gr_right"));
    coef->setGrLeftMirr(value("crc_gr_left_mirr"));
    coef->setGrRightMirr(value("crc_gr_right_mirr"));
    coef->setObLeft(value("crc_ob_left"));
    coef->setObRight(value("crc_ob_right"));
    coef->setObLeftMirr(value("crc_ob_left_mirr"));
    coef->setObRightMirr(value("crc_ob_right_mirr"));
    const QVariant valid = query.value(QStringLiteral("crc_is_valid"));
    // Only an explicit 0 clears validity; NULL or any other value leaves the record as
    // constructed.
    if (!valid.isNull() && valid.toInt() == 0)
        coef->setValid(false);
    // A NULL cls_id reads as 0.
    coef->setClsId(query.value(QStringLiteral("cls_id")).toInt());
    return coef;
}

bool insertCoefRow(const CorrelCoef &c, RequestContext &context)
{
    QVariantList values{c.crgNum(), sqlDateTime(c.previousTime()), sqlDateTime(c.currentTime())};
    for (double v : coefficients(c))
        values.append(sqlDouble(v));
    // Thirteen values, in the order of kCoefColumns and of the placeholders below.
    values << (c.isValid() ? 1 : 0) << c.clsId();
    return run(QStringLiteral("insert into axl.correlation_coefficients (%1) values "
                              "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)").arg(kCoefColumns),
               values, context);
}

bool insertCoefBatch(const QList<CorrelCoef *> &records, RequestContext &context)
{
    // One string list per column of kCoefColumns; every record appends exactly one element to each
    // list, so index k of all 13 lists belongs to the same record.
    QVector<QStringList> columns(13);
    for (const CorrelCoef *c : records) {
        columns[0].append(quoted(c->crgNum()));
        columns[1].append(timeElement(c->previousTime(), false));
        columns[2].append(timeElement(c->currentTime(), false));
        const QVector<double> values = coefficients(*c);
        for (int i = 0; i < values.size(); ++i)
            columns[3 + i].append(doubleElement(values.at(i), 6));
        columns[11].append(QString::number(c->isValid() ? 1 : 0));
        columns[12].append(QString::number(c->clsId()));
    }
    QVariantList values;
    for (const QStringList &column : columns)
        values.append(arrayOf(column));
    // unnest with several arrays of equal length zips them into rows by position, each array cast
    // to its column's type.
    return run(QStringLiteral("insert into axl.correlation_coefficients (%1) select * from unnest("
                              "?::text[], ?::timestamptz[], ?::timestamptz[], ?::float8[], ?::float8[], "
                              "?::float8[], ?::float8[], ?::float8[], ?::float8[], ?::float8[], "
                              "?::float8[], ?::int[], ?::int[])").arg(kCoefColumns),
               values, context);
}

} // namespace

// ---------------------------------------------------------------- run lock

AnalyticsRunLock::AnalyticsRunLock(RequestContext &context, Kind kind)
    : m_context(context), m_kind(kind)
{
}

// Nothing to give back unless acquire succeeded.
AnalyticsRunLock::~AnalyticsRunLock()
{
    if (!m_held)
        return;
    // An aborted transaction would refuse the unlock and keep the lock on
    // a connection that may serve the thread's next request.
    if (m_context.isTransactionOpen())
        m_context.rollback();
    // Session advisory locks belong to the session, so the unlock must run on the same connection.
    // Its failures are only logged, and the context's error text is left as the request set it.
    DbQuery query(m_context.database());
    QString error;
    if (!DbUtils::prepare(query, QStringLiteral("select pg_advisory_unlock(?, ?)"), error)) {
        qWarning("AnalyticsRunLock: %s", qUtf8Printable(error));
        return;
    }
    query.addBindValue(kLockSpace);
    query.addBindValue(int(m_kind));
    if (!DbUtils::exec(query, error))
        qWarning("AnalyticsRunLock: %s", qUtf8Printable(error));
}

bool AnalyticsRunLock::acquire()
{
    DbQuery query(m_context.database());
    // The try form answers at once, returning false when another session holds the key pair,
    // instead of waiting.
    if (!prepare(query, QStringLiteral("select pg_try_advisory_lock(?, ?)"), m_context))
        return false;
    query.addBindValue(kLockSpace);
    query.addBindValue(int(m_kind));
    if (!exec(query, m_context))
        return false;
    // No row or a false value means the lock is held elsewhere.
    m_held = query.next() && query.value(0).toBool();
    // A database failure above keeps the database text; only a refused lock sets the busy message.
    if (!m_held)
        m_context.setError(tr(kRunBusy));
    return m_held;
}

// ---------------------------------------------------------------- correlation

bool loadCarriageCorrelSet(const QString &number, CarriageCorrelSet &set, RequestContext &context)
{
    // Previous content is dropped first, so a failure leaves the set holding only what was loaded
    // up to that point.
    set.clear();
    // The carriage is attached to the set before loading starts, so it is in the set even when
    // loading fails.
    auto *carriage = new Carriage(number);
    set.setCarriage(carriage);
    if (!loadMeasures(number, carriage->measures(), context))
        return false;
    carriage->sortMeasures();
    // Lookup uses exact QDateTime equality, so a stored time links only to a measurement with
    // exactly the same time.
    QHash<QDateTime, Measure *> byTime;
    for (Measure *m : carriage->measures())
        byTime.insert(m->time(), m);

    DbQuery query(context.database());
    if (!prepare(query, QStringLiteral("select * from axl.correlation_coefficients where crg_num = ?"),
                 context))
        return false;
    query.addBindValue(number);
    if (!exec(query, context))
        return false;
    while (query.next()) {
        CorrelCoef *coef = readCoefRow(query, number);
        // A record whose measurements are gone keeps null links but is still appended, so it can
        // be deleted by its stored key.
        Measure *current = byTime.value(coef->storedCurrentTime(), nullptr);
        coef->setCurrent(current);
        coef->setPrevious(byTime.value(coef->storedPreviousTime(), nullptr));
        set.records().append(coef);
        // Only the current measurement points back to its record; the previous one does not.
        if (current)
            current->setCorrelCoef(coef);
    }
    return true;
}

bool loadCorrelCoef(Measure &measure, CarriageCorrelSet &set, RequestContext &context)
{
    set.clear();
    DbQuery query(context.database());
    if (!prepare(query, QStringLiteral("select * from axl.correlation_coefficients "
                                       "where crg_num = ? and msr_time_curr = ?"),
                 context))
        return false;
    query.addBindValue(measure.crgNum());
    query.addBindValue(sqlDateTime(measure.time()));
    if (!exec(query, context))
        return false;
    // No row returns true with the set empty and the measurement left without a record.
    if (!query.next())
        return true;
    // Only the first row is read, and the previous measurement link stays unset.
    CorrelCoef *coef = readCoefRow(query, measure.crgNum());
    coef->setCurrent(&measure);
    set.records().append(coef);
    measure.setCorrelCoef(coef);
    return true;
}

bool deleteCorrelCoefs(const QList<CorrelCoef *> &records, RequestContext &context)
{
    // An empty list sends no statement.
    if (records.isEmpty())
        return true;
    QStringList numbers;
    QStringList previous;
    QStringList current;
    for (const CorrelCoef *c : records) {
        numbers.append(quoted(c->keyCrgNum()));
        previous.append(timeElement(c->keyPreviousTime(), false));
        current.append(timeElement(c->keyCurrentTime(), false));
    }
    // The key arrays are joined to the table as rows; a key with no matching row deletes nothing
    // and raises no error.
    return run(QStringLiteral("delete from axl.correlation_coefficients c using unnest("
                              "?::text[], ?::timestamptz[], ?::timestamptz[]) as k(n, p, t) "
                              "where c.crg_num = k.n and c.msr_time_prev = k.p and c.msr_time_curr = k.t"),
               {arrayOf(numbers), arrayOf(previous), arrayOf(current)}, context);
}

bool insertCorrelCoefs(const QList<CorrelCoef *> &records, RequestContext &context)
{
    // Slices of up to kBatchRows records: 45000 records go as 20000, 20000 and 5000. Each slice
    // gets its own savepoint, so slices already written stay in the transaction when a later one
    // fails.
    for (int from = 0; from < records.size(); from += kBatchRows) {
        const QList<CorrelCoef *> part = records.mid(from, kBatchRows);
        const bool ok = batchOrFindRow(
            context, [&] { return insertCoefBatch(part, context); }, part.size(),
            [&](int i) { return insertCoefRow(*part.at(i), context); },
            [&](int i) {
                // A record with no current measurement names an empty time and name in the
                // message.
                const Measure *m = part.at(i)->current();
                return tr(kCoefRowPrefix)
                    .arg(part.at(i)->crgNum(), m ? timeText(m->time(), "dd.MM.yyyy hh:mm") : QString(),
                         m ? m->name() : QString());
            });
        if (!ok)
            return false;
    }
    return true;
}

bool updateMeasureStates(const CarriageCorrelSet &set, RequestContext &context)
{
    // With no carriage or no measurements there is nothing to write.
    if (!set.carriage() || set.carriage()->measures().isEmpty())
        return true;
    const MeasureList &measures = set.carriage()->measures();
    const QString number = set.carriage()->number();
    QStringList times;
    QStringList states;
    for (const Measure *m : measures) {
        times.append(timeElement(m->time(), false));
        states.append(QString::number(m->sttId()));
    }
    return batchOrFindRow(
        context,
        [&] {
            // The state of every measurement is written, changed or not; a time with no row in the
            // table updates nothing and raises no error.
            return run(QStringLiteral("update axl.measures m set stt_id = v.s from unnest("
                                      "?::timestamptz[], ?::int[]) as v(t, s) "
                                      "where m.crg_num = ? and m.msr_time = v.t"),
                       {arrayOf(times), arrayOf(states), number}, context);
        },
        measures.size(),
        [&](int i) {
            return run(QStringLiteral("update axl.measures set stt_id = ? where crg_num = ? and msr_time = ?"),
                       {measures.at(i)->sttId(), number, sqlDateTime(measures.at(i)->time())}, context);
        },
        [&](int i) {
            return tr(kStateRowPrefix)
                .arg(number, timeText(measures.at(i)->time(), "dd.MM.yyyy hh:mm"), measures.at(i)->name());
        });
}

bool saveCorrelCoefs(CarriageCorrelSet &set, RequestContext &context)
{
    // Deletes run before inserts, so a record replaced under the same key is gone before its new
    // row goes in; the first failure stops the chain and leaves the later steps unrun.
    return deleteCorrelCoefs(set.recordsToDelete(), context)
        && insertCorrelCoefs(set.recordsToInsert(), context) && updateMeasureStates(set, context);
}

// ---------------------------------------------------------------- prognosis

bool deleteCrgParameters(const QString &number, RequestContext &context)
{
    // The prognosis values go with their parameter rows (on delete cascade).
    return run(QStringLiteral("delete from axl.crg_parameters where crg_num = ?"), {number}, context);
}

bool saveCrgParameters(const CrgParmList &list, RequestContext &context)
{
    const QList<CrgParameter *> &parameters = list.parameters();
    // No parameters means nothing is written, and the days are never read.
    if (parameters.isEmpty())
        return true;
    // Without a carriage every row gets an empty carriage number.
    const QString number = list.carriage() ? list.carriage()->number() : QString();

    QVector<qint64> ids;
    {
        DbQuery query(context.database());
        // Reserves one sequence value per parameter in a single round trip; ids.at(i) then belongs
        // to parameters.at(i), and the day rows use it as their parameter id.
        if (!prepare(query, QStringLiteral("select nextval(pg_get_serial_sequence('axl.crg_parameters', "
                                           "'cgp_id')) from generate_series(1, ?)"),
                     context))
            return false;
        query.addBindValue(parameters.size());
        if (!exec(query, context)) {
            // The database's text is replaced by the fixed message.
            context.setError(tr(kParameterSequence));
            return false;
        }
        while (query.next())
            ids.append(query.value(0).toLongLong());
        if (ids.size() != parameters.size()) {
            context.setError(tr(kParameterSequence));
            return false;
        }
    }

    QVector<QStringList> p(7);
    for (int i = 0; i < parameters.size(); ++i) {
        const CrgParameter *parameter = parameters.at(i);
        p[0].append(QString::number(ids.at(i)));
        p[1].append(quoted(number));
        p[2].append(QString::number(parameter->number()));
        p[3].append(QString::number(parameter->parmType()));
        p[4].append(QString::number(parameter->side()));
        // The no-limit marker is stored as a NULL day count.
        p[5].append(parameter->dayCount() == CrgParameter::kNoDayLimit
                        ? QStringLiteral("NULL") : QString::number(parameter->dayCount()));
        p[6].append(QString::number(parameter->state()));
    }
    const QString parameterSql = QStringLiteral(
        "insert into axl.crg_parameters (cgp_id, crg_num, cgp_num, cgp_parm_type, cgp_side, cgp_days, "
        "cgp_state) select * from unnest(?::int[], ?::text[], ?::int[], ?::int[], ?::int[], ?::int[], ?::int[])");
    QVariantList parameterValues;
    for (const QStringList &column : p)
        parameterValues.append(arrayOf(column));
    if (!run(parameterSql, parameterValues, context)) {
        // The statement text and carriage number are prepended to the database error.
        context.prependError(QStringLiteral("%1 [crg_num = %2]: ").arg(parameterSql, number));
        return false;
    }

    // The days go in by COPY on the connection's own handle where the
    // driver offers it, else as arrays of one statement per batch.
    const QString valueColumns = QStringLiteral(
        "axl.prognoz_values (cgp_id, pzv_day_num, crg_num, msr_time, pzv_value, pzv_smooth_value)");
    // Whether COPY is available decides the path; the two paths never both run.
    CopyUpload copy(context.database());
    if (copy.isAvailable()) {
        QByteArray data;
        for (int i = 0; i < parameters.size(); ++i) {
            const DayPoint *const *days = parameters.at(i)->days().constData();
            const int count = parameters.at(i)->days().size();
            // Grows the buffer by an estimated 40 bytes per day to limit reallocations.
            data.reserve(data.size() + count * 40);
            for (int k = 0; k < count; ++k) {
                const DayPoint *day = days[k];
                const Measure *m = day->measure();
                // Each line follows the column order of valueColumns: parameter id, day number,
                // carriage number, time, value, smoothed value.
                CopyUpload::appendInt(data, ids.at(i));
                CopyUpload::appendInt(data, day->dayNum());
                if (m) {
                    CopyUpload::appendText(data, m->crgNum());
                    // The database works in the process's zone: local time, to the minute.
                    const QDateTime t = m->time();
                    // The 19 characters of the formatted text and its terminator fit in 24 bytes;
                    // a result that does not fit is stored as NULL below.
                    char text[24];
                    const int size = std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:00",
                                                   t.date().year(), t.date().month(), t.date().day(),
                                                   t.time().hour(), t.time().minute());
                    // An invalid time is formatted but discarded, and NULL is stored instead.
                    if (t.isValid() && size > 0 && size < int(sizeof text))
                        CopyUpload::appendRaw(data, text, size);
                    else
                        CopyUpload::appendNull(data);
                } else {
                    // A day without a measurement stores NULL for both the carriage number and the
                    // time.
                    CopyUpload::appendNull(data);
                    CopyUpload::appendNull(data);
                }
                CopyUpload::appendDouble(data, day->value());
                CopyUpload::appendDouble(data, day->smoothValue());
                // A newline ends each row.
                data += '\n';
            }
        }
        QString error;
        // With no days at all COPY is not called, and the call succeeds.
        if (!data.isEmpty() && !copy.copy(valueColumns, data, error)) {
            context.setError(QStringLiteral("copy %1 [crg_num = %2]: ").arg(valueColumns, number) + error);
            return false;
        }
        return true;
    }

    const QString valueSql = QStringLiteral(
        "insert into axl.prognoz_values (cgp_id, pzv_day_num, crg_num, msr_time, pzv_value, "
        "pzv_smooth_value) select * from unnest(?::int[], ?::int[], ?::text[], ?::timestamptz[], "
        "?::float8[], ?::float8[])");
    QVector<QStringList> v(6);
    int rows = 0;
    // Sends the collected rows as one statement and empties the columns; with nothing collected it
    // succeeds without a statement.
    const auto flush = [&]() {
        if (rows == 0)
            return true;
        QVariantList values;
        for (QStringList &column : v) {
            values.append(arrayOf(column));
            column.clear();
        }
        rows = 0;
        if (run(valueSql, values, context))
            return true;
        context.prependError(QStringLiteral("%1 [crg_num = %2]: ").arg(valueSql, number));
        return false;
    };
    for (int i = 0; i < parameters.size(); ++i) {
        for (const DayPoint *day : parameters.at(i)->days()) {
            const Measure *m = day->measure();
            v[0].append(QString::number(ids.at(i)));
            v[1].append(QString::number(day->dayNum()));
            v[2].append(m ? quoted(m->crgNum()) : QStringLiteral("NULL"));
            // Seconds are dropped here, as in the COPY path, which always writes :00.
            v[3].append(m ? timeElement(m->time(), true) : QStringLiteral("NULL"));
            v[4].append(doubleElement(day->value(), 6));
            v[5].append(doubleElement(day->smoothValue(), 6));
            // A statement goes out every kBatchRows days: 45000 days go as 20000 and 20000 here,
            // and the last 5000 go in the final flush.
            if (++rows == kBatchRows && !flush())
                return false;
        }
    }
    return flush();
}

// ---------------------------------------------------------------- weights

bool storeNetworkWeights(int clsId, const QVector<double> &weights, RequestContext &context)
{
    // The class's old weights go first, so an empty list leaves the class with no weights.
    if (!run(QStringLiteral("delete from axl.weights where cls_id = ?"), {clsId}, context))
        return false;
    if (weights.isEmpty())
        return true;
    QStringList values;
    for (double w : weights)
        values.append(std::isfinite(w) ? QString::number(w, 'f', 8) : QStringLiteral("NULL"));
    return run(QStringLiteral("insert into axl.weights (cls_id, wgs_id, wgs_value) "
                              "select ?, w.i - 1, w.v from unnest(?::float8[]) with ordinality as w(v, i)"),
               {clsId, arrayOf(values)}, context);
}

bool replaceWeights(const QVector<double> &weights, RequestContext &context)
{
    // Deletes the weights of every class, and the insert below gives no cls_id.
    if (!run(QStringLiteral("delete from axl.weights"), {}, context))
        return false;
    if (weights.isEmpty())
        return true;
    QStringList values;
    for (double w : weights)
        values.append(doubleElement(w, 6));
    return run(QStringLiteral("insert into axl.weights (wgs_id, wgs_value) "
                              "select w.i - 1, w.v from unnest(?::float8[]) with ordinality as w(v, i)"),
               {arrayOf(values)}, context);
}

// ---------------------------------------------------------------- restore

bool restoreErrMeasures(int &total, int &restored, RequestContext &context)
{
    // Counts start at zero, so after a failure they hold the rows handled so far.
    total = 0;
    restored = 0;
    // Read first: the parameter loads below run on the same connection.
    QList<ErrMeasure *> rows;
    // The guard deletes the read rows on every return, early ones included.
    const auto releaseRows = qScopeGuard([&rows] { qDeleteAll(rows); });
    {
        DbQuery query(context.database());
        // Ordering by carriage and then time groups each carriage's rows, so its parameters load
        // once per group.
        if (!DbUtils::prepare(query, QStringLiteral("select *, erm_vervalue::text as erm_vervalue_text "
                                                    "from axl.err_measures where erm_is_restored = 0 "
                                                    "order by crg_num, erm_time"),
                              context.errorText())
            || !exec(query, context))
            return false;
        while (query.next()) {
            auto *measure = new ErrMeasure;
            readErrMeasureRow(*measure, query);
            rows.append(measure);
        }
    }

    Carriage carriage;
    QList<CrgParameter *> parameters;
    const auto releaseParameters = qScopeGuard([&parameters] { qDeleteAll(parameters); });
    bool loaded = false;
    for (const ErrMeasure *measure : qAsConst(rows)) {
        QVector<RestoreFill> entries = restoreFillEntries(*measure);
        // A row that misses nothing has nothing to restore.
        if (entries.isEmpty())
            continue;
        // Parameters are reloaded only when the carriage changes; the previous carriage's
        // parameters are deleted first.
        if (!loaded || measure->crgNum() != carriage.number()) {
            carriage.setNumber(measure->crgNum());
            qDeleteAll(parameters);
            parameters.clear();
            loaded = true;
            if (!loadCrgParameters(carriage, parameters, context))
                return false;
        }
        // total counts every row with something missing, including rows that end up unrestored.
        ++total;
        // Without parameters or a value found, the row stays unrestored and is selected again by
        // the next run.
        if (parameters.isEmpty() || !findRestoreValues(*measure, parameters, entries))
            continue;
        QStringList assignments;
        QVariantList values;
        for (const RestoreFill &fill : qAsConst(entries)) {
            // The column names come from the fixed table of fill entries.
            assignments.append(fill.column + QStringLiteral(" = ?"));
            values.append(fill.value);
        }
        // The restored mark keeps the row out of the next run's select.
        assignments.append(QStringLiteral("erm_is_restored = 1"));
        // The key values follow the fill values, matching the placeholder order of the statement.
        values << measure->crgNum() << sqlDateTime(measure->time());
        if (!run(QStringLiteral("update axl.err_measures set %1 where crg_num = ? and erm_time = ?")
                     .arg(assignments.join(QStringLiteral(", "))),
                 values, context))
            return false;
        // Counted only after its update succeeded.
        ++restored;
    }
    return true;
}

} // namespace Axl::Wear
