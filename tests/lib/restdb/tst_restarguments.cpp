/*
 * Tests RestArguments, which parses a request path and its parameters into route segments, paging,
 * order items, filters and free parameters. It then builds SQL clauses from them, checked against
 * a RestDataStruct. The tests also cover FilterField's per-type rules and its value parsing.
 * Requests come either as raw pairs through paramsOf and parsed, or from an HttpRequest read out
 * of a QBuffer standing in for a socket. Database checks run the built SQL against a scratch table
 * that initTestCase creates and fills. AXL_REQUIRE_DATABASE skips those parts when no database is
 * available.
 */
#include "common/testsupport.h"
#include "lib/restdb/restarguments.h"
#include "lib/restdb/restdatastruct.h"

#include "lib/http/httplistenersettings.h"
#include "lib/http/httprequest.h"

#include <QBuffer>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

using namespace Axl::RestDb;

namespace {

using Params = RestArguments::ParameterList;

// "a=1&b=2" -> parameter list in that order (no decoding needed in tests).
Params paramsOf(const QByteArray &query)
{
    // Splits "a=1&b" into (a,1),(b,"") in order, with no percent decoding. Empty parts from "&&"
    // or a trailing '&' are skipped.
    Params params;
    const QList<QByteArray> parts = query.split('&');
    for (const QByteArray &part : parts) {
        if (part.isEmpty())
            continue;
        const int eq = part.indexOf('=');
        params.append(eq < 0 ? qMakePair(part, QByteArray()) : qMakePair(part.left(eq), part.mid(eq + 1)));
    }
    return params;
}

// Parses a GET with prefix /api and host localhost. The default path gives the single segment
// "sample".
RestArguments parsed(const QByteArray &query, const QString &path = QStringLiteral("/api/sample"))
{
    RestArguments arguments(QStringLiteral("/api"), QStringLiteral("localhost"));
    arguments.parse("GET", path, paramsOf(query));
    return arguments;
}

// Renders segments as name=value:operation joined by ';', for example
// "carriage=12:0;errmeasure=:0".
QString segmentsText(const QList<RestUrlSegment> &segments)
{
    QStringList parts;
    for (const RestUrlSegment &segment : segments)
        parts.append(QStringLiteral("%1=%2:%3").arg(segment.name(), segment.value()).arg(segment.operation()));
    return parts.join(QLatin1Char(';'));
}

// The description the filters and order items are checked against; its
// fields are named after the columns of the sample table.
RestDataStruct sampleDescription()
{
    // "nosort" and "nofilter" each clear one flag. The "children" array holds an item "c", so
    // "children" is a known name that can be neither filtered nor sorted.
    RestDataStruct description(QStringLiteral("sample"), QStringLiteral("Sample rows"));
    const auto item = [&](const char *name, int type, bool sortable = true, bool filterable = true) {
        description.addField(new RestDataItem(QString::fromLatin1(name), QString(), sortable, filterable, type),
                             RestDataStruct::List);
    };
    item("id", QVariant::Int);
    item("i", QVariant::Int);
    item("big", QVariant::LongLong);
    item("dbl", QVariant::Double);
    item("d", QVariant::Date);
    item("tm", QVariant::Time);
    item("ts", QVariant::DateTime);
    item("u", QVariant::Uuid);
    item("t", QVariant::String);
    item("b", QVariant::Bool);
    item("tags", QVariant::String);
    item("raw", QVariant::ByteArray);
    item("nosort", QVariant::String, false, true);
    item("nofilter", QVariant::String, true, false);
    auto *array = new RestDataArray(QStringLiteral("children"), QString());
    array->append(new RestDataItem(QStringLiteral("c"), QString(), true, true, QVariant::Int));
    description.addField(array, RestDataStruct::List);
    return description;
}

// Three distinct uuids, one per non-null row of the sample table.
const char kUuid1[] = "11111111-1111-1111-1111-111111111111";
const char kUuid2[] = "22222222-2222-2222-2222-222222222222";
const char kUuid3[] = "33333333-3333-3333-3333-333333333333";

} // namespace

class TestRestArguments : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void pathGivesSegmentsAndRoutePattern_data();
    void pathGivesSegmentsAndRoutePattern();
    void pagingGivesIndexFirstRecordAndLimit_data();
    void pagingGivesIndexFirstRecordAndLimit();
    void refusesPageBelowOneWithPerPage_data();
    void refusesPageBelowOneWithPerPage();
    void parsesOrderFiltersAndFreeParameters();
    void parsesRequestParametersInArrivalOrder();
    void keepsArrivalOrderOfDecodedSeparators_data();
    void keepsArrivalOrderOfDecodedSeparators();
    void parsesManyFilterPairs();

    void filterTypesPerDataType_data();
    void filterTypesPerDataType();
    void filterBuildsConditionAndSelectsRows_data();
    void filterBuildsConditionAndSelectsRows();
    void refusesFiltersAndFields_data();
    void refusesFiltersAndFields();
    void guardWordMatchesNothingAndLogsEscaped();
    void sqlClausesJoinPartsAndLeaveStatementOnFailure();
    void parsesValuesForTheListEngine_data();
    void parsesValuesForTheListEngine();

private:
    // Stays a default, closed handle when no database is available.
    QSqlDatabase m_db;
    std::unique_ptr<Axl::Test::ScratchDatabase> m_scratch;
};

