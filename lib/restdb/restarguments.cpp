/*
 * Turns a REST request's path and parameters into route segments, paging, order items and filters,
 * and turns those into SQL where, order and limit clauses with bind values, checked against a
 * route's data description. Either parse overload sets the method and the path segments (through
 * segmentsOf), then hands the parameters to parseParameters, which resets and refills every
 * parameter-derived member. The clause builders and checkPaging only read that state, so they
 * reflect the last parse. FilterField turns one filter's text value either into an SQL condition
 * with bind values (toSql) or into typed values for in-memory use (parseValue, parseValueList).
 * The lookup tables are function-local statics, built on first use.
 */
#include "lib/restdb/restarguments.h"

#include "lib/http/httprequest.h"
#include "lib/http/logmessage.h"
#include "lib/restdb/restdatastruct.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <QTime>
#include <QUuid>
#include <QVector>

#include <limits>

namespace Axl::RestDb {

namespace {

// Texts the client sees; all through the translation function.
const char *const kBadFilterField = QT_TRANSLATE_NOOP(
    "RestArguments", "Недопустимое поле для фильтрации filterfield=%1. Допустимые поля: %2");
const char *const kFilterFieldUnavailable = QT_TRANSLATE_NOOP(
    "RestArguments", "Поле filterfield=%1 не доступно для фильтрации");
const char *const kFilterFieldForbidden = QT_TRANSLATE_NOOP(
    "RestArguments", "Поле filterfield=%1 запрещено для фильтрации");
const char *const kBadOrderField = QT_TRANSLATE_NOOP(
    "RestArguments", "Недопустимое поле для сортировки order[%1]. Допустимые поля: %2");
const char *const kOrderFieldUnavailable = QT_TRANSLATE_NOOP(
    "RestArguments", "Поле order[%1] не доступно для сортировки");
// Used by both field checks when the description returns a field whose kind is neither Item nor
// Array.
const char *const kNotAnItem = QT_TRANSLATE_NOOP(
    "RestArguments", "Невозможно привести объект RestDataBase* к RestDataItem *!");
// The %1 receives the raw text of the refused page parameter, as kept by parseParameters.
const char *const kBadPage = QT_TRANSLATE_NOOP(
    "RestArguments",
    "Задано некорректное значение параметра page=%1: номер страницы должен быть целым числом от 1");

// One message per data-type group; allowedTypesOf pairs each with its mask, and toSql fills %1
// with the filter's SQL operator.
const char *const kTypeBoolean = QT_TRANSLATE_NOOP(
    "FilterField", "Недопустимый тип фильтра [%1] для типа данных boolean.");
const char *const kTypeInteger = QT_TRANSLATE_NOOP(
    "FilterField", "Недопустимый тип фильтра [%1] для целого типа данных.");
const char *const kTypeDateTime = QT_TRANSLATE_NOOP(
    "FilterField", "Недопустимый тип фильтра [%1] для типа данных дата, время.");
const char *const kTypeString = QT_TRANSLATE_NOOP(
    "FilterField", "Недопустимый тип фильтра [%1] для строкового типа данных.");
const char *const kTypeUuid = QT_TRANSLATE_NOOP(
    "FilterField", "Недопустимый тип фильтра [%1] для типа данных UIID.");
const char *const kTypeOther = QT_TRANSLATE_NOOP(
    "FilterField", "Недопустимый тип фильтра [%1] для типа данных.");
const char *const kNoValue = QT_TRANSLATE_NOOP(
    "FilterField", "Не задано значение для поля filterfield=%1");
const char *const kBetweenValue = QT_TRANSLATE_NOOP(
    "FilterField",
    "Задано некорректное значение для поля filterfield=%1 и типа фильтра between, ожидалось: "
    "<значение>,<значение>");

// The context passed here must equal the one given to QT_TRANSLATE_NOOP for the same texts, or the
// translation lookup finds no entry.
QString trRest(const char *text)
{
    return QCoreApplication::translate("RestArguments", text);
}

QString trFilter(const char *text)
{
    return QCoreApplication::translate("FilterField", text);
}

// Process-wide tables, built once on first use and only read afterwards.

const QStringList &operationWords()
{
    // A word's position in this list is its operation code; position 0 is empty, so code 0 stands
    // for "no operation".
    static const QStringList words = {
        QString(),                 QStringLiteral("struct"),   QStringLiteral("edit"),
        QStringLiteral("delete"),  QStringLiteral("add"),      QStringLiteral("action"),
        QStringLiteral("tree"),    QStringLiteral("list"),     QStringLiteral("lock"),
        QStringLiteral("unlock"),  QStringLiteral("check"),    QStringLiteral("decode"),
        QStringLiteral("find"),    QStringLiteral("import"),   QStringLiteral("export"),
        QStringLiteral("select"),  QStringLiteral("download"), QStringLiteral("upload"),
        QStringLiteral("copy")};
    return words;
}

const QHash<QString, int> &operationCodes()
{
    static const QHash<QString, int> codes = [] {
        QHash<QString, int> table;
        const QStringList &words = operationWords();
        // Starting at 1 keeps the empty word out of the table, so codeOf gives 0 for it as for any
        // unknown word.
        for (int code = 1; code < words.size(); ++code)
            table.insert(words.at(code), code);
        return table;
    }();
    return codes;
}

const QHash<QString, int> &filterTypeCodes()
{
    // Keys match in exact letter case only; "like" and "ilike" share one code, and typeOf turns
    // any unknown word into Eq.
    static const QHash<QString, int> codes = {
        {QStringLiteral("eq"), FilterField::Eq},         {QStringLiteral("ne"), FilterField::Ne},
        {QStringLiteral("lt"), FilterField::Lt},         {QStringLiteral("le"), FilterField::Le},
        {QStringLiteral("gt"), FilterField::Gt},         {QStringLiteral("ge"), FilterField::Ge},
        {QStringLiteral("null"), FilterField::IsNull},   {QStringLiteral("notnull"), FilterField::NotNull},
        {QStringLiteral("like"), FilterField::Like},     {QStringLiteral("ilike"), FilterField::Like},
        {QStringLiteral("in"), FilterField::In},         {QStringLiteral("notin"), FilterField::NotIn},
        {QStringLiteral("btw"), FilterField::Between},   {QStringLiteral("inlike"), FilterField::InLike}};
    return codes;
}

const QStringList &filterOperators()
{
    // sqlOperator indexes this list by filter type code, so its order must follow the codes
    // exactly.
    static const QStringList operators = {
        QStringLiteral("="),       QStringLiteral("<>"),          QStringLiteral("<"),
        QStringLiteral("<="),      QStringLiteral(">"),           QStringLiteral(">="),
        QStringLiteral("is null"), QStringLiteral("is not null"), QStringLiteral("ilike"),
        QStringLiteral("in"),      QStringLiteral("not in"),      QStringLiteral("between"),
        QStringLiteral("&&")};
    return operators;
}

// Allowed filter types per data type, as a bit set over the type codes.
struct AllowedTypes
{
    unsigned mask;
    const char *message;
};

// Each listed filter type code sets the bit at that position; for example bits({0, 1, 6}) gives 1
// + 2 + 64 = 67.
constexpr unsigned bits(std::initializer_list<int> types)
{
    unsigned mask = 0;
    for (int type : types)
        mask |= 1u << type;
    return mask;
}

AllowedTypes allowedTypesOf(int dataType)
{
    // The listed numbers are filter type codes, the same bit positions isTypeAllowed tests with 1u
    // << type.
    static const unsigned boolMask = bits({0, 1, 6, 7});
    static const unsigned intMask = bits({0, 1, 2, 3, 4, 5, 6, 7, 9, 10});
    static const unsigned timeMask = bits({0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11});
    static const unsigned stringMask = bits({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12});
    static const unsigned uuidMask = bits({0, 1, 6, 7, 9, 10});
    switch (dataType) {
    case QVariant::Bool:
        return {boolMask, kTypeBoolean};
    case QVariant::Int:
    case QVariant::LongLong:
        return {intMask, kTypeInteger};
    case QVariant::Double:
    case QVariant::Date:
    case QVariant::Time:
    case QVariant::DateTime:
        return {timeMask, kTypeDateTime};
    case QVariant::String:
        return {stringMask, kTypeString};
    case QVariant::Uuid:
        return {uuidMask, kTypeUuid};
    default:
        // A mask of 0 makes isTypeAllowed refuse every filter type for an unlisted data type.
        return {0u, kTypeOther};
    }
}

// Texts that are never used as a filter value (matched in any letter case).
const QStringList &guardWords()
{
    // toSql searches for these as substrings of the lower-cased value; the words carry a space on
    // each side, so "a select b" matches while "selection" does not.
    static const QStringList words = {QStringLiteral("%"),        QStringLiteral(" select "),
                                      QStringLiteral(" insert "), QStringLiteral(" delete "),
                                      QStringLiteral(" update "), QStringLiteral(" union ")};
    return words;
}

QString valueText(const QVariant &value)
{
    // Parsed parameter values are stored as byte arrays (see parseParameters), so they are decoded
    // as UTF-8 rather than through toString.
    if (value.type() == QVariant::ByteArray)
        return QString::fromUtf8(value.toByteArray());
    return value.toString();
}

QString placeholders(int count)
{
    QStringList marks;
    // placeholders(3) gives "?,?,?"; a count of 0 gives an empty text.
    marks.reserve(count);
    for (int i = 0; i < count; ++i)
        marks.append(QStringLiteral("?"));
    return marks.join(QLatin1Char(','));
}

bool isNullUuidText(const QString &text)
{
    // Braces and dashes are removed so both "{...}" and bare forms count; only exactly 32 zero
    // digits make the text the all-zero uuid.
    QString digits = text.trimmed();
    digits.remove(QLatin1Char('{')).remove(QLatin1Char('}')).remove(QLatin1Char('-'));
    return digits.size() == 32 && digits.count(QLatin1Char('0')) == 32;
}

QUuid uuidOf(const QString &text, bool *ok)
{
    // QUuid yields a null uuid both for unreadable text and for the all-zero uuid; isNullUuidText
    // tells those two apart, so only the former sets ok to false.
    const QUuid uuid(text.trimmed());
    *ok = !uuid.isNull() || isNullUuidText(text);
    return uuid;
}

QTime timeOf(const QString &text)
{
    // Formats are tried from the longest; "12:30" fails the first two and matches "hh:mm", while
    // text matching none gives an invalid time.
    for (const char *format : {"hh:mm:ss.zzz", "hh:mm:ss", "hh:mm"}) {
        const QTime time = QTime::fromString(text, QLatin1String(format));
        if (time.isValid())
            return time;
    }
    return QTime();
}

QDateTime dateTimeOf(const QString &text)
{
    // Tried the same way as timeOf; "2024-01-05T08:15" only matches the last format, and anything
    // else gives an invalid date time.
    for (const char *format : {"yyyy-MM-dd'T'hh:mm:ss.zzz", "yyyy-MM-dd'T'hh:mm:ss", "yyyy-MM-dd'T'hh:mm"}) {
        const QDateTime dateTime = QDateTime::fromString(text, QLatin1String(format));
        if (dateTime.isValid())
            return dateTime;
    }
    return QDateTime();
}

// Converts one text to a number type; `ok` false (and the value 0) when the
// text is not a number.
QVariant numberOf(const QString &text, int dataType, bool *ok)
{
    // The QString conversions set ok to false for a non-number or a value out of the type's range,
    // so "3000000000" fails as Int but passes as LongLong; any other type is read as a double.
    switch (dataType) {
    case QVariant::Int:
        return text.toInt(ok);
    case QVariant::LongLong:
        return text.toLongLong(ok);
    default:
        return text.toDouble(ok);
    }
}

QString bracketField(const QByteArray &name, const QByteArray &prefix)
{
    // Every occurrence of the prefix and of "]" is removed, so "order[name]" gives "name".
    QByteArray field = name;
    field.replace(prefix, QByteArray());
    field.replace("]", QByteArray());
    return QString::fromUtf8(field);
}

} // namespace

// ---------------------------------------------------------------------------
// RestOperation

int RestOperation::codeOf(const QString &word)
{
    // Unknown words give 0, which segmentsOf reads as "this piece is a value, not an operation".
    return operationCodes().value(word, 0);
}

QString RestOperation::wordOf(int code)
{
    const QStringList &words = operationWords();
    // Code 0 and codes outside the list give an empty text.
    return code > 0 && code < words.size() ? words.at(code) : QString();
}

// ---------------------------------------------------------------------------
// FilterField

int FilterField::typeOf(const QString &word)
{
    // Lookup is case-sensitive, so "EQ" or any unknown word falls back to Eq.
    return filterTypeCodes().value(word, Eq);
}

bool FilterField::isListType(int type)
{
    // The list types are recognised by their codes lying in one range from In to InLike.
    return type >= In && type <= InLike;
}

QString FilterField::sqlOperator(int type)
{
    const QStringList &operators = filterOperators();
    // Codes outside the operator list give an empty operator.
    return type >= 0 && type < operators.size() ? operators.at(type) : QString();
}

bool FilterField::isTypeAllowed(int type, int dataType)
{
    // The range check comes first so the shift below never gets a negative or oversized code.
    if (type < Eq || type > InLike)
        return false;
    return (allowedTypesOf(dataType).mask & (1u << type)) != 0;
}

QString FilterField::toSql(int dataType, QVariantList &bindValues, QString &error) const
{
    const QString op = sqlOperator(m_type);
    // For an out-of-range type the operator is empty, so the message shows an empty %1.
    if (!isTypeAllowed(m_type, dataType)) {
        error = trFilter(allowedTypesOf(dataType).message).arg(op);
        return QString();
    }
    const bool needsValue = m_type != IsNull && m_type != NotNull;
    // Only null and notnull work without a value; any other type fails when no filtervalue
    // parameter was set.
    if (needsValue && !m_value.isValid()) {
        error = trFilter(kNoValue).arg(m_field);
        return QString();
    }

    const QString text = valueText(m_value);
    const QString folded = text.toLower();
    // On a match the value is logged with control characters escaped, and a condition comparing
    // the field to itself with "<>" is returned, leaving error and bindValues untouched.
    for (const QString &word : guardWords()) {
        if (folded.contains(word)) {
            qWarning("FilterField: Invalid filter field '%s' value '%s'", Http::LogMessage::escapeControl(m_field).toUtf8().constData(),
                     Http::LogMessage::escapeControl(text).toUtf8().constData());
            return QStringLiteral("%1 <> %1").arg(m_field);
        }
    }

    const QString head = m_field + QLatin1Char(' ') + op;
    switch (m_type) {
    case IsNull:
    case NotNull:
        return head;
    case In:
    case NotIn: {
        // Items are bound as plain text without type conversion: "1,2,3" gives "field in (?,?,?)"
        // with three bind values.
        const QStringList items = text.split(QLatin1Char(','));
        for (const QString &item : items)
            bindValues.append(item);
        return head + QStringLiteral(" (") + placeholders(items.size()) + QLatin1Char(')');
    }
    case Between: {
        const QStringList items = text.split(QLatin1Char(','));
        // "1,5" gives "field between ? and ?"; "1" or "1,2,3" fail with the between message.
        if (items.size() != 2) {
            error = trFilter(kBetweenValue).arg(m_field);
            return QString();
        }
        bindValues.append(items.at(0));
        bindValues.append(items.at(1));
        return head + QStringLiteral(" ? and ?");
    }
    case Like: {
        // The value is taken literally apart from "*": the pattern
        // characters of the database are escaped first.
        QString pattern = text;
        // Backslashes are doubled before underscores are escaped, so the backslashes added for "_"
        // are not doubled again; "a_b" becomes "%a\_b%", and "ab*" becomes "ab%". A literal "%"
        // never gets here, as the guard words stop it.
        pattern.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
        pattern.replace(QLatin1Char('_'), QStringLiteral("\\_"));
        if (pattern.contains(QLatin1Char('*')))
            pattern.replace(QLatin1Char('*'), QLatin1Char('%'));
        else
            pattern = QLatin1Char('%') + pattern + QLatin1Char('%');
        bindValues.append(pattern);
        return head + QStringLiteral(" ?");
    }
    case InLike: {
        const QStringList items = text.split(QLatin1Char(','));
        for (const QString &item : items)
            bindValues.append(item);
        // The items are bound one each and combined with the "&&" operator against an array
        // constructor, e.g. "tags && array[?,?]".
        return head + QStringLiteral(" array[") + placeholders(items.size()) + QLatin1Char(']');
    }
    default:
        // Single comparisons (eq, ne, lt, le, gt, ge) bind the raw value text.
        bindValues.append(text);
        return head + QStringLiteral(" ?");
    }
}

QVariant FilterField::parseValue(int dataType, bool *ok) const
{
    bool converted = true;
    QVariant result;
    const QString text = valueText(m_value);
    switch (dataType) {
    case QVariant::Bool:
        // The QVariant text conversion yields false for an empty text, "0" or "false" and true
        // otherwise, so a boolean value never fails.
        result = QVariant(text).toBool();
        break;
    case QVariant::Int:
    case QVariant::LongLong:
    case QVariant::Double:
        result = numberOf(text, dataType, &converted);
        break;
    case QVariant::String:
        result = text;
        break;
    case QVariant::Date: {
        // Single dates accept only yyyy-MM-dd, and times and date times go through timeOf and
        // dateTimeOf, whereas parseValueList reads each item with Qt::ISODate.
        const QDate date = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
        converted = date.isValid();
        result = date;
        break;
    }
    case QVariant::Time: {
        const QTime time = timeOf(text);
        converted = time.isValid();
        result = time;
        break;
    }
    case QVariant::DateTime: {
        const QDateTime dateTime = dateTimeOf(text);
        converted = dateTime.isValid();
        result = dateTime;
        break;
    }
    case QVariant::Uuid:
        result = uuidOf(text, &converted);
        break;
    default:
        // Strings and any other data type keep the decoded text unchanged.
        result = text;
        break;
    }
    if (ok)
        *ok = converted;
    return result;
}

QVariantList FilterField::parseValueList(int dataType, bool *ok) const
{
    bool allConverted = true;
    QVariantList result;
    // split keeps empty parts, so "1,,2" gives three items, and an empty value gives one empty
    // item; with a number type those empty items fail conversion.
    const QStringList items = valueText(m_value).split(QLatin1Char(','));
    for (const QString &item : items) {
        bool converted = true;
        switch (dataType) {
        case QVariant::Bool:
            // Only "true" in any letter case gives true; every other item gives false and never
            // counts as a failure.
            result.append(item.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0);
            break;
        case QVariant::Int:
        case QVariant::LongLong:
        case QVariant::Double:
            result.append(numberOf(item, dataType, &converted));
            break;
        case QVariant::Date: {
            const QDate date = QDate::fromString(item, Qt::ISODate);
            converted = date.isValid();
            result.append(date);
            break;
        }
        case QVariant::Time: {
            const QTime time = QTime::fromString(item, Qt::ISODate);
            converted = time.isValid();
            result.append(time);
            break;
        }
        case QVariant::DateTime: {
            const QDateTime dateTime = QDateTime::fromString(item, Qt::ISODate);
            converted = dateTime.isValid();
            result.append(dateTime);
            break;
        }
        case QVariant::Uuid:
            result.append(uuidOf(item, &converted));
            break;
        default:
            result.append(item);
            break;
        }
        // One failing item makes the whole list fail, but every item is still converted and
        // appended, so the result always has as many entries as items.
        allConverted = allConverted && converted;
    }
    if (ok)
        *ok = allConverted;
    return result;
}

// ---------------------------------------------------------------------------
// RestArguments

RestArguments::RestArguments(const QString &prefix, const QString &host)
    : m_prefix(prefix), m_host(host)
{
}

void RestArguments::parse(const Http::HttpRequest &request)
{
    // Keys and values are raw bytes, decoded later only where text is needed.
    const QMultiMap<QByteArray, QByteArray> map = request.getParameterMap();

    // The request's parameter list gives the query and form parameters in
    // arrival order; multipart form fields, which it lacks, follow in the
    // map's order. Counting the listed pairs keeps this one pass.
    ParameterList ordered = request.getParameterList();
    // Only when the map holds more pairs than the list (multipart form fields) is the list
    // extended; otherwise it is used as it is.
    if (map.size() > ordered.size()) {
        QHash<QPair<QByteArray, QByteArray>, int> listed;
        listed.reserve(ordered.size());
        // Counting each pair lets a pair listed n times be skipped exactly n times in the map walk
        // below.
        for (const auto &pair : qAsConst(ordered))
            ++listed[pair];
        QByteArray name;
        QList<QByteArray> values;
        // The map groups equal keys together, so values of one name are gathered and appended in
        // reverse once the key changes.
        const auto flush = [&] {
            for (auto it = values.crbegin(); it != values.crend(); ++it)  // latest first in the map
                ordered.append({name, *it});
            values.clear();
        };
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (it.key() != name) {
                flush();
                name = it.key();
            }
            auto found = listed.find(qMakePair(it.key(), it.value()));
            // A pair already present in the list is skipped, using up one of its counts.
            if (found != listed.end() && found.value() > 0) {
                --found.value();
                continue;
            }
            values.append(it.value());
        }
        // The last key's gathered values are not yet appended when the loop ends.
        flush();
    }

