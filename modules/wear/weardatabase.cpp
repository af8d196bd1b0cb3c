/*
 * Reads and writes the wear tables in PostgreSQL for the executers. Readers turn query rows into
 * heap objects appended to the caller's lists, which then own them, and look up measurement
 * columns by name once per query. Writers first check an upload's carriage numbers and reliability
 * texts. They then store the session under a new sequence id and add unknown carriages.
 * Measurements and rejected measurements follow, through COPY inside a transaction or through
 * unnest inserts outside one, skipping rows whose carriage and time are already stored. Every
 * function reports failure by returning false with the text in the request context's error.
 */
#include "modules/wear/weardatabase.h"

#include "lib/module/requestcontext.h"
#include "lib/restdb/dbutils.h"
#include "modules/wear/copyupload.h"
#include "modules/wear/wearjson.h"
#include "lib/wear/daypoint.h"
#include "lib/wear/wearnames.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSqlRecord>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <type_traits>
#include <limits>

namespace Axl::Wear {

using RestDb::DbQuery;
using RestDb::DbUtils;

namespace {

const char kContext[] = "WearDatabase";
const char kSessionNotFound[] = "Сеанс загрузки с id = %1 в базе данных не найден!";
const char kCarriageNotFound[] = "Вагон с номером '%1' не найден в базе данных.";
const char kMeasureNotFound[] = "Измерение вагона № '%1' во время '%2' не найдено в базе данных";
const char kSequenceFailed[] = "При получении значения последовательности произошла ошибка: ";
const char kBadVervalue[] =
    "Недопустимое значение достоверности '%1' у измерения вагона № '%2' во время '%3'.";
const char kNoCarriageNumber[] =
    "Не указан номер вагона у измерения во время '%1' на участке '%2'.";
const char kBadCarriageNumber[] =
    "Недопустимый номер вагона '%1' у измерения во время '%2' на участке '%3'.";
const char kNoStartSeries[] =
    "Ошибка в данных прогнозирования износа колес вагонов. Не найдена начальная серия измерений "
    "[%1] для вагона [%2]";
const char kRowPrefix[] = "CRG_NUM=%1, TIME=%2, NAME=%3";

QString tr(const char *text)
{
    return QCoreApplication::translate(kContext, text);
}

// Rows per multi-row insert: large enough to keep round trips rare, small
// enough to keep one statement's text a few megabytes.
constexpr int kBatchRows = 5000;

const char kTimeFormat[] = "yyyy-MM-dd HH:mm:ss";

// All three helpers write a failure's database text into the context's error text.
bool exec(DbQuery &query, RequestContext &context)
{
    return DbUtils::exec(query, context.errorText());
}

bool prepare(DbQuery &query, const QString &sql, RequestContext &context)
{
    // Forward-only suits every caller here, each of which reads its result once in order.
    query.setForwardOnly(true);
    return DbUtils::prepare(query, sql, context.errorText());
}

// For statements with no bound values, such as the savepoint commands.
bool execText(const QString &sql, RequestContext &context)
{
    DbQuery query(context.database());
    return DbUtils::exec(sql, query, context.errorText());
}

// ---- array literals: one bound text per column of a multi-row insert ----

// Appends one element to a PostgreSQL array literal under construction.
class ArrayLiteral
{
public:
    void appendNull() { separate(); m_text += QLatin1String("NULL"); }
    // Double quotes and backslashes get a backslash, so a"b becomes "a\"b" in the literal; the
    // quotes keep commas and braces inside a text from splitting it.
    void appendText(const QString &text)
    {
        separate();
        m_text += QLatin1Char('"');
        for (const QChar c : text) {
            if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
                m_text += QLatin1Char('\\');
            m_text += c;
        }
        m_text += QLatin1Char('"');
    }
    void appendTextOrNull(const QString &text)
    {
        // An empty text is stored as NULL, never as an empty string.
        if (text.isEmpty())
            appendNull();
        else
            appendText(text);
    }
    void appendNumber(qint64 value) { separate(); m_text += QString::number(value); }
    // Six significant digits: 0.1234567 goes as 0.123457; infinities and NaN go as NULL.
    void appendDouble(double value)
    {
        if (!std::isfinite(value))
            appendNull();
        else {
            separate();
            m_text += QString::number(value, 'g', 6);
        }
    }
    void appendTime(const QDateTime &time)
    {
        // The time goes as quoted text in kTimeFormat, which the timestamp[] cast reads; an
        // invalid time is NULL.
        if (time.isNull() || !time.isValid())
            appendNull();
        else
            appendText(time.toString(QLatin1String(kTimeFormat)));
    }
    // With no elements the result is {}, an empty array.
    QString text() const { return QLatin1Char('{') + m_text + QLatin1Char('}'); }
    void clear() { m_text.clear(); }

private:
    void separate()
    {
        // A comma goes before every element but the first.
        if (!m_text.isEmpty())
            m_text += QLatin1Char(',');
    }
    QString m_text;
};

// The column layout shared by axl.measures and axl.err_measures.
constexpr int kInsertColumns = 27;

// Builds "insert into axl.measures (crg_num, msr_time, lds_id, ...) select u.c0, u.c1, ?::bigint,
// u.c2, ... from unnest(?::text[], ?::timestamp[], ...) as u(c0, ..., c26) on conflict (crg_num,
// msr_time) do nothing", with erm_ names and err_measures for rejected rows; each unnest array
// carries one column of every row.
QString insertStatement(bool rejected)
{
    const QString p = rejected ? QStringLiteral("erm_") : QStringLiteral("msr_");
    QStringList columns = {QStringLiteral("crg_num"), p + QStringLiteral("time"),
                           QStringLiteral("lds_id"), p + QStringLiteral("name"),
                           p + QStringLiteral("rw_code"), p + QStringLiteral("vervalue"),
                           p + QStringLiteral("millage"), p + QStringLiteral("speed")};
    for (int i = 0; i < kWearValueCount; ++i)
        columns << p + QLatin1String(kWearJsonNames[i]);
    // The fourth-from-last column is stt_id for measurements and erm_is_restored for rejected
    // ones; both bind as integer.
    columns << (rejected ? QStringLiteral("erm_is_restored") : QStringLiteral("stt_id"))
            << p + QStringLiteral("start_code") << p + QStringLiteral("stop_code")
            << p + QStringLiteral("uncertain");

    // One cast per array, in the order appendRow fills them: seven leading columns, one float8 per
    // wear value, then the four trailing ones; lds_id is not among them.
    static const char *const kTypes[kInsertColumns] = {
        "text", "timestamp", "text", "text", "numeric", "integer", "integer",
        "float8", "float8", "float8", "float8", "float8", "float8", "float8", "float8",
        "float8", "float8", "float8", "float8", "float8", "float8", "float8", "float8",
        "integer", "text", "text", "text"};
    QStringList selected;
    QStringList arrays;
    QStringList aliases;
    for (int i = 0; i < kInsertColumns; ++i) {
        const QString alias = QStringLiteral("c%1").arg(i);
        aliases << alias;
        arrays << QStringLiteral("?::%1[]").arg(QLatin1String(kTypes[i]));
        selected << QStringLiteral("u.") + alias;
    }
    // lds_id is one value for every row.
    selected.insert(2, QStringLiteral("?::bigint"));
    // The session id is bound first: it stands before the arrays.
    return QStringLiteral("insert into axl.%1 (%2) select %3 from unnest(%4) as u(%5) "
                          "on conflict (crg_num, %6) do nothing")
        .arg(rejected ? QStringLiteral("err_measures") : QStringLiteral("measures"),
             columns.join(QStringLiteral(", ")), selected.join(QStringLiteral(", ")),
             arrays.join(QStringLiteral(", ")), aliases.join(QStringLiteral(", ")),
             p + QStringLiteral("time"));
}

// The integer behind the fourth-from-last column: the state id of a measurement, or 1 or 0 for
// whether a rejected one is restored.
int lastColumnValue(const Measure &measure)
{
    return measure.sttId();
}

int lastColumnValue(const ErrMeasure &measure)
{
    return measure.isRestored() ? 1 : 0;
}

bool lastColumnIsNull(const Measure &measure)
{
    // A state id of 0 is stored as NULL, and readRow turns NULL back into 0.
    return measure.sttId() == 0;
}

bool lastColumnIsNull(const ErrMeasure &)
{
    // The restored flag always has a value.
    return false;
}

// Appends one record to each of the 27 column literals; Record is Measure or ErrMeasure, told
// apart by the lastColumn overloads.
template <typename Record>
void appendRow(QVector<ArrayLiteral> &arrays, const Record &r)
{
    // Index i here is array i of insertStatement, so this order must match its kTypes list.
    arrays[0].appendText(r.crgNum());
    arrays[1].appendTime(r.time());
    arrays[2].appendTextOrNull(r.name());
    arrays[3].appendTextOrNull(r.railWay());
    // The reliability text is trimmed, as checkVervalues checked it.
    arrays[4].appendTextOrNull(r.vervalue().trimmed());
    arrays[5].appendNumber(r.mileage());
    arrays[6].appendNumber(r.speed());
    for (int i = 0; i < kWearValueCount; ++i)
        arrays[7 + i].appendDouble(r.value(i));
    if (lastColumnIsNull(r))
        arrays[23].appendNull();
    else
        arrays[23].appendNumber(lastColumnValue(r));
    arrays[24].appendTextOrNull(r.startCode());
    arrays[25].appendTextOrNull(r.stopCode());
    arrays[26].appendTextOrNull(r.uncertain());
}

// Runs the prepared insertStatement for rows [from, to) as one statement, so those rows succeed or
// fail together.
template <typename Record>
bool runInsert(DbQuery &query, qint64 sessionId, const QList<Record *> &rows, int from, int to,
               RequestContext &context)
{
    // One literal per column over the range; for three rows the crg_num array reads {"a","b","c"}.
    QVector<ArrayLiteral> arrays(kInsertColumns);
    for (int i = from; i < to; ++i)
        appendRow(arrays, *rows.at(i));
    query.addBindValue(sessionId);
    for (const ArrayLiteral &array : qAsConst(arrays))
        query.addBindValue(array.text());
    return exec(query, context);
}

QString rowPrefix(const QString &number, const QDateTime &time, const QString &name)
{
    // Gives CRG_NUM=<number>, TIME=<dd.MM.yyyy hh:mm>, NAME=<name>, which goes in front of a
    // failing row's database text.
    return QString::fromLatin1(kRowPrefix)
        .arg(number, DbUtils::toString(time, QStringLiteral("dd.MM.yyyy hh:mm")), name);
}

// Builds a text[] literal from a set, for binding into any() and unnest().
QString textArray(const QSet<QString> &values)
{
    ArrayLiteral array;
    // Set order is arbitrary, which does not matter for the any() and unnest() uses.
    for (const QString &value : values)
        array.appendText(value);
    return array.text();
}

// "yyyy-MM-dd HH:mm:ss" into `out` (20 bytes); its length, 0 for an
// invalid time.
int timeText(const QDateTime &time, char *out)
{
    if (time.isNull() || !time.isValid())
        return 0;
    const QDate d = time.date();
    const QTime t = time.time();
    // A year outside 1..9999 cannot fill exactly four digits, so it gives 0 as well.
    if (d.year() < 1 || d.year() > 9999)
        return 0;
    // Writes value right to left, zero-padded to digits places: month 3 with 2 digits gives 03.
    auto put = [&out](int at, int value, int digits) {
        for (int i = at + digits - 1; i >= at; --i, value /= 10)
            out[i] = char('0' + value % 10);
    };
    put(0, d.year(), 4);
    out[4] = '-';
    put(5, d.month(), 2);
    out[7] = '-';
    put(8, d.day(), 2);
    out[10] = ' ';
    put(11, t.hour(), 2);
    out[13] = ':';
    put(14, t.minute(), 2);
    out[16] = ':';
    put(17, t.second(), 2);
    // 19 characters plus the terminator fill the 20-byte buffer.
    out[19] = '\0';
    return 19;
}

// The digits of a "yyyy-MM-dd HH:mm:ss" text as one number, so that a
// carriage and a time make a key without a string per row; 0 for any other
// text (fractions of a second), which no uploaded time can equal.
quint64 timeKey(const char *text, int size)
{
    if (size != 19)
        return 0;
    quint64 key = 0;
    for (int i = 0; i < size; ++i) {
        const char c = text[i];
        // The 14 digits of yyyyMMddHHmmss make the key, well inside quint64; separators are
        // skipped and any other character gives 0.
        if (c >= '0' && c <= '9')
            key = key * 10 + quint64(c - '0');
        else if (c != '-' && c != ' ' && c != ':')
            return 0;
    }
    return key;
}

// Appends one row of COPY data for the record through CopyUpload's field writers.
template <typename Record>
void appendCopyRow(QByteArray &data, qint64 sessionId, const Record &r, const char *time, int timeSize)
{
    // Fields go in copyColumns order: session id, carriage, time, then the rest as in appendRow.
    CopyUpload::appendInt(data, sessionId);
    CopyUpload::appendText(data, r.crgNum());
    // The time is the text timeText already formed; without one the field is NULL.
    if (timeSize > 0)
        CopyUpload::appendRaw(data, time, timeSize);
    else
        CopyUpload::appendNull(data);
    // Empty texts go as NULL, as appendTextOrNull stores them in the insert path.
    const QString texts[] = {r.name(), r.railWay(), r.vervalue().trimmed()};
    for (const QString &text : texts) {
        if (text.isEmpty())
            CopyUpload::appendNull(data);
        else
            CopyUpload::appendText(data, text);
    }
    CopyUpload::appendInt(data, r.mileage());
    CopyUpload::appendInt(data, r.speed());
    for (int i = 0; i < kWearValueCount; ++i)
        CopyUpload::appendDouble(data, r.value(i));
    if (lastColumnIsNull(r))
        CopyUpload::appendNull(data);
    else
        CopyUpload::appendInt(data, lastColumnValue(r));
    const QString codes[] = {r.startCode(), r.stopCode(), r.uncertain()};
    for (const QString &text : codes) {
        if (text.isEmpty())
            CopyUpload::appendNull(data);
        else
            CopyUpload::appendText(data, text);
    }
    // A newline ends each row of the COPY data.
    data += '\n';
}

// The columns of insertStatement() with lds_id first.
QStringList copyColumns(bool rejected)
{
    // Takes the column list between the statement's first parentheses, which follow the table name
    // and contain none themselves.
    const QString sql = insertStatement(rejected);
    const int open = sql.indexOf(QLatin1Char('('));
    QStringList columns = sql.mid(open + 1, sql.indexOf(QLatin1Char(')')) - open - 1).split(QStringLiteral(", "));
    columns.removeAll(QStringLiteral("lds_id"));
    // lds_id moves to the front because appendCopyRow writes the session id first.
    columns.prepend(QStringLiteral("lds_id"));
    return columns;
}

// COPY straight into the table. The table is locked against other writers
// for the rest of the transaction, so the keys read here stay the stored
// ones: rows whose carriage and time are stored, or came earlier in the
// upload, are left out, as the insert's conflict clause would skip them.
template <typename Record>
bool copyRows(CopyUpload &copy, bool rejected, qint64 sessionId, const QList<Record *> &rows,
              RequestContext &context)
{
    const QString table = rejected ? QStringLiteral("axl.err_measures") : QStringLiteral("axl.measures");
    const QString timeColumn = rejected ? QStringLiteral("erm_time") : QStringLiteral("msr_time");
    QString &error = context.errorText();
    // Share row exclusive conflicts with itself and with ordinary row writes, so two uploads into
    // one table take turns here.
    if (!copy.exec(QStringLiteral("lock table %1 in share row exclusive mode").arg(table), error))
        return false;

    QSet<QString> numbers;
    for (const Record *r : rows)
        numbers.insert(r->crgNum());
    DbQuery stored(context.database());
    // Reads the stored times as text, so they key through timeKey just as the uploaded ones do,
    // and only for this upload's carriages.
    if (!prepare(stored,
                 QStringLiteral("select crg_num, %1::text from %2 where crg_num = any(?::text[])")
                     .arg(timeColumn, table),
                 context))
        return false;
    stored.addBindValue(textArray(numbers));
    if (!exec(stored, context))
        return false;
    QSet<QPair<QString, quint64>> keys;
    while (stored.next()) {
        const QByteArray time = stored.value(1).toString().toLatin1();
        const quint64 key = timeKey(time.constData(), time.size());
        // A stored time whose key is 0 cannot match an uploaded one and is not kept.
        if (key != 0)
            keys.insert(qMakePair(stored.value(0).toString(), key));
    }

    QByteArray data;
    // About 256 bytes per row as a first guess at the buffer size.
    data.reserve(rows.size() * 256);
    char time[20];
    for (const Record *r : rows) {
        const int timeSize = timeText(r->time(), time);
        // Rows with an invalid time are never treated as duplicates; they go with a NULL time.
        if (timeSize > 0) {
            const QPair<QString, quint64> key(r->crgNum(), timeKey(time, timeSize));
            if (keys.contains(key))
                continue;
            // The first row of a carriage and time wins and later ones in the upload are skipped,
            // as the conflict clause keeps the earlier.
            keys.insert(key);
        }
        appendCopyRow(data, sessionId, *r, time, timeSize);
    }
    // The target reads axl.measures (lds_id, crg_num, msr_time, ...), matching the field order of
    // each row.
    return copy.copy(QStringLiteral("%1 (%2)").arg(table, copyColumns(rejected).join(QStringLiteral(", "))),
                     data, error);
}

// Inside a transaction whose savepoint stands before rows [from, to), which
// fail together: halves the range, keeping the rows that insert, down to
// the first failing row, whose database text goes out with its key.
template <typename Record>
bool reportFailingRow(DbQuery &query, qint64 sessionId, const QList<Record *> &rows, int from, int to,
                      RequestContext &context)
{
    // With 10 rows and row 6 failing: [0, 5) inserts and stays, [5, 7) fails and is rolled back,
    // [5, 6) inserts, leaving row 6 to be tried alone.
    while (to - from > 1) {
        const int middle = from + (to - from) / 2;
        if (!execText(QStringLiteral("savepoint wear_search"), context))
            return false;
        // The lower half is tried under its own savepoint: if it inserts, its rows are kept and
        // the search moves past them, else they are undone and the search narrows to that half.
        if (runInsert(query, sessionId, rows, from, middle, context)) {
            if (!execText(QStringLiteral("release savepoint wear_search"), context))
                return false;
            from = middle;
        } else {
            if (!execText(QStringLiteral("rollback to savepoint wear_search"), context))
                return false;
            to = middle;
        }
    }
    // The last single row is tried without a savepoint; whatever happens, the function returns
    // false.
    if (runInsert(query, sessionId, rows, from, from + 1, context)) {
        // The rows fail only together; the range's own text stays.
        return false;
    }
    const Record &r = *rows.at(from);
    // The row's key goes in front of the database text the failed insert left.
    context.prependError(rowPrefix(r.crgNum(), r.time(), r.name()));
    return false;
}

// Inserts the rows in upload order; a row whose carriage and time are
// already stored (or came earlier in the upload) is skipped. Inside a
// transaction the rows go through COPY into a staging table and one insert;
// outside one, in multi-row inserts of kBatchRows. A failure names the first
// failing row in front of the database text.
template <typename Record>
bool insertRows(bool rejected, qint64 sessionId, const QList<Record *> &rows,
                RequestContext &context)
{
    // An empty list stores nothing and succeeds without a statement.
    if (rows.isEmpty())
        return true;
    DbQuery query(context.database());
    CopyUpload copy(context.database());
    // COPY is used only inside an open transaction and only when the connection offers it;
    // otherwise the batched inserts below run.
    if (context.isTransactionOpen() && copy.isAvailable()) {
        // The insert is prepared only when the copy failed: preparing it
        // first would take the table's row-exclusive lock before copyRows
        // raises it, and two uploads raising their locks at once deadlock.
        if (!execText(QStringLiteral("savepoint wear_batch"), context))
            return false;
        // The savepoint lets a failed COPY be undone without aborting the caller's transaction.
        if (copyRows(copy, rejected, sessionId, rows, context))
            return execText(QStringLiteral("release savepoint wear_batch"), context);
        // The COPY's error is kept in case the row search below leaves no text of its own.
        const QString batchError = context.errorText();
        if (!execText(QStringLiteral("rollback to savepoint wear_batch"), context))
            return false;
        if (!prepare(query, insertStatement(rejected), context))
            return false;
        reportFailingRow(query, sessionId, rows, 0, rows.size(), context);
        if (context.errorText().isEmpty())
            context.setError(batchError);
        // This path returns false even when the search finds no single failing row.
        return false;
    }
    if (!prepare(query, insertStatement(rejected), context))
        return false;
    // 12000 rows go as [0, 5000), [5000, 10000) and [10000, 12000).
    for (int from = 0; from < rows.size(); from += kBatchRows) {
        const int to = qMin(rows.size(), from + kBatchRows);
        if (runInsert(query, sessionId, rows, from, to, context))
            continue;
        // Without a transaction the failed statement stored nothing; the
        // rows before the failing one go in as the search passes them.
        for (int i = from; i < to; ++i) {
            // Single-row inserts stop at the first failing row; the rows before it in this batch
            // are stored by then.
            if (!runInsert(query, sessionId, rows, i, i + 1, context)) {
                const Record &r = *rows.at(i);
                context.prependError(rowPrefix(r.crgNum(), r.time(), r.name()));
                return false;
            }
        }
        // Reached when every row of the failed batch inserted alone.
        return false;
    }
    return true;
}


template <typename Record>
bool checkVervalues(const QList<Record *> &records, RequestContext &context)
{
    // What PostgreSQL takes as a finite numeric value.
    static const QRegularExpression kNumber(
        QStringLiteral("^[+-]?(\\d+(\\.\\d*)?|\\.\\d+)([eE][+-]?\\d+)?$"));
    // kNumber accepts 0.95, +1, 5., .5 and 1e-3, and rejects 1,5, NaN and inf.
    for (const Record *r : records) {
        const QString text = r->vervalue().trimmed();
        // A blank reliability passes, since both insert paths store it as NULL.
        if (text.isEmpty() || kNumber.match(text).hasMatch())
            continue;
        context.setError(tr(kBadVervalue).arg(
            text, r->crgNum(), DbUtils::toString(r->time(), QStringLiteral("dd.MM.yyyy hh:mm:ss"))));
        return false;
    }
    return true;
}

// A number the "/carriage/*" routes cannot carry in their one path
// segment: blanks only, a "/", or a control character.
bool isAddressableCarriageNumber(const QString &number)
{
    // A blank text such as "  ", a slash as in 12/3, or a control character makes the number
    // unaddressable.
    if (number.trimmed().isEmpty())
        return false;
    return std::none_of(number.cbegin(), number.cend(), [](QChar c) {
        return c == QLatin1Char('/') || c.category() == QChar::Other_Control;
    });
}

// The number as the refusal shows it: control characters as \xHH.
QString shownCarriageNumber(const QString &number)
{
    QString out;
    for (const QChar c : number) {
        // Control characters lie at or below U+009F, so two hex digits always suffice: a tab shows
        // as \x09.
        if (c.category() == QChar::Other_Control)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

// A carriage without a number, or with one no route could address, would
// be stored for good and never be shown: the whole upload is refused.
template <typename Record>
bool checkCarriageNumbers(const QList<Record *> &records, RequestContext &context)
{
    for (const Record *r : records) {
        // The time as the messages show it, in dd.MM.yyyy hh:mm:ss.
        const QString time = DbUtils::toString(r->time(), QStringLiteral("dd.MM.yyyy hh:mm:ss"));
        // An empty number is checked first so it gets its own message; a blank one falls to the
        // second check.
        if (r->crgNum().isEmpty()) {
            context.setError(tr(kNoCarriageNumber).arg(time, r->name()));
            return false;
        }
        if (!isAddressableCarriageNumber(r->crgNum())) {
            context.setError(tr(kBadCarriageNumber).arg(shownCarriageNumber(r->crgNum()), time, r->name()));
            return false;
        }
    }
    return true;
}

// The column positions of a measurement row, looked up by name once per
// query rather than once per value.
struct RowColumns
{
    // An index of -1 marks a column the query does not return.
    RowColumns(const QSqlRecord &record, bool rejected)
    {
        const QString p = rejected ? QStringLiteral("erm_") : QStringLiteral("msr_");
        crgNum = record.indexOf(QStringLiteral("crg_num"));
        time = record.indexOf(p + QStringLiteral("time"));
        name = record.indexOf(p + QStringLiteral("name"));
        railWay = record.indexOf(p + QStringLiteral("rw_code"));
        // The text alias from kMeasureColumns is preferred, so the reliability reads as stored
        // text; without it the plain column is used.
        vervalue = record.indexOf(p + QStringLiteral("vervalue_text"));
        if (vervalue < 0)
            vervalue = record.indexOf(p + QStringLiteral("vervalue"));
        mileage = record.indexOf(p + QStringLiteral("millage"));
        speed = record.indexOf(p + QStringLiteral("speed"));
        for (int i = 0; i < kWearValueCount; ++i)
            values[i] = record.indexOf(p + QLatin1String(kWearJsonNames[i]));
        startCode = record.indexOf(p + QStringLiteral("start_code"));
        stopCode = record.indexOf(p + QStringLiteral("stop_code"));
        uncertain = record.indexOf(p + QStringLiteral("uncertain"));
        // last is stt_id or erm_is_restored, read by the matching readRow overload.
        last = record.indexOf(rejected ? QStringLiteral("erm_is_restored") : QStringLiteral("stt_id"));
    }

    int crgNum, time, name, railWay, vervalue, mileage, speed, values[kWearValueCount], startCode,
        stopCode, uncertain, last;
};

// A missing column reads as a null value.
QVariant column(const QSqlQuery &q, int index)
{
    // A null QVariant then reads as an empty string, 0, or an invalid time.
    return index < 0 ? QVariant() : q.value(index);
}

// Fills every field both record types share, leaving the last column to the readRow overloads.
template <typename Record>
void readCommonColumns(Record &r, const QSqlQuery &q, const RowColumns &c)
{
    r.setCrgNum(column(q, c.crgNum).toString());
    r.setTime(column(q, c.time).toDateTime());
    r.setName(column(q, c.name).toString());
    r.setRailWay(column(q, c.railWay).toString());
    r.setVervalue(column(q, c.vervalue).toString());
    r.setMileage(column(q, c.mileage).toInt());
    r.setSpeed(column(q, c.speed).toInt());
    for (int i = 0; i < kWearValueCount; ++i)
        r.setValue(i, column(q, c.values[i]).toDouble());
    r.setStartCode(column(q, c.startCode).toString());
    r.setStopCode(column(q, c.stopCode).toString());
    r.setUncertain(column(q, c.uncertain).toString());
}

void readRow(Measure &measure, const QSqlQuery &query, const RowColumns &columns)
{
    readCommonColumns(measure, query, columns);
    // A NULL state id reads as 0, the value lastColumnIsNull writes back as NULL.
    measure.setSttId(column(query, columns.last).toInt());
}

void readRow(ErrMeasure &measure, const QSqlQuery &query, const RowColumns &columns)
{
    readCommonColumns(measure, query, columns);
    // Any value of 1 or more counts as restored; NULL reads as 0, not restored.
    measure.setRestored(column(query, columns.last).toInt() >= 1);
}

// All columns; the reliability number as text, as it was uploaded.
const char kMeasureColumns[] = "*, msr_vervalue::text as msr_vervalue_text";
const char kErrMeasureColumns[] = "*, erm_vervalue::text as erm_vervalue_text";

} // namespace

// ---- conversions ----

double roundSignificant(double value, int digits)
{
    if (!std::isfinite(value) || value == 0.0)
        return value;
    // Rounds through 'g' text: 3.14159265 with 6 digits gives 3.14159; zero, infinities and NaN
    // come back unchanged.
    return QString::number(value, 'g', digits).toDouble();
}

QVariant sqlDateTime(const QDateTime &value)
{
    // An invalid time binds as a typed NULL.
    if (value.isNull() || !value.isValid())
        return QVariant(QVariant::DateTime);
    QDateTime seconds = value;
    // Milliseconds are dropped: 10:15:30.678 binds as 10:15:30.
    seconds.setTime(QTime(value.time().hour(), value.time().minute(), value.time().second()));
    return seconds;
}

QVariant sqlInt(int value)
{
    // INT_MAX marks a missing integer and binds as a typed NULL.
    if (value == std::numeric_limits<int>::max())
        return QVariant(QVariant::Int);
    return value;
}

QVariant sqlDouble(double value)
{
    if (std::isnan(value))
        return QVariant(QVariant::Double);
    // NaN binds as NULL; other values keep six significant digits, and infinities pass unchanged.
    return roundSignificant(value, 6);
}

QString sessionNotFoundText(qint64 id)
{
    return tr(kSessionNotFound).arg(id);
}

QString carriageNotFoundText(const QString &number)
{
    return tr(kCarriageNotFound).arg(number);
}

// ---- row readers ----

void readMeasureRow(Measure &measure, const DbQuery &query)
{
    // Column positions are looked up for this one row, where loadMeasureRecords looks them up once
    // per query.
    readRow(measure, query, RowColumns(query.record(), false));
}

void readErrMeasureRow(ErrMeasure &measure, const DbQuery &query)
{
    readRow(measure, query, RowColumns(query.record(), true));
}

// ---- reading ----

namespace {

LoadSession *readSessionRow(const DbQuery &query)
{
    // The caller owns the returned session.
    auto *session = new LoadSession;
    session->setId(query.value(QStringLiteral("lds_id")).toLongLong());
    session->setTime(query.value(QStringLiteral("lds_time")).toDateTime());
    session->setFilename(query.value(QStringLiteral("lds_filename")).toString());
    session->setNote(query.value(QStringLiteral("lds_note")).toString());
    return session;
}

void readCarriageRow(Carriage &carriage, const DbQuery &query)
{
    carriage.setNumber(query.value(QStringLiteral("crg_num")).toString());
    bool ok = false;
    const QVariant days = query.value(QStringLiteral("crg_days"));
    // A NULL or non-integer crg_days gives -1.
    const int value = days.isNull() ? -1 : days.toInt(&ok);
    carriage.setDays(ok ? value : -1);
    carriage.setState(stateFromCode(query.value(QStringLiteral("crg_state")).toInt()));
    // Any flag of 1 or more counts as published.
    carriage.setPublished(query.value(QStringLiteral("crg_is_pub")).toInt() >= 1);
}

// Generic reader for whole-row tables: it prepares sql, binds values in order, and builds one
// Record per row with the given reader.
template <typename Record>
bool loadRecords(const QString &sql, const QVariantList &values, QList<Record *> &records,
                 void (*readRow)(Record &, const DbQuery &), RequestContext &context)
{
    DbQuery query(context.database());
    if (!prepare(query, sql, context))
        return false;
    for (const QVariant &value : values)
        query.addBindValue(value);
    if (!exec(query, context))
        return false;
    // Rows are appended after what the list already holds, and the caller owns every new object.
    while (query.next()) {
        auto *record = new Record;
        readRow(*record, query);
        records.append(record);
    }
    return true;
}

// Like loadRecords for the measurement tables, but with one bound value and the column positions
// computed once.
template <typename Record>
bool loadMeasureRecords(const QString &sql, const QVariant &value, QList<Record *> &records,
                        RequestContext &context)
{
    DbQuery query(context.database());
    if (!prepare(query, sql, context))
        return false;
    query.addBindValue(value);
    if (!exec(query, context))
        return false;
    // The erm_ prefix is chosen by the record type at compile time.
    const RowColumns columns(query.record(), std::is_same<Record, ErrMeasure>::value);
    while (query.next()) {
        auto *record = new Record;
        readRow(*record, query, columns);
        records.append(record);
    }
    return true;
}

} // namespace

bool loadLoadSessions(QList<LoadSession *> &sessions, RequestContext &context)
{
    DbQuery query(context.database());
    query.setForwardOnly(true);
    // No order is requested, so sessions come in whatever order the database returns.
    if (!DbUtils::exec(QStringLiteral("select lds_id, lds_time, lds_filename, lds_note "
                                      "from axl.load_sessions"),
                       query, context.errorText()))
        return false;
    while (query.next())
        sessions.append(readSessionRow(query));
    return true;
}

bool loadLoadSession(qint64 id, LoadSession &session, QList<Measure *> &measures,
                     RequestContext &context)
{
    DbQuery query(context.database());
    if (!prepare(query, QStringLiteral("select lds_id, lds_time, lds_filename, lds_note "
                                       "from axl.load_sessions where lds_id = ?"),
                 context))
        return false;
    query.addBindValue(id);
    if (!exec(query, context))
        return false;
    // An id with no session row is an error; a session with no measurements succeeds with an empty
    // list.
    if (!query.next()) {
        context.setError(sessionNotFoundText(id));
        return false;
    }
    // The id is set from the argument, which the row just matched.
    session.setId(id);
    session.setTime(query.value(QStringLiteral("lds_time")).toDateTime());
    session.setFilename(query.value(QStringLiteral("lds_filename")).toString());
    session.setNote(query.value(QStringLiteral("lds_note")).toString());
    return loadMeasureRecords<Measure>(QStringLiteral("select %1 from axl.measures where lds_id = ?")
                                           .arg(QLatin1String(kMeasureColumns)),
                                       id, measures, context);
}

bool loadCarriages(QList<Carriage *> &carriages, RequestContext &context)
{
    // Ordered by carriage number, so a prognosis run visits carriages in that order.
    return loadRecords<Carriage>(QStringLiteral("select * from axl.carriages order by crg_num"),
                                 {}, carriages, readCarriageRow, context);
}

bool loadCarriage(const QString &number, Carriage &carriage, RequestContext &context)
{
    DbQuery query(context.database());
    if (!prepare(query, QStringLiteral("select * from axl.carriages where crg_num = ?"), context))
        return false;
    query.addBindValue(number);
    if (!exec(query, context))
        return false;
    if (!query.next()) {
        context.setError(carriageNotFoundText(number));
        return false;
    }
    readCarriageRow(carriage, query);
    return true;
}

bool loadCarriageNumbers(QSet<QString> &numbers, RequestContext &context)
{
    DbQuery query(context.database());
    query.setForwardOnly(true);
    if (!DbUtils::exec(QStringLiteral("select crg_num from axl.carriages"), query,
                       context.errorText()))
        return false;
    while (query.next())
        numbers.insert(query.value(0).toString());
    return true;
}

bool loadCarriageNumbers(const QSet<QString> &candidates, QSet<QString> &numbers,
                         RequestContext &context)
{
    // No candidates means no query and no change to numbers.
    if (candidates.isEmpty())
        return true;
    DbQuery query(context.database());
    if (!prepare(query,
                 QStringLiteral("select crg_num from axl.carriages where crg_num = any(?::text[])"),
                 context))
        return false;
    query.addBindValue(textArray(candidates));
    if (!exec(query, context))
        return false;
    // Only candidates that exist as carriages are added.
    while (query.next())
        numbers.insert(query.value(0).toString());
    return true;
}

bool loadMeasures(const QString &number, QList<Measure *> &measures, RequestContext &context)
{
    return loadMeasureRecords<Measure>(QStringLiteral("select %1 from axl.measures where crg_num = ?")
                                           .arg(QLatin1String(kMeasureColumns)),
                                       number, measures, context);
}

bool loadErrMeasures(const QString &number, QList<ErrMeasure *> &measures,
                     RequestContext &context)
{
    return loadMeasureRecords<ErrMeasure>(
        QStringLiteral("select %1 from axl.err_measures where crg_num = ?")
            .arg(QLatin1String(kErrMeasureColumns)),
        number, measures, context);
}

bool loadMeasure(const QString &number, const QDateTime &time, Measure &measure,
                 RequestContext &context)
{
    DbQuery query(context.database());
    if (!prepare(query,
                 QStringLiteral("select %1 from axl.measures where crg_num = ? and msr_time = ?")
                     .arg(QLatin1String(kMeasureColumns)),
                 context))
        return false;
    query.addBindValue(number);
    // The time binds through sqlDateTime, so any milliseconds are dropped before matching
    // msr_time.
    query.addBindValue(sqlDateTime(time));
    if (!exec(query, context))
        return false;
    if (!query.next()) {
        context.setError(tr(kMeasureNotFound)
                             .arg(number, DbUtils::toString(time, QStringLiteral("dd.MM.yyyy hh:mm:ss"))));
        return false;
    }
    readMeasureRow(measure, query);
    return true;
}

bool loadCrgParameters(Carriage &carriage, QList<CrgParameter *> &parameters,
                       RequestContext &context)
{
    const QString number = carriage.number();
    // One statement, so one snapshot: a prognosis committing this carriage
    // meanwhile is seen whole or not at all. A parameter without days comes
    // once, with a NULL day.
    DbQuery query(context.database());
    if (!prepare(query,
                 QStringLiteral("select p.cgp_id, p.cgp_num, p.cgp_parm_type, p.cgp_side, p.cgp_days, "
                                "p.cgp_state, v.pzv_day_num, v.msr_time, v.pzv_value, v.pzv_smooth_value "
                                "from axl.crg_parameters p left join axl.prognoz_values v "
                                "on v.cgp_id = p.cgp_id where p.crg_num = ? "
                                "order by p.cgp_num, p.cgp_side, p.cgp_parm_type, v.pzv_day_num, p.cgp_id"),
                 context))
        return false;
    query.addBindValue(number);
    if (!exec(query, context))
        return false;
    // byId finds the parameter object for later rows of the same cgp_id; startDates holds each
    // key's day 0 date.
    QHash<int, CrgParameter *> byId;
    QHash<QString, QDate> startDates;
    // The left join gives one row per parameter and day; a parameter is made at its first row and
    // found by id afterwards.
    while (query.next()) {
        const int id = query.value(QStringLiteral("cgp_id")).toInt();
        const int axle = query.value(QStringLiteral("cgp_num")).toInt();
        const int side = query.value(QStringLiteral("cgp_side")).toInt();
        const int parmType = query.value(QStringLiteral("cgp_parm_type")).toInt();
        CrgParameter *parameter = byId.value(id);
        if (!parameter) {
            // State, type and side codes are mapped through the code converters, and a NULL
            // cgp_days becomes -1.
            parameter = new CrgParameter(&carriage, axle, parmTypeFromCode(parmType), sideFromCode(side),
                                         stateFromCode(query.value(QStringLiteral("cgp_state")).toInt()));
            parameter->setId(id);
            const QVariant days = query.value(QStringLiteral("cgp_days"));
            parameter->setDayCount(days.isNull() ? -1 : days.toInt());
            parameters.append(parameter);
            byId.insert(id, parameter);
        }
        // A parameter with no prognosis values comes once with a NULL day and keeps an empty day
        // list.
        const QVariant day = query.value(QStringLiteral("pzv_day_num"));
        if (day.isNull())
            continue;
        // Start dates are kept per axle, side and type, as in the key 2-1-3.
        const QString key = QStringLiteral("%1-%2-%3").arg(axle).arg(side).arg(parmType);
        const int dayNum = day.toInt();
        QDate date;
        // Day 0 sorts first within a parameter and fixes the start date from its measurement time;
        // day 30 then falls 30 days after it.
        if (dayNum == 0) {
            date = query.value(QStringLiteral("msr_time")).toDateTime().date();
            startDates.insert(key, date);
        } else {
            const QDate start = startDates.value(key);
            // A non-zero day whose start series was never read fails the whole load; parameters
            // already made stay in the caller's list.
            if (!start.isValid()) {
                context.setError(tr(kNoStartSeries).arg(key, number));
                return false;
            }
            date = start.addDays(dayNum);
        }
        // The day point records the day number, smoothed value, raw value and date, in the order
        // DayPoint takes them.
        parameter->days().append(new DayPoint(parameter, dayNum,
                                              query.value(QStringLiteral("pzv_smooth_value")).toDouble(),
                                              query.value(QStringLiteral("pzv_value")).toDouble(), date));
    }
    return true;
}

// ---- writing ----

bool checkUploadValues(const QList<Measure *> &measures, const QList<ErrMeasure *> &errMeasures,
                       RequestContext &context)
{
    // The first failing check sets the error: carriage numbers of both lists first, then the
    // reliability texts.
    return checkCarriageNumbers(measures, context) && checkCarriageNumbers(errMeasures, context)
        && checkVervalues(measures, context) && checkVervalues(errMeasures, context);
}

bool saveLoadSession(LoadSession &session, const QList<Measure *> &measures,
                     const QList<ErrMeasure *> &errMeasures, QJsonObject &result,
                     RequestContext &context)
{
    qint64 id = -1;
    // The id is drawn first so the session row and every measurement carry it.
    if (!DbUtils::nextSequenceValue(context.database(), QStringLiteral("axl.load_sessions"),
                                    QStringLiteral("lds_id"), id, context.errorText())) {
        context.prependError(tr(kSequenceFailed));
        return false;
    }
    session.setId(id);

    DbQuery query(context.database());
    if (!prepare(query, QStringLiteral("insert into axl.load_sessions (lds_id, lds_time, "
                                       "lds_filename, lds_note) values (?, ?, ?, ?)"),
                 context))
        return false;
    query.addBindValue(id);
    query.addBindValue(sqlDateTime(session.time()));
    query.addBindValue(session.filename());
    query.addBindValue(session.note());
    if (!exec(query, context))
        return false;

    // Only the carriages of this upload are looked up.
    QSet<QString> uploaded;
    // Carriage numbers of both lists are gathered into one set, so each is looked up once.
    for (const Measure *m : measures)
        uploaded.insert(m->crgNum());
    for (const ErrMeasure *m : errMeasures)
        uploaded.insert(m->crgNum());
    QSet<QString> known;
    if (!loadCarriageNumbers(uploaded, known, context))
        return false;
    // Only numbers not yet stored remain to insert.
    uploaded.subtract(known);
    // Carriages are added before the measurement rows that name them.
    if (!insertCarriages(uploaded, context))
        return false;

    // Rejected measurements go in only after all measurements succeeded.
    if (!insertMeasures(id, measures, context) || !insertErrMeasures(id, errMeasures, context))
        return false;

    // The answer is built from the session as passed, with its new id.
    result.insert(QStringLiteral("data"), loadSessionToJson(session));
    result.insert(QStringLiteral("total_rows"), 1);
    return true;
}

bool insertCarriages(const QSet<QString> &numbers, RequestContext &context)
{
    if (numbers.isEmpty())
        return true;
    // A carriage that a concurrent upload stored meanwhile is no failure.
    DbQuery query(context.database());
    // The number set is bound as one text array and unnested into rows.
    if (!prepare(query, QStringLiteral("insert into axl.carriages (crg_num) "
                                       "select unnest(?::text[]) on conflict (crg_num) do nothing"),
                 context))
        return false;
    query.addBindValue(textArray(numbers));
    return exec(query, context);
}

bool insertMeasures(qint64 sessionId, const QList<Measure *> &measures, RequestContext &context)
{
    return insertRows(false, sessionId, measures, context);
}

bool insertErrMeasures(qint64 sessionId, const QList<ErrMeasure *> &measures,
                       RequestContext &context)
{
    return insertRows(true, sessionId, measures, context);
}

bool updateLoadSession(qint64 id, const QString &filename, const QDateTime &time,
                       const QString &note, QJsonObject &result, RequestContext &context)
{
    DbQuery query(context.database());
    if (!prepare(query, QStringLiteral("update axl.load_sessions set lds_time = ?, "
                                       "lds_filename = ?, lds_note = ? where lds_id = ?"),
                 context))
        return false;
    query.addBindValue(sqlDateTime(time));
    query.addBindValue(filename);
    query.addBindValue(note);
    query.addBindValue(id);
    if (!exec(query, context))
        return false;
    // No row updated means no session with that id.
    if (query.numRowsAffected() < 1) {
        context.setError(sessionNotFoundText(id));
        return false;
    }
    // The answer echoes the arguments rather than rereading the row.
    result.insert(QStringLiteral("data"), loadSessionToJson(LoadSession(id, time, filename, note)));
    result.insert(QStringLiteral("total_rows"), 1);
    return true;
}

bool deleteLoadSession(qint64 id, RequestContext &context)
{
    DbQuery query(context.database());
    // for update locks the session row, so a concurrent change or delete of it waits until this
    // transaction ends.
    if (!prepare(query,
                 QStringLiteral("select lds_id from axl.load_sessions where lds_id = ? for update"),
                 context))
        return false;
    query.addBindValue(id);
    if (!exec(query, context))
        return false;
    if (!query.next()) {
        context.setError(sessionNotFoundText(id));
        return false;
    }
    // Order matters: the correlation records are found by joining this session's measurements, so
    // they go before the measurements, and the session row goes last.
    static const char *const kStatements[] = {
        // The correlation records of the measurements that go.
        "delete from axl.correlation_coefficients c using axl.measures m "
        "where m.lds_id = ? and c.crg_num = m.crg_num "
        "and (c.msr_time_curr = m.msr_time or c.msr_time_prev = m.msr_time)",
        "delete from axl.measures where lds_id = ?",
        "delete from axl.err_measures where lds_id = ?",
        "delete from axl.load_sessions where lds_id = ?"};
    // Each statement binds the same session id.
    for (const char *sql : kStatements) {
        DbQuery statement(context.database());
        if (!prepare(statement, QString::fromLatin1(sql), context))
            return false;
        statement.addBindValue(id);
        if (!exec(statement, context))
            return false;
    }
    return true;
}

namespace {

bool setPublishedFlag(const QString &number, int flag, RequestContext &context)
{
    DbQuery query(context.database());
    if (!prepare(query, QStringLiteral("update axl.carriages set crg_is_pub = ? where crg_num = ?"),
                 context))
        return false;
    query.addBindValue(flag);
    query.addBindValue(number);
    if (!exec(query, context))
        return false;
    // A number that matches no carriage is reported as not found.
    if (query.numRowsAffected() < 1) {
        context.setError(carriageNotFoundText(number));
        return false;
    }
    return true;
}

} // namespace

bool setCarriagePublished(const QString &number, RequestContext &context)
{
    // Published is stored as 1, unpublished as 0.
    return setPublishedFlag(number, 1, context);
}

bool setCarriageUnpublished(const QString &number, RequestContext &context)
{
    return setPublishedFlag(number, 0, context);
}

bool updateCarriageState(const Carriage &carriage, RequestContext &context)
{
    DbQuery query(context.database());
    if (!prepare(query, QStringLiteral("update axl.carriages set crg_days = ?, crg_state = ? "
                                       "where crg_num = ?"),
                 context))
        return false;
    // A days value of INT_MAX is stored as NULL.
    query.addBindValue(sqlInt(carriage.days()));
    query.addBindValue(carriage.state());
    query.addBindValue(carriage.number());
    // A number with no carriage row updates nothing and still succeeds.
    return exec(query, context);
}

} // namespace Axl::Wear