// Without a database the method returns early, and the database parts of later tests skip. Rows 1
// to 3 differ in every column; row 4 is null apart from id, so null and notnull filters can select
// it. The texts hold an underscore, an 'x' and a backslash, which the like-escaping rows rely on.
void TestRestArguments::initTestCase()
{
    if (!Axl::Test::haveDatabase())
        return;
    m_scratch = std::make_unique<Axl::Test::ScratchDatabase>(QStringLiteral("restargs"));
    QVERIFY2(m_scratch->isValid(), qPrintable(m_scratch->error()));
    QVERIFY(m_scratch->exec(QStringLiteral(
        "create table public.sample (id int primary key, i int, big bigint, dbl double precision, d date,"
        " tm time, ts timestamp, u uuid, t text, b boolean, tags text[], raw bytea, nosort text, nofilter text)")));
    QVERIFY(m_scratch->exec(QStringLiteral(
        "insert into public.sample (id, i, big, dbl, d, tm, ts, u, t, b, tags) values"
        " (1, 10, 10000000000, 1.5, '2024-01-10', '08:00:00', '2024-01-10 08:00:00', '%1', 'alpha_beta', true,"
        "  '{x,y}'),"
        " (2, 20, 20000000000, 2.5, '2024-02-20', '12:30:00', '2024-02-20 12:30:00', '%2', 'axb', false, '{z}'),"
        " (3, 30, 30000000000, 3.5, '2024-03-30', '23:59:59', '2024-03-30 23:59:59', '%3', 'Gamma\\delta', null,"
        "  '{w}'),"
        " (4, null, null, null, null, null, null, null, null, null, null)")
                                .arg(QLatin1String(kUuid1), QLatin1String(kUuid2), QLatin1String(kUuid3))));
    m_db = m_scratch->open(QStringLiteral("restargs"));
    QVERIFY2(m_db.isOpen(), qPrintable(m_db.lastError().text()));
}

// The connection handle is dropped before the scratch database, so no copy of the connection
// outlives it.
void TestRestArguments::cleanupTestCase()
{
    m_db = QSqlDatabase();
    m_scratch.reset();
}

// Each row gives a path, the prefix to strip, the expected segments as name=value:operation, and
// the route pattern.
void TestRestArguments::pathGivesSegmentsAndRoutePattern_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("segments");
    QTest::addColumn<QString>("pattern");

    // A segment that follows a name becomes that name's value and shows as '*' in the pattern. A
    // name with no value gets operation 0.
    QTest::newRow("value then word") << "/api/ldm/carriage/12/errmeasure" << "/api/ldm"
                                     << "carriage=12:0;errmeasure=:0" << "/carriage/*/errmeasure";
    // "delete" is read as an operation word (code 3). It carries no value and stays literal in the
    // pattern.
    QTest::newRow("operation word is no value") << "/api/ldm/loadsession/delete" << "/api/ldm"
                                                << "loadsession=:3" << "/loadsession/delete";
    QTest::newRow("two values") << "/api/ldm/correlcoef/77/msrtime/2024-01-01T10:00:00" << "/api/ldm"
                                << "correlcoef=77:0;msrtime=2024-01-01T10:00:00:0" << "/correlcoef/*/msrtime/*";
    QTest::newRow("built-in") << "/api/user/5" << "/api" << "user=5:0" << "/user/*";
    QTest::newRow("struct operation") << "/api/session/struct" << "/api" << "session=:1" << "/session/struct";
    // Operation words are matched by case, so "Delete" becomes an ordinary value.
    QTest::newRow("word matched by case") << "/api/user/Delete" << "/api" << "user=Delete:0" << "/user/*";
    // Empty path parts are dropped, and the trailing "copy" becomes operation 18 on "user".
    QTest::newRow("empty parts dropped") << "/api//user//copy/" << "/api" << "user=:18" << "/user/copy";
    // A path equal to the prefix gives no segments and an empty pattern.
    QTest::newRow("prefix only") << "/api" << "/api" << "" << "";
}

// routePattern(true) prepends the prefix. The static routePatternOf must agree with the parsed
// object in both modes.
void TestRestArguments::pathGivesSegmentsAndRoutePattern()
{
    QFETCH(QString, path);
    QFETCH(QString, prefix);
    QFETCH(QString, segments);
    QFETCH(QString, pattern);

    RestArguments arguments(prefix, QStringLiteral("localhost"));
    arguments.parse("GET", path, {});
    QCOMPARE(segmentsText(arguments.segments()), segments);
    QCOMPARE(arguments.routePattern(false), pattern);
    QCOMPARE(arguments.routePattern(true), prefix + pattern);
    QCOMPARE(RestArguments::routePatternOf(path, prefix, false), pattern);
    QCOMPARE(RestArguments::routePatternOf(path, prefix, true), prefix + pattern);
}

void TestRestArguments::pagingGivesIndexFirstRecordAndLimit_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<int>("pageIndex");
    QTest::addColumn<int>("firstRecord");
    QTest::addColumn<int>("perPage");
    QTest::addColumn<QString>("limit");

    // With no paging, the index and first record are 0, perPage is -1, and the clause falls back
    // to limit 5000.
    QTest::newRow("no paging") << QByteArray() << 0 << 0 << -1 << "limit 5000";
    // page=3, per_page=20 gives index 2, first record 2*20+1 = 41, and offset 40.
    QTest::newRow("page and size") << QByteArray("page=3&per_page=20") << 2 << 41 << 20 << "limit 20 offset 40";
    QTest::newRow("size alone") << QByteArray("per_page=20") << 0 << 1 << 20 << "limit 20 offset 0";
    // A page without a size still sets the index, but the first record is 1 and the default limit
    // applies.
    QTest::newRow("page alone") << QByteArray("page=3") << 2 << 1 << -1 << "limit 5000";
    // A size of 0 is treated as no size at all.
    QTest::newRow("size zero") << QByteArray("page=2&per_page=0") << 1 << 1 << -1 << "limit 5000";
    // A size that is not a number is ignored.
    QTest::newRow("size not a number") << QByteArray("per_page=ten") << 0 << 1 << -1 << "limit 5000";
    // A page that is not a number counts as index 0, giving offset 0.
    QTest::newRow("page not a number") << QByteArray("page=x&per_page=10") << 0 << 1 << 10 << "limit 10 offset 0";
    // Without a size, page=-2 is accepted and gives index -3.
    QTest::newRow("negative page alone") << QByteArray("page=-2") << -3 << 1 << -1 << "limit 5000";
}