    m_method = request.getMethod();
    const QString path = QString::fromUtf8(request.getPath());
    QString rest = path;
    // The prefix is stripped only when the path starts with it; otherwise the whole path is split.
    if (rest.startsWith(m_prefix))
        rest = rest.mid(m_prefix.size());
    // Empty pieces from a leading, trailing or doubled slash are dropped before the pieces are
    // paired.
    m_segments = segmentsOf(rest.split(QLatin1Char('/'), Qt::SkipEmptyParts));
    parseParameters(map, ordered);
}

void RestArguments::parse(const QByteArray &method, const QString &path, const ParameterList &parameters)
{
    QMultiMap<QByteArray, QByteArray> map;
    // The map serves lookups by name, while the list passed on keeps the given order for order
    // items and filters.
    for (const auto &pair : parameters)
        map.insert(pair.first, pair.second);

    m_method = method;
    QString rest = path;
    if (rest.startsWith(m_prefix))
        rest = rest.mid(m_prefix.size());
    m_segments = segmentsOf(rest.split(QLatin1Char('/'), Qt::SkipEmptyParts));
    parseParameters(map, parameters);
}

QList<RestUrlSegment> RestArguments::segmentsOf(const QStringList &parts)
{
    QList<RestUrlSegment> segments;
    // Pieces are read in pairs: "users/42/orders/list" gives (users, 42) and (orders, no value,
    // the list operation), since "list" is an operation word.
    for (int i = 0; i < parts.size(); i += 2) {
        // A trailing odd piece becomes a segment with no value; "users/42/orders" ends with
        // (orders, no value).
        if (i + 1 >= parts.size()) {
            segments.append(RestUrlSegment(parts.at(i), QString()));
            break;
        }
        const int operation = RestOperation::codeOf(parts.at(i + 1));
        if (operation != 0)
            segments.append(RestUrlSegment(parts.at(i), QString(), operation));
        else
            segments.append(RestUrlSegment(parts.at(i), parts.at(i + 1)));
    }
    return segments;
}

