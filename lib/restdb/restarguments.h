#pragma once

#include <QByteArray>
#include <QList>
#include <QMultiMap>
#include <QPair>
#include <QString>
#include <QVariant>

namespace Axl::Http {
class HttpRequest;
}

namespace Axl::RestDb {

class RestDataStruct;
class RestDataItem;

// The operation words of a REST path ("/loadsession/delete") and their codes.
// A word that is not in the table has code 0; code 0 has the empty word.
// Words are matched exactly (case-sensitive).
class RestOperation
{
public:
    enum Code {
        NoOperation = 0,
        Struct = 1,
        Edit = 2,
        Delete = 3,
        Add = 4,
        Action = 5,
        Tree = 6,
        List = 7,
        Lock = 8,
        Unlock = 9,
        Check = 10,
        Decode = 11,
        Find = 12,
        Import = 13,
        Export = 14,
        Select = 15,
        Download = 16,
        Upload = 17,
        Copy = 18
    };

    static int codeOf(const QString &word);
    static QString wordOf(int code);
};

// One name/value pair of a REST path: /user/5 gives (user, 5),
// /loadsession/delete gives (loadsession, operation Delete).
class RestUrlSegment
{
public:
    RestUrlSegment() = default;
    RestUrlSegment(const QString &name, const QString &value, int operation = 0)
        : m_name(name), m_value(value), m_operation(operation) {}

    QString name() const { return m_name; }
    QString value() const { return m_value; }      // empty when the segment carries none
    int operation() const { return m_operation; }  // a RestOperation code, 0 when none
    bool hasValue() const { return !m_value.isEmpty(); }

    bool operator==(const RestUrlSegment &other) const
    {
        return m_name == other.m_name && m_value == other.m_value && m_operation == other.m_operation;
    }

private:
    QString m_name;
    QString m_value;
    int m_operation = 0;
};

// One order item of a request: order[<field>]=desc|asc.
class OrderField
{
public:
    OrderField() = default;
    OrderField(const QString &field, int descending) : m_field(field), m_descending(descending) {}

    QString field() const { return m_field; }
    int descending() const { return m_descending; }  // 1 descending, 0 ascending

private:
    QString m_field;
    int m_descending = 0;
};

// One filter of a request: filterfield=<field>, filtertype[<field>],
// filtervalue[<field>]. The value holds the raw bytes of the request
// (invalid when none was given).
class FilterField
{
public:
    enum Type {
        Eq = 0,
        Ne = 1,
        Lt = 2,
        Le = 3,
        Gt = 4,
        Ge = 5,
        IsNull = 6,
        NotNull = 7,
        Like = 8,
        In = 9,
        NotIn = 10,
        Between = 11,
        InLike = 12
    };

    FilterField() = default;
    explicit FilterField(const QString &field, const QVariant &value = QVariant(), int type = Eq)
        : m_field(field), m_value(value), m_type(type) {}

    QString field() const { return m_field; }
    QVariant value() const { return m_value; }
    int type() const { return m_type; }
    void setValue(const QVariant &value) { m_value = value; }
    void setType(int type) { m_type = type; }

    // "eq" ... "inlike" to a filter type; 0 for a word that is not in the table.
    static int typeOf(const QString &word);
    // True for the types whose value is a comma-separated list (in, notin, btw, inlike).
    static bool isListType(int type);
    // The SQL operator of a filter type ("=", "ilike", "between", ...).
    static QString sqlOperator(int type);
    // Whether the SQL filter of `type` is allowed on a field of `dataType`
    // (a QVariant::Type number).
    static bool isTypeAllowed(int type, int dataType);

    // The SQL condition of this filter on a field of `dataType`, with "?"
    // placeholders whose values are appended to `bindValues`. Empty with
    // `error` filled when the filter cannot be used.
    QString toSql(int dataType, QVariantList &bindValues, QString &error) const;