void TestRestArguments::pagingGivesIndexFirstRecordAndLimit()
{
    QFETCH(QByteArray, query);
    QFETCH(int, pageIndex);
    QFETCH(int, firstRecord);
    QFETCH(int, perPage);
    QFETCH(QString, limit);

    const RestArguments arguments = parsed(query);
    QCOMPARE(arguments.pageIndex(), pageIndex);
    QCOMPARE(arguments.firstRecord(), firstRecord);
    QCOMPARE(arguments.perPage(), perPage);
    QString clause;
    QString error;
    QVERIFY2(arguments.limitClause(clause, error), qPrintable(error));
    QCOMPARE(clause, limit);
}

// These pages are refused only because per_page is present. The last row's offset,
// (2147483647-1)*1000, exceeds int and is refused with the same message.
void TestRestArguments::refusesPageBelowOneWithPerPage_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QString>("page");

    QTest::newRow("zero") << QByteArray("page=0&per_page=10") << "0";
    QTest::newRow("negative") << QByteArray("per_page=10&page=-1") << "-1";
    QTest::newRow("offset beyond int") << QByteArray("page=2147483647&per_page=1000") << "2147483647";
}

// On refusal, limitClause leaves the clause empty, and sqlClauses fails without touching the
// statement.
void TestRestArguments::refusesPageBelowOneWithPerPage()
{
    QFETCH(QByteArray, query);
    QFETCH(QString, page);

    const RestArguments arguments = parsed(query);
    QString clause;
    QString error;
    QVERIFY(!arguments.limitClause(clause, error));
    QVERIFY(clause.isEmpty());
    QCOMPARE(error, QStringLiteral("Задано некорректное значение параметра page=%1: номер страницы должен быть "
                                   "целым числом от 1").arg(page));
    QString sql = QStringLiteral("select 1");
    QVariantList values;
    QVERIFY(!arguments.sqlClauses(sampleDescription(), sql, values, error));
    QCOMPARE(sql, QStringLiteral("select 1"));
}

// A repeated order[t] keeps its first position and direction (desc). A repeated filterfield=i
// merges into one filter. An unknown filtertype word falls back to Eq. filtertype[zz] has no
// matching filterfield and is dropped. Free parameter names match ignoring case, the options value
// stays undecoded, and "extra" remains in parameters().
void TestRestArguments::parsesOrderFiltersAndFreeParameters()
{
    const RestArguments arguments = parsed(
        "order[t]=desc&order[id]=asc&order[t]=asc&filterfield=i&filtertype[i]=ge&filtervalue[i]=20"
        "&filterfield=t&filtertype[t]=nonsense&filtervalue[t]=x&filterfield=i&filtertype[zz]=lt&filtervalue[zz]=1"
        "&FORMAT=detail&Operation=abc&OPTIONS=o%20p&Back_Url=/back&extra=1");

    const QList<OrderField> orders = arguments.orderFields();
    QCOMPARE(orders.size(), 2);
    QCOMPARE(orders.at(0).field(), QStringLiteral("t"));
    // descending() returns 1 or 0, not a bool.
    QCOMPARE(orders.at(0).descending(), 1);
    QCOMPARE(orders.at(1).field(), QStringLiteral("id"));
    QCOMPARE(orders.at(1).descending(), 0);
    QString clause;
    QString error;
    QVERIFY2(arguments.orderClause(sampleDescription(), clause, error), qPrintable(error));
    QCOMPARE(clause, QStringLiteral("order by t desc, id asc"));

    const QList<FilterField> filters = arguments.filterFields();
    QCOMPARE(filters.size(), 2);  // one per distinct field; "zz" has no filterfield
    QCOMPARE(filters.at(0).field(), QStringLiteral("i"));
    QCOMPARE(filters.at(0).type(), int(FilterField::Ge));
    QCOMPARE(filters.at(0).value(), QVariant(QByteArray("20")));
    QCOMPARE(filters.at(1).field(), QStringLiteral("t"));
    QCOMPARE(filters.at(1).type(), int(FilterField::Eq));  // an unknown word filters with "="

    QCOMPARE(arguments.format(), int(RestArguments::DetailFormat));
    // An unrecognized operation value gives 0, while a missing one gives -1 (see plain below).
    QCOMPARE(arguments.operation(), 0);
    QCOMPARE(arguments.options(), QStringLiteral("o%20p"));
    QCOMPARE(arguments.backUrl(), QByteArray("/back"));
    QCOMPARE(arguments.parameters().value("extra"), QByteArray("1"));
    QCOMPARE(arguments.method(), QByteArray("GET"));
    QCOMPARE(arguments.host(), QStringLiteral("localhost"));

    // The name "format" matches ignoring case but the value "Detail" is not recognized, so
    // ListFormat applies.
    const RestArguments plain = parsed("format=Detail");
    QCOMPARE(plain.format(), int(RestArguments::ListFormat));
    QCOMPARE(plain.operation(), -1);
}