void RestArguments::parseParameters(const QMultiMap<QByteArray, QByteArray> &map,
                                    const ParameterList &ordered)
{
    // Every parameter-derived member is reset so nothing from an earlier parse survives into this
    // one.
    m_parameters = map;
    m_orderFields.clear();
    m_filterFields.clear();
    m_pageIndex = 0;
    m_firstRecord = 0;
    m_perPage = -1;
    m_format = ListFormat;
    m_operation = -1;
    m_options.clear();
    m_backUrl.clear();
    m_pageRefused = false;
    m_refusedPage.clear();

    // Paging.
    bool pageGiven = false;
    // A missing or non-numeric page counts as not given and as page 0.
    int page = map.value("page").toInt(&pageGiven);
    if (!pageGiven)
        page = 0;
    const bool perPageGiven = map.contains("per_page");
    if (perPageGiven) {
        bool ok = false;
        m_perPage = map.value("per_page").toInt(&ok);
        // A non-numeric or zero per_page means no page size (-1); a negative one is kept but
        // counts as 0 wherever qMax is applied.
        if (!ok || m_perPage == 0)
            m_perPage = -1;
        // A page below 1 is refused only together with per_page; without per_page such a page only
        // affects the record numbers below.
        if (pageGiven && page < 1) {
            m_pageRefused = true;
            m_refusedPage = map.value("page");
        }
        if (page == 0)
            page = 1;
    }
    // For page=3 and per_page=20: index 2, first record 2 * 20 + 1 = 41, which limitClause turns
    // into "limit 20 offset 40"; per_page alone gives page 1 and first record 1.
    if (perPageGiven || page != 0) {
        const qint64 index = qint64(page) - 1;
        const qint64 first = index * qMax(m_perPage, 0) + 1;
        // The product is formed in 64 bits and checked against the int range before narrowing; out
        // of range, the page is refused and the position reset to the first record.
        if (first > std::numeric_limits<int>::max() || first < std::numeric_limits<int>::min()) {
            // The offset would not fit the server's integers.
            m_pageRefused = true;
            m_refusedPage = map.value("page");
            m_pageIndex = 0;
            m_firstRecord = 1;
        } else {
            m_pageIndex = int(index);
            m_firstRecord = int(first);
        }
    }

    // Order items and filters, in the order of the request.
    QSet<QString> ordered_;
    for (const auto &pair : ordered) {
        // Order items come from the ordered list so that their priority follows the request; only
        // the first order[...] for a field is kept.
        if (!pair.first.startsWith("order["))
            continue;
        const QString field = bracketField(pair.first, "order[");
        if (ordered_.contains(field))
            continue;
        ordered_.insert(field);
        // Only the exact bytes "desc" give a descending item; any other value sorts ascending.
        m_orderFields.append(OrderField(field, pair.second == "desc" ? 1 : 0));
    }
    QSet<QString> filtered;
    // Filters are made from each filterfield value in request order, a repeated field name being
    // dropped.
    for (const auto &pair : ordered) {
        if (pair.first != "filterfield")
            continue;
        const QString field = QString::fromUtf8(pair.second);
        if (filtered.contains(field))
            continue;
        filtered.insert(field);
        m_filterFields.append(FilterField(field));
    }

    // Maps a field name to its filter's position; filtertype and filtervalue entries for a field
    // that has no filterfield are ignored.
    QHash<QString, int> filterIndex;
    filterIndex.reserve(m_filterFields.size());
    for (int i = 0; i < m_filterFields.size(); ++i)
        filterIndex.insert(m_filterFields.at(i).field(), i);
    auto filterOf = [this, &filterIndex](const QString &field) -> FilterField * {
        const auto it = filterIndex.constFind(field);
        return it == filterIndex.constEnd() ? nullptr : &m_filterFields[it.value()];
    };
    // When a key repeats, the value met last in the map's iteration is the one that stays.
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (!it.key().startsWith("filtertype["))
            continue;
        if (FilterField *filter = filterOf(bracketField(it.key(), "filtertype[")))
            filter->setType(FilterField::typeOf(QString::fromUtf8(it.value())));
    }
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (!it.key().startsWith("filtervalue["))
            continue;
        if (FilterField *filter = filterOf(bracketField(it.key(), "filtervalue[")))
            filter->setValue(QVariant(it.value()));
    }

    // Free parameters, names in any letter case.
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        // Only names are folded to lower case; values are compared exactly, so an unknown format
        // value leaves the list format.
        const QByteArray name = it.key().toLower();
        if (name == "format") {
            if (it.value() == "detail")
                m_format = DetailFormat;
            else if (it.value() == "list")
                m_format = ListFormat;
        } else if (name == "operation") {
            // A non-numeric operation becomes 0.
            m_operation = it.value().toInt();
        } else if (name == "options") {
            m_options = QString::fromUtf8(it.value());
        } else if (name == "back_url") {
            m_backUrl = it.value();
        }
    }
}