    // The value converted to `dataType`. `ok` (when given) is false when the
    // text does not convert (a text that is not a number for an integer,
    // an unreadable date, ...).
    QVariant parseValue(int dataType, bool *ok = nullptr) const;
    // The comma-separated value, every item converted to `dataType`.
    QVariantList parseValueList(int dataType, bool *ok = nullptr) const;

private:
    QString m_field;
    QVariant m_value;
    int m_type = Eq;
};

// A parsed REST request: path segments, filters, order items, paging, output
// format and the free parameters. Gives the route pattern of the path and
// the SQL "where", "order by" and "limit" clauses, every field checked
// against the route's data description.
class RestArguments
{
public:
    enum Format { ListFormat = 1, DetailFormat = 2 };

    using ParameterList = QList<QPair<QByteArray, QByteArray>>;

    explicit RestArguments(const QString &prefix = QString(), const QString &host = QString());

    // Fills every field from the request; never fails (fields are checked
    // when clauses are built).
    void parse(const Http::HttpRequest &request);
    // The same from a decoded path and the request's parameters in the
    // order in which the request gave them.
    void parse(const QByteArray &method, const QString &path, const ParameterList &parameters);

    QList<RestUrlSegment> segments() const { return m_segments; }
    QList<OrderField> orderFields() const { return m_orderFields; }
    QList<FilterField> filterFields() const { return m_filterFields; }
    QMultiMap<QByteArray, QByteArray> parameters() const { return m_parameters; }
    int pageIndex() const { return m_pageIndex; }
    int firstRecord() const { return m_firstRecord; }
    int perPage() const { return m_perPage; }
    QString prefix() const { return m_prefix; }
    QString host() const { return m_host; }
    QByteArray method() const { return m_method; }
    int format() const { return m_format; }
    int operation() const { return m_operation; }
    QString options() const { return m_options; }
    QByteArray backUrl() const { return m_backUrl; }

    // "/carriage/*/errmeasure" for the path /carriage/12/errmeasure; with
    // the prefix in front when `withPrefix`.
    QString routePattern(bool withPrefix) const;
    static QString routePatternOf(const QString &path, const QString &prefix, bool withPrefix);

    // Appends "\nwhere ...", "\norder by ..." and "\nlimit ..." to `sql` and
    // the filter values to `bindValues`. On failure `sql` and `bindValues`
    // are left as they were and `error` holds the reason.
    bool sqlClauses(const RestDataStruct &description, QString &sql, QVariantList &bindValues,
                    QString &error) const;
    // The filter conditions joined by " AND " (empty without filters).
    bool whereConditions(const RestDataStruct &description, QString &conditions,
                         QVariantList &bindValues, QString &error) const;
    // "order by a desc, b asc" (empty without order items).
    bool orderClause(const RestDataStruct &description, QString &clause, QString &error) const;
    // "limit N" or "limit N offset M"; "limit 5000" without a page size.
    bool limitClause(QString &clause, QString &error) const;
    // Refuses a page number below 1 given together with per_page.
    bool checkPaging(QString &error) const;

    // The filterable (sortable) item of that name in the list format of
    // `description`, or null with `error` filled.
    static const RestDataItem *checkFilterField(const QString &field, const RestDataStruct &description,
                                                QString &error);
    static const RestDataItem *checkOrderField(const QString &field, const RestDataStruct &description,
                                               QString &error);

private:
    void parseParameters(const QMultiMap<QByteArray, QByteArray> &map, const ParameterList &ordered);
    static QList<RestUrlSegment> segmentsOf(const QStringList &parts);
    static QString patternOf(const QList<RestUrlSegment> &segments, const QString &prefix,
                             bool withPrefix);

    QList<RestUrlSegment> m_segments;
    QList<OrderField> m_orderFields;
    QList<FilterField> m_filterFields;
    QMultiMap<QByteArray, QByteArray> m_parameters;
    int m_pageIndex = 0;
    int m_firstRecord = 0;
    int m_perPage = -1;
    QString m_prefix;
    QString m_host;
    QByteArray m_method;
    int m_format = ListFormat;
    int m_operation = -1;
    QString m_options;
    QByteArray m_backUrl;
    bool m_pageRefused = false;  // a page below 1 came with per_page
    QByteArray m_refusedPage;
};

} // namespace Axl::RestDb