void TestRestArguments::parsesRequestParametersInArrivalOrder()
{
    // The parameter map orders names alphabetically; order items follow the
    // request, and an "&" decoded inside a value starts no parameter.
    QBuffer socket;
    // Content-Length 19 is the length of "order%5Bage%5D=desc". The expected orders show the
    // query's first name desc winning over the later name asc, the encoded '&' in filtervalue[x]
    // adding no order item, and the body's age desc coming after the query's items.
    socket.setData("POST /api/ldm/carriage/12/errmeasure?order%5Bname%5D=desc"
                   "&filtervalue%5Bx%5D=a%26order%5Bzz%5D%3Ddesc&order%5Bid%5D=asc&order%5Bname%5D=asc"
                   "&filterfield=x&page=2&per_page=5 HTTP/1.1\r\n"
                   "Host: example:8080\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                   "Content-Length: 19\r\n\r\norder%5Bage%5D=desc");
    QVERIFY(socket.open(QIODevice::ReadOnly));
    Axl::Http::HttpRequest request{Axl::Http::HttpListenerSettings()};
    // The read loop is capped at 100 steps, so a stalled parser fails the test instead of hanging
    // it.
    for (int step = 0; step < 100 && request.getStatus() != Axl::Http::HttpRequest::complete
                       && request.getStatus() != Axl::Http::HttpRequest::abort;
         ++step)
        request.readFromSocket(&socket);
    QCOMPARE(request.getStatus(), Axl::Http::HttpRequest::complete);

    RestArguments arguments(QStringLiteral("/api/ldm"), QStringLiteral("example"));
    arguments.parse(request);
    QCOMPARE(arguments.method(), QByteArray("POST"));
    QCOMPARE(arguments.routePattern(false), QStringLiteral("/carriage/*/errmeasure"));
    QStringList orders;
    const QList<OrderField> orderFields = arguments.orderFields();
    for (const OrderField &order : orderFields)
        orders.append(order.field() + (order.descending() ? QStringLiteral(" desc") : QStringLiteral(" asc")));
    QCOMPARE(orders, (QStringList{"name desc", "id asc", "age desc"}));
    QCOMPARE(arguments.filterFields().size(), 1);
    QCOMPARE(arguments.filterFields().at(0).value(), QVariant(QByteArray("a&order[zz]=desc")));
    // page=2, per_page=5 gives index 1 and first record 1*5+1 = 6.
    QCOMPARE(arguments.pageIndex(), 1);
    QCOMPARE(arguments.firstRecord(), 6);
}

namespace {

// Reads until the buffer is drained or the request completes or aborts. The caller checks the
// final status.
std::unique_ptr<Axl::Http::HttpRequest> completeRequest(const QByteArray &raw)
{
    QBuffer socket;
    socket.setData(raw);
    socket.open(QIODevice::ReadOnly);
    auto request = std::make_unique<Axl::Http::HttpRequest>(Axl::Http::HttpListenerSettings());
    while (socket.bytesAvailable() > 0 && request->getStatus() != Axl::Http::HttpRequest::complete
           && request->getStatus() != Axl::Http::HttpRequest::abort)
        request->readFromSocket(&socket);
    return request;
}

} // namespace

void TestRestArguments::keepsArrivalOrderOfDecodedSeparators_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QStringList>("orders");
    QTest::addColumn<QStringList>("filters");

    // Decoded '&' and '=' inside values never split parameters. The value "x&y" is neither asc nor
    // desc, so b sorts asc. Decoded field names keep their separators.
    QTest::newRow("ampersand in a value")
        << QByteArray("order%5Bb%5D=x%26y&order%5Ba%5D=desc&filterfield=f%26g&filterfield=h")
        << QStringList{"b asc", "a desc"} << QStringList{"f&g", "h"};
    QTest::newRow("equals sign in a value")
        << QByteArray("order%5Bb%5D=x%3Dy&order%5Ba%5D=desc&filterfield=f%3Dg&filterfield=h")
        << QStringList{"b asc", "a desc"} << QStringList{"f=g", "h"};
    // The repeated filterfield "a&b=c" collapses into its first position. "desc&" is not "desc",
    // so q sorts asc.
    QTest::newRow("both, twice the same pair")
        << QByteArray("filterfield=a%26b%3Dc&filterfield=z&filterfield=a%26b%3Dc&order%5Bq%5D=desc%26")
        << QStringList{"q asc"} << QStringList{"a&b=c", "z"};
}

void TestRestArguments::keepsArrivalOrderOfDecodedSeparators()
{
    QFETCH(QByteArray, query);
    QFETCH(QStringList, orders);
    QFETCH(QStringList, filters);
    const auto request = completeRequest("GET /api/x/items?" + query + " HTTP/1.1\r\nHost: h\r\n\r\n");
    QCOMPARE(request->getStatus(), Axl::Http::HttpRequest::complete);
    RestArguments arguments(QStringLiteral("/api/x"), QStringLiteral("h"));
    arguments.parse(*request);
    QStringList gotOrders;
    for (const OrderField &order : arguments.orderFields())
        gotOrders << order.field() + (order.descending() ? QStringLiteral(" desc") : QStringLiteral(" asc"));
    QStringList gotFilters;
    for (const FilterField &filter : arguments.filterFields())
        gotFilters << filter.field();
    QCOMPARE(gotOrders, orders);
    QCOMPARE(gotFilters, filters);
}

void TestRestArguments::parsesManyFilterPairs()
{
    // Tens of thousands of parameters are parsed in one pass (this once
    // took a minute of CPU); every filter keeps its value.
    constexpr int kCount = 40000;
    QByteArray query;
    // Reserving memory only avoids repeated growth while the 40000 pairs are appended; the size is
    // not checked.
    query.reserve(kCount * 44);
    for (int i = 0; i < kCount; ++i) {
        const QByteArray n = QByteArray::number(i);
        query += "filterfield=f" + n + "&filtervalue%5Bf" + n + "%5D=" + n + "&";
    }
    query.chop(1);
    Axl::Http::HttpListenerSettings settings;
    // Raises the request size limit to its cap so the long body is read instead of rejected.
    settings.maxRequestSize = Axl::Http::HttpListenerSettings::kMaxRequestSizeCap;
    QBuffer socket;
    socket.setData("POST /api/x/items HTTP/1.1\r\nHost: h\r\nContent-Length: "
                   + QByteArray::number(query.size()) + "\r\n\r\n" + query);
    QVERIFY(socket.open(QIODevice::ReadOnly));
    Axl::Http::HttpRequest request(settings);
    while (socket.bytesAvailable() > 0 && request.getStatus() != Axl::Http::HttpRequest::complete
           && request.getStatus() != Axl::Http::HttpRequest::abort)
        request.readFromSocket(&socket);
    QCOMPARE(request.getStatus(), Axl::Http::HttpRequest::complete);
    RestArguments arguments(QStringLiteral("/api/x"), QStringLiteral("h"));
    arguments.parse(request);
    const QList<FilterField> filters = arguments.filterFields();
    QCOMPARE(filters.size(), kCount);
    QCOMPARE(filters.first().field(), QStringLiteral("f0"));
    QCOMPARE(filters.last().field(), QStringLiteral("f%1").arg(kCount - 1));
    QCOMPARE(filters.last().value(), QVariant(QByteArray::number(kCount - 1)));
}