QString RestArguments::patternOf(const QList<RestUrlSegment> &segments, const QString &prefix,
                                 bool withPrefix)
{
    QString pattern = withPrefix ? prefix : QString();
    for (const RestUrlSegment &segment : segments) {
        pattern += QLatin1Char('/') + segment.name();
        if (segment.hasValue())
            pattern += QStringLiteral("/*");
        if (segment.operation() != 0)
            pattern += QLatin1Char('/') + RestOperation::wordOf(segment.operation());
    }
    return pattern;
}

QString RestArguments::routePattern(bool withPrefix) const
{
    return patternOf(m_segments, m_prefix, withPrefix);
}

QString RestArguments::routePatternOf(const QString &path, const QString &prefix, bool withPrefix)
{
    QString rest = path;
    // One leading path piece is dropped per slash in the prefix: prefix "/api" and path
    // "/api/users/42" leave "/users/42".
    const int prefixParts = prefix.count(QLatin1Char('/'));
    for (int i = 0; i < prefixParts && !rest.isEmpty(); ++i) {
        const int next = rest.indexOf(QLatin1Char('/'), 1);
        rest = next < 0 ? QString() : rest.mid(next);
    }
    return patternOf(segmentsOf(rest.split(QLatin1Char('/'), Qt::SkipEmptyParts)), prefix, withPrefix);
}