// Each row lists the filter type codes that isTypeAllowed accepts for one data type. Byte arrays
// accept none.
void TestRestArguments::filterTypesPerDataType_data()
{
    QTest::addColumn<int>("dataType");
    QTest::addColumn<QString>("allowed");

    QTest::newRow("boolean") << int(QVariant::Bool) << "0,1,6,7";
    QTest::newRow("integer") << int(QVariant::Int) << "0,1,2,3,4,5,6,7,9,10";
    QTest::newRow("int64") << int(QVariant::LongLong) << "0,1,2,3,4,5,6,7,9,10";
    QTest::newRow("double") << int(QVariant::Double) << "0,1,2,3,4,5,6,7,9,10,11";
    QTest::newRow("date") << int(QVariant::Date) << "0,1,2,3,4,5,6,7,9,10,11";
    QTest::newRow("time") << int(QVariant::Time) << "0,1,2,3,4,5,6,7,9,10,11";
    QTest::newRow("datetime") << int(QVariant::DateTime) << "0,1,2,3,4,5,6,7,9,10,11";
    QTest::newRow("string") << int(QVariant::String) << "0,1,2,3,4,5,6,7,8,9,10,12";
    QTest::newRow("uuid") << int(QVariant::Uuid) << "0,1,6,7,9,10";
    QTest::newRow("byte array") << int(QVariant::ByteArray) << "";
}

void TestRestArguments::filterTypesPerDataType()
{
    QFETCH(int, dataType);
    QFETCH(QString, allowed);

    QStringList types;
    // Codes -1 and 13 appear in no expected list, so every data type must refuse them.
    for (int type = -1; type <= 13; ++type) {
        if (FilterField::isTypeAllowed(type, dataType))
            types.append(QString::number(type));
    }
    QCOMPARE(types.join(QLatin1Char(',')), allowed);
}

// Each row gives a field, a filter word, a raw value (a null QByteArray sends no filtervalue), the
// expected condition, the bound values as text, and the ids the condition selects from the sample
// table.
void TestRestArguments::filterBuildsConditionAndSelectsRows_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("condition");
    QTest::addColumn<QStringList>("bound");
    QTest::addColumn<QList<int>>("ids");

    using L = QList<int>;
    const QStringList none;
    QTest::newRow("int eq") << "i" << "eq" << QByteArray("20") << "i = ?" << QStringList{"20"} << L{2};
    QTest::newRow("int ne") << "i" << "ne" << QByteArray("20") << "i <> ?" << QStringList{"20"} << L{1, 3};
    QTest::newRow("int lt") << "i" << "lt" << QByteArray("20") << "i < ?" << QStringList{"20"} << L{1};
    QTest::newRow("int le") << "i" << "le" << QByteArray("20") << "i <= ?" << QStringList{"20"} << L{1, 2};
    QTest::newRow("int gt") << "i" << "gt" << QByteArray("20") << "i > ?" << QStringList{"20"} << L{3};
    QTest::newRow("int ge") << "i" << "ge" << QByteArray("20") << "i >= ?" << QStringList{"20"} << L{2, 3};
    // null and notnull bind nothing. Row 4 is the only null row.
    QTest::newRow("int null") << "i" << "null" << QByteArray() << "i is null" << none << L{4};
    QTest::newRow("int notnull") << "i" << "notnull" << QByteArray() << "i is not null" << none << L{1, 2, 3};
    // One placeholder is produced per list item.
    QTest::newRow("int in") << "i" << "in" << QByteArray("10,30") << "i in (?,?)" << QStringList{"10", "30"}
                            << L{1, 3};
    QTest::newRow("int notin") << "i" << "notin" << QByteArray("10") << "i not in (?)" << QStringList{"10"}
                               << L{2, 3};
    QTest::newRow("int64 gt") << "big" << "gt" << QByteArray("15000000000") << "big > ?"
                              << QStringList{"15000000000"} << L{2, 3};
    QTest::newRow("double btw") << "dbl" << "btw" << QByteArray("2,4") << "dbl between ? and ?"
                                << QStringList{"2", "4"} << L{2, 3};
    QTest::newRow("date btw") << "d" << "btw" << QByteArray("2024-01-01,2024-02-28") << "d between ? and ?"
                              << QStringList{"2024-01-01", "2024-02-28"} << L{1, 2};
    QTest::newRow("date gt") << "d" << "gt" << QByteArray("2024-02-20") << "d > ?" << QStringList{"2024-02-20"}
                             << L{3};
    QTest::newRow("time lt") << "tm" << "lt" << QByteArray("12:30:00") << "tm < ?" << QStringList{"12:30:00"}
                             << L{1};
    QTest::newRow("timestamp le") << "ts" << "le" << QByteArray("2024-02-20T12:30:00") << "ts <= ?"
                                  << QStringList{"2024-02-20T12:30:00"} << L{1, 2};
    QTest::newRow("timestamp in") << "ts" << "in" << QByteArray("2024-03-30 23:59:59,2024-01-10T08:00:00")
                                  << "ts in (?,?)"
                                  << QStringList{"2024-03-30 23:59:59", "2024-01-10T08:00:00"} << L{1, 3};
    QTest::newRow("uuid eq") << "u" << "eq" << QByteArray(kUuid2) << "u = ?" << QStringList{kUuid2} << L{2};
    QTest::newRow("uuid notin") << "u" << "notin" << QByteArray(kUuid1) + "," + kUuid3 << "u not in (?,?)"
                                << QStringList{kUuid1, kUuid3} << L{2};
    QTest::newRow("text eq") << "t" << "eq" << QByteArray("axb") << "t = ?" << QStringList{"axb"} << L{2};
    // like becomes ilike with the value wrapped in '%', a case-ignoring containment.
    QTest::newRow("text like contains") << "t" << "like" << QByteArray("ALPHA") << "t ilike ?"
                                        << QStringList{"%ALPHA%"} << L{1};
    // A '*' becomes '%' and disables the wrapping, so "a*" is a prefix match: alpha_beta and axb.
    QTest::newRow("text like star") << "t" << "ilike" << QByteArray("a*") << "t ilike ?" << QStringList{"a%"}
                                    << L{1, 2};
    // The underscore is escaped so it matches only itself. Unescaped, it would also let "axb"
    // match.
    QTest::newRow("text like underscore literal") << "t" << "like" << QByteArray("a_b") << "t ilike ?"
                                                  << QStringList{"%a\\_b%"} << L{1};
    // The backslash is doubled, so only "Gamma\delta" matches.
    QTest::newRow("text like backslash literal") << "t" << "like" << QByteArray("a\\d") << "t ilike ?"
                                                 << QStringList{"%a\\\\d%"} << L{3};
    // The empty item after the trailing comma is kept and bound as "".
    QTest::newRow("text in keeps empty items") << "t" << "in" << QByteArray("axb,") << "t in (?,?)"
                                               << QStringList{"axb", ""} << L{2};
    // inlike on the text array uses the overlap operator, selecting rows whose tags include y or
    // z.
    QTest::newRow("text inlike") << "tags" << "inlike" << QByteArray("y,z") << "tags && array[?,?]"
                                 << QStringList{"y", "z"} << L{1, 2};
    QTest::newRow("boolean eq") << "b" << "eq" << QByteArray("true") << "b = ?" << QStringList{"true"} << L{1};
    QTest::newRow("unknown word is eq") << "i" << "about" << QByteArray("30") << "i = ?" << QStringList{"30"}
                                        << L{3};
    // The UTF-8 bytes are bound as the decoded text. No sample row holds it.
    QTest::newRow("utf-8 value") << "t" << "eq" << QByteArray("вагон") << "t = ?"
                                 << QStringList{QStringLiteral("вагон")} << L{};
}