const RestDataItem *RestArguments::checkFilterField(const QString &field, const RestDataStruct &description,
                                                    QString &error)
{
    // Filter fields are looked up among the fields of the list format only.
    const RestDataBase *base = description.field(field, ListFormat);
    if (!base) {
        error = trRest(kBadFilterField)
                    .arg(field, description.fieldNames(ListFormat).join(QStringLiteral(", ")));
        return nullptr;
    }
    if (base->kind() == RestDataBase::Array) {
        error = trRest(kFilterFieldUnavailable).arg(field);
        return nullptr;
    }
    if (base->kind() != RestDataBase::Item) {
        error = trRest(kNotAnItem);
        return nullptr;
    }
    const auto *item = static_cast<const RestDataItem *>(base);
    if (!item->isFilterable()) {
        error = trRest(kFilterFieldForbidden).arg(field);
        return nullptr;
    }
    return item;
}

const RestDataItem *RestArguments::checkOrderField(const QString &field, const RestDataStruct &description,
                                                   QString &error)
{
    const RestDataBase *base = description.field(field, ListFormat);
    if (!base) {
        error = trRest(kBadOrderField)
                    .arg(field, description.fieldNames(ListFormat).join(QStringLiteral(", ")));
        return nullptr;
    }
    // Array fields and fields that are not sortable share one message.
    if (base->kind() == RestDataBase::Array) {
        error = trRest(kOrderFieldUnavailable).arg(field);
        return nullptr;
    }
    if (base->kind() != RestDataBase::Item) {
        error = trRest(kNotAnItem);
        return nullptr;
    }
    const auto *item = static_cast<const RestDataItem *>(base);
    if (!item->isSortable()) {
        error = trRest(kOrderFieldUnavailable).arg(field);
        return nullptr;
    }
    return item;
}

bool RestArguments::whereConditions(const RestDataStruct &description, QString &conditions,
                                    QVariantList &bindValues, QString &error) const
{
    QStringList parts;
    // Bind values are collected locally and handed over only on success, so a failing filter
    // leaves the caller's list unchanged.
    QVariantList values;
    for (const FilterField &filter : m_filterFields) {
        const RestDataItem *item = checkFilterField(filter.field(), description, error);
        if (!item)
            return false;
        QString failure;
        // toSql reports through its own error text, and an empty condition is what marks the
        // failure.
        const QString condition = filter.toSql(item->dataType(), values, failure);
        if (condition.isEmpty()) {
            error = failure;
            return false;
        }
        parts.append(condition);
    }
    // Two filters give e.g. "name ilike ? AND age > ?"; no filters give an empty text.
    conditions = parts.join(QStringLiteral(" AND "));
    bindValues.append(values);
    return true;
}

bool RestArguments::orderClause(const RestDataStruct &description, QString &clause, QString &error) const
{
    QStringList items;
    for (const OrderField &order : m_orderFields) {
        if (!checkOrderField(order.field(), description, error))
            return false;
        items.append(QStringLiteral("%1 %2").arg(order.field(),
                                                 order.descending() ? QStringLiteral("desc")
                                                                    : QStringLiteral("asc")));
    }
    // Items keep request order, e.g. "order by name asc, created desc"; no items give an empty
    // clause.
    clause = items.isEmpty() ? QString() : QStringLiteral("order by %1").arg(items.join(QStringLiteral(", ")));
    return true;
}