void TestRestArguments::filterBuildsConditionAndSelectsRows()
{
    QFETCH(QString, field);
    QFETCH(QString, type);
    QFETCH(QByteArray, value);
    QFETCH(QString, condition);
    QFETCH(QStringList, bound);
    QFETCH(QList<int>, ids);

    QByteArray query = "filterfield=" + field.toUtf8() + "&filtertype[" + field.toUtf8() + "]=" + type.toUtf8();
    // A null value means the filtervalue parameter is left out entirely, as the null and notnull
    // rows need.
    if (!value.isNull())
        query += "&filtervalue[" + field.toUtf8() + "]=" + value;
    const RestArguments arguments = parsed(query);

    QString where;
    QVariantList values;
    QString error;
    QVERIFY2(arguments.whereConditions(sampleDescription(), where, values, error), qPrintable(error));
    QCOMPARE(where, condition);
    QStringList boundTexts;
    for (const QVariant &v : qAsConst(values)) {
        // Every bound value is a QString, whatever the column type, so the type check is left to
        // the server.
        QCOMPARE(v.userType(), int(QMetaType::QString));
        boundTexts.append(v.toString());
    }
    QCOMPARE(boundTexts, bound);

    AXL_REQUIRE_DATABASE();
    QString sql = QStringLiteral("select id from public.sample");
    values.clear();
    QVERIFY2(arguments.sqlClauses(sampleDescription(), sql, values, error), qPrintable(error));
    // Wrapping the statement and ordering by id makes the comparison independent of the row order
    // the server returns.
    sql = QStringLiteral("select id from (%1) s order by id").arg(sql);
    QSqlQuery q(m_db);
    QVERIFY2(q.prepare(sql), qPrintable(q.lastError().text()));
    for (const QVariant &v : qAsConst(values))
        q.addBindValue(v);
    QVERIFY2(q.exec(), qPrintable(q.lastError().text() + QStringLiteral("\n") + sql));
    QList<int> found;
    while (q.next())
        found.append(q.value(0).toInt());
    QCOMPARE(found, ids);
}