bool RestArguments::checkPaging(QString &error) const
{
    if (!m_pageRefused)
        return true;
    error = trRest(kBadPage).arg(QString::fromUtf8(m_refusedPage));
    return false;
}

bool RestArguments::limitClause(QString &clause, QString &error) const
{
    if (!checkPaging(error))
        return false;
    // No positive page size gives a fixed cap of 5000 rows; first record 41 with 20 per page gives
    // "limit 20 offset 40".
    if (m_perPage <= 0)
        clause = QStringLiteral("limit 5000");
    else if (m_firstRecord == 0)
        clause = QStringLiteral("limit %1").arg(m_perPage);
    else
        clause = QStringLiteral("limit %1 offset %2").arg(m_perPage).arg(m_firstRecord - 1);
    return true;
}

bool RestArguments::sqlClauses(const RestDataStruct &description, QString &sql, QVariantList &bindValues,
                               QString &error) const
{
    QString where;
    QString order;
    QString limit;
    QVariantList values;
    // The builders run in order and stop at the first failure, whose message is left in error.
    if (!whereConditions(description, where, values, error) || !orderClause(description, order, error)
        || !limitClause(limit, error))
        return false;
    // Each non-empty clause is appended on its own line after whatever the caller's sql already
    // holds.
    if (!where.isEmpty())
        sql += QStringLiteral("\nwhere ") + where;
    if (!order.isEmpty())
        sql += QLatin1Char('\n') + order;
    if (!limit.isEmpty())
        sql += QLatin1Char('\n') + limit;
    bindValues.append(values);
    return true;
}

} // namespace Axl::RestDb