void TestRestArguments::refusesFiltersAndFields_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QString>("error");

    // Builds the allowed names from the description's List fields in order, joined by ", ",
    // exactly as the error text lists them.
    const QString allowed = sampleDescription().fieldNames(RestDataStruct::List).join(QStringLiteral(", "));
    QTest::newRow("btw on integer") << QByteArray("filterfield=i&filtertype[i]=btw&filtervalue[i]=1,2")
                                    << "Недопустимый тип фильтра [between] для целого типа данных.";
    QTest::newRow("lt on boolean") << QByteArray("filterfield=b&filtertype[b]=lt&filtervalue[b]=true")
                                   << "Недопустимый тип фильтра [<] для типа данных boolean.";
    QTest::newRow("like on date") << QByteArray("filterfield=d&filtertype[d]=like&filtervalue[d]=2024")
                                  << "Недопустимый тип фильтра [ilike] для типа данных дата, время.";
    QTest::newRow("btw on string") << QByteArray("filterfield=t&filtertype[t]=btw&filtervalue[t]=a,b")
                                   << "Недопустимый тип фильтра [between] для строкового типа данных.";
    QTest::newRow("inlike on uuid") << QByteArray("filterfield=u&filtertype[u]=inlike&filtervalue[u]=a")
                                    << "Недопустимый тип фильтра [&&] для типа данных UIID.";
    // Byte arrays allow no filter type at all, not even the default "=".
    QTest::newRow("byte array") << QByteArray("filterfield=raw&filtervalue[raw]=a")
                                << "Недопустимый тип фильтра [=] для типа данных.";
    // The SQL builder needs exactly two values for between, unlike the list engine, which accepts
    // one.
    QTest::newRow("btw with one value") << QByteArray("filterfield=d&filtertype[d]=btw&filtervalue[d]=2024-01-01")
                                        << "Задано некорректное значение для поля filterfield=d и типа фильтра "
                                           "between, ожидалось: <значение>,<значение>";
    QTest::newRow("btw with three values") << QByteArray("filterfield=d&filtertype[d]=btw&filtervalue[d]=a,b,c")
                                           << "Задано некорректное значение для поля filterfield=d и типа фильтра "
                                              "between, ожидалось: <значение>,<значение>";
    QTest::newRow("no value") << QByteArray("filterfield=i&filtertype[i]=gt")
                              << "Не задано значение для поля filterfield=i";
    QTest::newRow("unknown filter field") << QByteArray("filterfield=zz&filtervalue[zz]=1")
                                          << "Недопустимое поле для фильтрации filterfield=zz. Допустимые поля: "
                                                 + allowed;
    // "children" is a known name, but an array cannot be filtered, which gives a different text
    // from an unknown field.
    QTest::newRow("array filter field") << QByteArray("filterfield=children&filtervalue[children]=1")
                                        << "Поле filterfield=children не доступно для фильтрации";
    QTest::newRow("field not filterable") << QByteArray("filterfield=nofilter&filtervalue[nofilter]=1")
                                          << "Поле filterfield=nofilter запрещено для фильтрации";
    QTest::newRow("unknown order field") << QByteArray("order[zz]=asc")
                                         << "Недопустимое поле для сортировки order[zz]. Допустимые поля: "
                                                + allowed;
    QTest::newRow("array order field") << QByteArray("order[children]=asc")
                                       << "Поле order[children] не доступно для сортировки";
    QTest::newRow("field not sortable") << QByteArray("order[id]=desc&order[nosort]=asc")
                                        << "Поле order[nosort] не доступно для сортировки";
}

// On failure the statement keeps its text, and the value bound earlier ("kept") is neither removed
// nor joined by new ones.
void TestRestArguments::refusesFiltersAndFields()
{
    QFETCH(QByteArray, query);
    QFETCH(QString, error);

    const RestArguments arguments = parsed(query);
    QString sql = QStringLiteral("select id from public.sample");
    QVariantList values{QStringLiteral("kept")};
    QString failure;
    QVERIFY(!arguments.sqlClauses(sampleDescription(), sql, values, failure));
    QCOMPARE(failure, error);
    QCOMPARE(sql, QStringLiteral("select id from public.sample"));
    QCOMPARE(values, QVariantList{QStringLiteral("kept")});
}

void TestRestArguments::guardWordMatchesNothingAndLogsEscaped()
{
    struct Case
    {
        QByteArray value;
        const char *logged;
    };
    // Each of these values makes toSql return the always-false "t <> t" with no bound value and no
    // error. It logs a warning in which control characters appear escaped as \n and \t.
    const Case cases[] = {
        {"50%", "FilterField: Invalid filter field 't' value '50%'"},
        {"x UNION select", "FilterField: Invalid filter field 't' value 'x UNION select'"},
        {"a\n\t delete b", "FilterField: Invalid filter field 't' value 'a\\n\\t delete b'"},
    };
    for (const Case &c : cases) {
        FilterField filter(QStringLiteral("t"), QVariant(c.value), FilterField::Eq);
        QVariantList values;
        QString error;
        // The expected warning is registered before the call, so it is consumed instead of failing
        // the test as an unexpected message.
        QTest::ignoreMessage(QtWarningMsg, c.logged);
        QCOMPARE(filter.toSql(QVariant::String, values, error), QStringLiteral("t <> t"));
        QVERIFY(values.isEmpty());
        QVERIFY(error.isEmpty());
    }
    // A word that only touches the guard words is an ordinary value.
    FilterField plain(QStringLiteral("t"), QVariant(QByteArray("selected updates")), FilterField::Eq);
    QVariantList values;
    QString error;
    QCOMPARE(plain.toSql(QVariant::String, values, error), QStringLiteral("t = ?"));

    AXL_REQUIRE_DATABASE();
    QTest::ignoreMessage(QtWarningMsg, "FilterField: Invalid filter field 'i' value '1 union select 2'");
    // Through sqlClauses the guarded filter still succeeds. The resulting "i <> i" holds for no
    // row (it is null for row 4), so the query returns nothing.
    const RestArguments arguments = parsed("filterfield=i&filtervalue[i]=1 union select 2");
    QString sql = QStringLiteral("select id from public.sample");
    values.clear();
    QVERIFY(arguments.sqlClauses(sampleDescription(), sql, values, error));
    QSqlQuery q(m_db);
    QVERIFY2(q.exec(sql), qPrintable(q.lastError().text()));
    QVERIFY(!q.next());
}

void TestRestArguments::sqlClausesJoinPartsAndLeaveStatementOnFailure()
{
    // Both conditions hold for rows 1 to 3, ordered by d desc as 3, 2, 1. per_page=1 with page=2
    // gives offset 1, which leaves id 2. Conditions are joined by " AND " and each clause starts a
    // new line.
    const RestArguments arguments = parsed(
        "filterfield=i&filtertype[i]=ge&filtervalue[i]=10&filterfield=t&filtertype[t]=notnull"
        "&order[d]=desc&order[id]=asc&page=2&per_page=1");
    QString sql = QStringLiteral("select id from public.sample");
    QVariantList values;
    QString error;
    QVERIFY2(arguments.sqlClauses(sampleDescription(), sql, values, error), qPrintable(error));
    QCOMPARE(sql, QStringLiteral("select id from public.sample\nwhere i >= ? AND t is not null\n"
                                 "order by d desc, id asc\nlimit 1 offset 1"));
    QCOMPARE(values, QVariantList{QStringLiteral("10")});

    AXL_REQUIRE_DATABASE();
    QSqlQuery q(m_db);
    QVERIFY(q.prepare(sql));
    q.addBindValue(values.at(0));
    QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toInt(), 2);  // ids by date descending: 3, 2, 1
    QVERIFY(!q.next());
}

// Each row gives a data type, the raw text, the expected result and ok flag from parseValue, and
// the same pair from parseValueList.
void TestRestArguments::parsesValuesForTheListEngine_data()
{
    QTest::addColumn<int>("dataType");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QVariant>("single");
    QTest::addColumn<bool>("singleOk");
    QTest::addColumn<QVariantList>("list");
    QTest::addColumn<bool>("listOk");

    // As list items, only TRUE reads as true; "yes" and "0" read as false, all with ok set.
    QTest::newRow("boolean") << int(QVariant::Bool) << QByteArray("yes,TRUE,0") << QVariant(true) << true
                             << QVariantList{false, true, false} << true;
    QTest::newRow("boolean false words") << int(QVariant::Bool) << QByteArray("FALSE") << QVariant(false) << true
                                         << QVariantList{false} << true;
    QTest::newRow("integer") << int(QVariant::Int) << QByteArray("42") << QVariant(42) << true
                             << QVariantList{42} << true;
    QTest::newRow("integer not a number") << int(QVariant::Int) << QByteArray("4x") << QVariant(0) << false
                                          << QVariantList{0} << false;
    // A trailing empty item fails the list. It appears as 0 in its place and sets ok false.
    QTest::newRow("integer list item empty") << int(QVariant::Int) << QByteArray("1,") << QVariant(0) << false
                                             << QVariantList{1, 0} << false;
    QTest::newRow("int64") << int(QVariant::LongLong) << QByteArray("10000000000")
                           << QVariant(qlonglong(10000000000)) << true
                           << QVariantList{qlonglong(10000000000)} << true;
    QTest::newRow("double") << int(QVariant::Double) << QByteArray("2.5") << QVariant(2.5) << true
                            << QVariantList{2.5} << true;
    QTest::newRow("date") << int(QVariant::Date) << QByteArray("2024-02-20") << QVariant(QDate(2024, 2, 20)) << true
                          << QVariantList{QDate(2024, 2, 20)} << true;
    // An impossible month yields a null QDate with ok false.
    QTest::newRow("date invalid") << int(QVariant::Date) << QByteArray("2024-13-01") << QVariant(QDate()) << false
                                  << QVariantList{QDate()} << false;
    QTest::newRow("time minutes") << int(QVariant::Time) << QByteArray("12:30") << QVariant(QTime(12, 30)) << true
                                  << QVariantList{QTime(12, 30)} << true;
    QTest::newRow("time millis") << int(QVariant::Time) << QByteArray("12:30:01.250")
                                 << QVariant(QTime(12, 30, 1, 250)) << true << QVariantList{QTime(12, 30, 1, 250)}
                                 << true;
    QTest::newRow("datetime") << int(QVariant::DateTime) << QByteArray("2024-02-20T12:30:00")
                              << QVariant(QDateTime(QDate(2024, 2, 20), QTime(12, 30))) << true
                              << QVariantList{QDateTime(QDate(2024, 2, 20), QTime(12, 30))} << true;
    QTest::newRow("datetime minutes") << int(QVariant::DateTime) << QByteArray("2024-02-20T12:30")
                                      << QVariant(QDateTime(QDate(2024, 2, 20), QTime(12, 30))) << true
                                      << QVariantList{QDateTime(QDate(2024, 2, 20), QTime(12, 30))} << true;
    QTest::newRow("uuid") << int(QVariant::Uuid) << QByteArray(kUuid1) << QVariant(QUuid(kUuid1)) << true
                          << QVariantList{QUuid(kUuid1)} << true;
    // A braced nil uuid is valid input with ok true. Garbage also yields the nil uuid, but with ok
    // false.
    QTest::newRow("null uuid") << int(QVariant::Uuid) << QByteArray("{00000000-0000-0000-0000-000000000000}")
                               << QVariant(QUuid()) << true << QVariantList{QUuid()} << true;
    QTest::newRow("uuid garbage") << int(QVariant::Uuid) << QByteArray("nope") << QVariant(QUuid()) << false
                                  << QVariantList{QUuid()} << false;
    // A single parse keeps the commas in the text, while the list parse splits on them.
    QTest::newRow("string") << int(QVariant::String) << QByteArray("a,b") << QVariant(QStringLiteral("a,b"))
                            << true << QVariantList{QStringLiteral("a"), QStringLiteral("b")} << true;
}

void TestRestArguments::parsesValuesForTheListEngine()
{
    QFETCH(int, dataType);
    QFETCH(QByteArray, text);
    QFETCH(QVariant, single);
    QFETCH(bool, singleOk);
    QFETCH(QVariantList, list);
    QFETCH(bool, listOk);

    // ok is preset to the opposite of the expected result, so the checks prove that each parse
    // call writes it.
    const FilterField filter(QStringLiteral("f"), QVariant(text));
    bool ok = !singleOk;
    const QVariant value = filter.parseValue(dataType, &ok);
    QCOMPARE(value, single);
    QCOMPARE(value.userType(), single.userType());
    QCOMPARE(ok, singleOk);
    ok = !listOk;
    QCOMPARE(filter.parseValueList(dataType, &ok), list);
    QCOMPARE(ok, listOk);
}

QTEST_GUILESS_MAIN(TestRestArguments)
#include "tst_restarguments.moc"
