/*
 * Runs ListQuery<Rec>, an in-memory list engine, against rows of sample records under REST filter,
 * order and paging arguments. sampleRecords builds the records and pointersOf wraps them as
 * pointers. makeQuery creates the query from recColumns and recValue, builds its columns, then
 * hands it the pointers. applyArguments checks each request against recDescription and fills
 * filteredRows, pageRows and the cursor. The tests cover paging, every filter type, refusal texts,
 * ordering against an independent stable-sort reference, the ordering laws of compareListValues,
 * columns that read the cursor's row, and deletion of owned rows.
 */
#include "lib/restdb/listquery.h"
#include "lib/restdb/restarguments.h"
#include "lib/restdb/restdatastruct.h"

#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>
#include <memory>

using namespace Axl::RestDb;

namespace {

// Plain record read only through recValue. Each field answers to one Column id, so adding a field
// means touching Column, recColumns and recValue together.
struct Rec
{
    int id = 0;
    QString name;
    QDate day;
    bool flag = false;
    QVariant note;  // null for some records
    double weight = 0.0;
};

// These ids serve as keys in recColumns and as the cases of recValue's switch, so the three must
// stay in step.
enum Column { IdColumn, NameColumn, DayColumn, FlagColumn, NoteColumn, WeightColumn };

// Maps each Column id to the field name used in request parameters. The table is a function-local
// static, so every query shares one table built on first use.
const ListColumnTable &recColumns()
{
    static const ListColumnTable table = {{IdColumn, QStringLiteral("id")},
                                          {NameColumn, QStringLiteral("name")},
                                          {DayColumn, QStringLiteral("day")},
                                          {FlagColumn, QStringLiteral("flag")},
                                          {NoteColumn, QStringLiteral("note")},
                                          {WeightColumn, QStringLiteral("weight")}};
    return table;
}

// Column accessor passed to every query. A null record yields an invalid QVariant, which is what a
// column reports once the cursor has run past the last row (see columnsFollowTheCursor). An
// unknown column id also yields an invalid QVariant.
QVariant recValue(const Rec *rec, int column)
{
    if (!rec)
        return QVariant();
    switch (column) {
    case IdColumn:
        return rec->id;
    case NameColumn:
        return rec->name;
    case DayColumn:
        return rec->day;
    case FlagColumn:
        return rec->flag;
    case NoteColumn:
        // Returned as stored, so a null note stays null and the null and notnull filters can tell
        // it apart from a text.
        return rec->note;
    case WeightColumn:
        return rec->weight;
    default:
        return QVariant();
    }
}

// Field description that applyArguments validates requests against. "extra" is described but has
// no column, and "hidden" is neither sortable nor filterable. These two give the distinct refusal
// texts in refusesFieldsAndValues. A fresh copy is built on every call.
RestDataStruct recDescription()
{
    RestDataStruct description(QStringLiteral("rec"), QStringLiteral("Records"));
    // Every field goes into the List section. Sortable and filterable default to true, so only
    // "hidden" opts out.
    const auto item = [&](const char *name, int type, bool sortable = true, bool filterable = true) {
        description.addField(new RestDataItem(QString::fromLatin1(name), QString(), sortable, filterable, type),
                             RestDataStruct::List);
    };
    item("id", QVariant::Int);
    item("name", QVariant::String);
    item("day", QVariant::Date);
    item("flag", QVariant::Bool);
    item("note", QVariant::String);
    item("weight", QVariant::Double);
    item("extra", QVariant::String);  // described, but records have no such column
    item("hidden", QVariant::String, false, false);
    return description;
}

// Splits a raw query such as "page=1&per_page=10" into the pairs (page,1),(per_page,10), in order
// and without percent decoding. A part with no '=' gets an empty value, and empty parts from "&&"
// or a trailing '&' are skipped. The pairs are parsed as a GET on /api/rec under the prefix /api.
RestArguments argumentsOf(const QByteArray &query)
{
    RestArguments::ParameterList params;
    const QList<QByteArray> parts = query.split('&');
    for (const QByteArray &part : parts) {
        if (part.isEmpty())
            continue;
        const int eq = part.indexOf('=');
        params.append(eq < 0 ? qMakePair(part, QByteArray()) : qMakePair(part.left(eq), part.mid(eq + 1)));
    }
    RestArguments arguments(QStringLiteral("/api"), QString());
    arguments.parse("GET", QStringLiteral("/api/rec"), params);
    return arguments;
}

// Records 1..count with a few distinct values per column.
std::vector<Rec> sampleRecords(int count)
{
    // Mixed-case duplicates (Alpha, ALPHA), a literal '*' (ab*c) and a near neighbour (abc) probe
    // case folding and wildcard handling. With six names, ids repeat a name every six records.
    static const char *const names[] = {"beta", "Alpha", "ab*c", "gamma", "abc", "ALPHA"};
    std::vector<Rec> records(static_cast<size_t>(count));
    // Trace for i = 3: id 4, name gamma, day is the start day plus 3, flag false (i is odd), note
    // null (3 % 3 == 0), weight 2.0. Flag is therefore on for odd ids, and note is null where id %
    // 3 == 1.
    for (int i = 0; i < count; ++i) {
        Rec &rec = records[size_t(i)];
        rec.id = i + 1;
        rec.name = QString::fromLatin1(names[i % 6]);
        rec.day = QDate(2024, 1, 1).addDays(i);
        rec.flag = i % 2 == 0;
        rec.note = i % 3 == 0 ? QVariant() : QVariant(QStringLiteral("note %1").arg(i + 1));
        rec.weight = (i + 1) * 0.5;
    }
    return records;
}

// The pointers aim into the caller's vector. That vector must outlive the query and must not be
// resized, or every row dangles.
QList<Rec *> pointersOf(std::vector<Rec> &records)
{
    QList<Rec *> rows;
    for (Rec &rec : records)
        rows.append(&rec);
    return rows;
}

QList<int> idsOf(const QList<Rec *> &rows)
{
    QList<int> ids;
    for (const Rec *rec : rows)
        ids.append(rec->id);
    return ids;
}

using Query = ListQuery<Rec>;

// Columns are built before the rows are set, the same order every test here uses. The rows point
// into the caller's vector.
std::unique_ptr<Query> makeQuery(std::vector<Rec> &records)
{
    auto query = std::make_unique<Query>(recColumns(), &recValue);
    query->buildColumns();
    query->setRows(pointersOf(records));
    return query;
}

} // namespace

class TestListQuery : public QObject
{
    Q_OBJECT

private slots:
    void withoutArgumentsKeepsAllRowsOnOnePage();
    void pagesFilteredRows_data();
    void pagesFilteredRows();
    void filtersByType_data();
    void filtersByType();
    void refusesFieldsAndValues_data();
    void refusesFieldsAndValues();
    void ordersByNameIgnoringCaseThenIdDescending();
    void ordersRandomListLikeReference_data();
    void ordersRandomListLikeReference();
    void comparatorIsAStrictWeakOrdering();
    void columnsFollowTheCursor();
    void ownedRowsAreDeletedWithTheQuery();
};

// An empty query means no filter, no order and no paging. All seven rows keep input order on one
// page 0, and that page's size equals the row count.
void TestListQuery::withoutArgumentsKeepsAllRowsOnOnePage()
{
    std::vector<Rec> records = sampleRecords(7);
    auto query = makeQuery(records);
    QString error;
    QVERIFY2(query->applyArguments(argumentsOf(""), {}, recDescription(), error), qPrintable(error));
    QCOMPARE(idsOf(query->filteredRows()), (QList<int>{1, 2, 3, 4, 5, 6, 7}));
    QCOMPARE(idsOf(query->pageRows()), idsOf(query->filteredRows()));
    QCOMPARE(query->pageCount(), 1);
    QCOMPARE(query->currentPage(), 0);
    QCOMPARE(query->pageSize(), 7);
}

// Each row gives the raw query, the expected page count, the index within the filtered rows where
// the current page starts, and the ids on that page.
void TestListQuery::pagesFilteredRows_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<int>("pageCount");
    QTest::addColumn<int>("rowIndex");
    QTest::addColumn<QList<int>>("page");

    // 30 records, the filter keeps ids 6..30: 25 rows.
    const QByteArray filter = "filterfield=id&filtertype[id]=gt&filtervalue[id]=5&";
    // Pages are numbered from 1, so page 1 starts at row index 0. 25 rows at 10 per page give
    // ceil(25/10) = 3 pages.
    QTest::newRow("first page") << filter + "page=1&per_page=10" << 3 << 0
                                << QList<int>{6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    QTest::newRow("size alone is the first page") << filter + "per_page=10" << 3 << 0
                                                  << QList<int>{6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    // Page 3 starts at index (3-1)*10 = 20, which holds id 26, and only five rows remain.
    QTest::newRow("last page is short") << filter + "page=3&per_page=10" << 3 << 20
                                        << QList<int>{26, 27, 28, 29, 30};
    // A page past the last one puts the start index at the filtered row count, 25, and leaves the
    // page empty.
    QTest::newRow("page after the last is empty") << filter + "page=4&per_page=10" << 3 << 25 << QList<int>{};
    QTest::newRow("page far beyond is empty") << filter + "page=5&per_page=10" << 3 << 25 << QList<int>{};
    // Without per_page the whole list of 25 rows is a single page. Page 2 therefore starts at 25
    // and is empty.
    QTest::newRow("page without size is empty") << filter + "page=2" << 1 << 25 << QList<int>{};
    QTest::newRow("page size larger than list") << filter + "page=1&per_page=100" << 1 << 0
                                                << QList<int>{6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18,
                                                              19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30};
    // When no row passes, there are 0 pages, the start index is 0 and the current row is null.
    QTest::newRow("nothing passes") << QByteArray("filterfield=id&filtertype[id]=gt&filtervalue[id]=99&per_page=10")
                                    << 0 << 0 << QList<int>{};
}

// The current row must be the first row of the page, or null when the page is empty; the null case
// is compared as id 0.
void TestListQuery::pagesFilteredRows()
{
    QFETCH(QByteArray, query);
    QFETCH(int, pageCount);
    QFETCH(int, rowIndex);
    QFETCH(QList<int>, page);

    std::vector<Rec> records = sampleRecords(30);
    auto list = makeQuery(records);
    QString error;
    QVERIFY2(list->applyArguments(argumentsOf(query), {}, recDescription(), error), qPrintable(error));
    QCOMPARE(list->pageCount(), pageCount);
    QCOMPARE(list->currentRowIndex(), rowIndex);
    QCOMPARE(idsOf(list->pageRows()), page);
    QCOMPARE(list->currentRow() ? list->currentRow()->id : 0, page.isEmpty() ? 0 : page.first());
}

void TestListQuery::filtersByType_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QList<int>>("ids");

    using L = QList<int>;
    // Records 1..12: names beta, Alpha, ab*c, gamma, abc, ALPHA (repeated);
    // days 2024-01-01 + (id - 1); flag on odd ids; note null when id % 3 == 1.
    QTest::newRow("eq text is exact") << QByteArray("filterfield=name&filtervalue[name]=Alpha") << L{2, 8};
    QTest::newRow("ne integer") << QByteArray("filterfield=id&filtertype[id]=ne&filtervalue[id]=3")
                                << L{1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    QTest::newRow("le date") << QByteArray("filterfield=day&filtertype[day]=le&filtervalue[day]=2024-01-03")
                             << L{1, 2, 3};
    QTest::newRow("ge double") << QByteArray("filterfield=weight&filtertype[weight]=ge&filtervalue[weight]=5.5")
                               << L{11, 12};
    // Folded, "ab*c" and "abc" sort below "abd", while "alpha" sorts above it ('l' > 'b'). That
    // gives ids 3, 5, 9 and 11.
    QTest::newRow("lt text ignores case") << QByteArray("filterfield=name&filtertype[name]=lt&filtervalue[name]=ABD")
                                          << L{3, 5, 9, 11};
    // Notes are null where id % 3 == 1, so ids 1, 4, 7 and 10 match.
    QTest::newRow("null") << QByteArray("filterfield=note&filtertype[note]=null") << L{1, 4, 7, 10};
    QTest::newRow("notnull") << QByteArray("filterfield=note&filtertype[note]=notnull") << L{2, 3, 5, 6, 8, 9, 11, 12};
    // "LPH" is found ignoring case inside Alpha and ALPHA only.
    QTest::newRow("like is contains ignoring case") << QByteArray("filterfield=name&filtertype[name]=like&"
                                                                  "filtervalue[name]=LPH")
                                                    << L{2, 6, 8, 12};
    // '*' is matched as itself, so only "ab*c" (ids 3, 9) contains "ab*"; "abc" does not.
    QTest::newRow("like star is literal") << QByteArray("filterfield=name&filtertype[name]=like&filtervalue[name]=ab*")
                                          << L{3, 9};
    // Id 40 matches no record and is simply ignored; it is not an error.
    QTest::newRow("in") << QByteArray("filterfield=id&filtertype[id]=in&filtervalue[id]=2,5,40") << L{2, 5};
    QTest::newRow("notin") << QByteArray("filterfield=id&filtertype[id]=notin&filtervalue[id]=1,2,3,4,5,6,7,8")
                           << L{9, 10, 11, 12};
    // With a single value, btw behaves as equality.
    QTest::newRow("btw one value is equality") << QByteArray("filterfield=id&filtertype[id]=btw&filtervalue[id]=5")
                                               << L{5};
    // Only the first and last items (1 and 9) bound the range; the middle 3 plays no part.
    QTest::newRow("btw uses first and last") << QByteArray("filterfield=id&filtertype[id]=btw&filtervalue[id]=1,3,9")
                                             << L{1, 2, 3, 4, 5, 6, 7, 8, 9};
    QTest::newRow("btw dates") << QByteArray("filterfield=day&filtertype[day]=btw&"
                                             "filtervalue[day]=2024-01-05,2024-01-06")
                               << L{5, 6};
    // Each item counts as a case-ignoring containment: GAM finds gamma (4, 10) and ta finds beta
    // (1, 7).
    QTest::newRow("inlike") << QByteArray("filterfield=name&filtertype[name]=inlike&filtervalue[name]=GAM,ta")
                            << L{1, 4, 7, 10};
    // The list engine accepts lt on a boolean, with false ordered below true, so the even ids
    // (flag false) match. The SQL side refuses this same filter in tst_restarguments.
    QTest::newRow("lt on boolean is accepted") << QByteArray("filterfield=flag&filtertype[flag]=lt&"
                                                             "filtervalue[flag]=true")
                                               << L{2, 4, 6, 8, 10, 12};
    // Filters are ANDed. The alpha-like names sit on ids 2, 6, 8 and 12, all with flag false, so
    // nothing passes.
    QTest::newRow("two filters") << QByteArray("filterfield=name&filtertype[name]=like&filtervalue[name]=alpha&"
                                               "filterfield=flag&filtervalue[flag]=true")
                                 << L{};
    // Every sample name contains 'a' ignoring case, so the result reduces to the flag filter: the
    // odd ids.
    QTest::newRow("two filters some") << QByteArray("filterfield=name&filtertype[name]=like&filtervalue[name]=a&"
                                                    "filterfield=flag&filtervalue[flag]=true")
                                      << L{1, 3, 5, 7, 9, 11};
}

// With no paging, the page equals the filtered rows. rowMatches must agree, row by row, with
// membership in the expected ids.
void TestListQuery::filtersByType()
{
    QFETCH(QByteArray, query);
    QFETCH(QList<int>, ids);

    std::vector<Rec> records = sampleRecords(12);
    auto list = makeQuery(records);
    QString error;
    QVERIFY2(list->applyArguments(argumentsOf(query), {}, recDescription(), error), qPrintable(error));
    QCOMPARE(idsOf(list->filteredRows()), ids);
    QCOMPARE(idsOf(list->pageRows()), ids);
    for (Rec *rec : list->allRows())
        QCOMPARE(list->rowMatches(rec), ids.contains(rec->id));
}

// The error text must match exactly. The list of allowed fields follows the description's order,
// "extra" and "hidden" included.
void TestListQuery::refusesFieldsAndValues_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QString>("error");

    QTest::newRow("unknown filter field")
        << QByteArray("filterfield=zz&filtervalue[zz]=1")
        << "Недопустимое поле для фильтрации filterfield=zz. Допустимые поля: id, name, day, flag, note, weight, "
           "extra, hidden";
    QTest::newRow("filter field without column") << QByteArray("filterfield=extra&filtervalue[extra]=1")
                                                 << "Поле filterfield=extra не доступно для фильтрации";
    QTest::newRow("filter field forbidden") << QByteArray("filterfield=hidden&filtervalue[hidden]=1")
                                            << "Поле filterfield=hidden запрещено для фильтрации";
    QTest::newRow("order field without column") << QByteArray("order[extra]=asc")
                                                << "Поле order[extra] не доступно для сортировки";
    // The first order item is valid; the error names the field that is not sortable.
    QTest::newRow("order field not sortable") << QByteArray("order[name]=asc&order[hidden]=asc")
                                              << "Поле order[hidden] не доступно для сортировки";
    QTest::newRow("integer value not a number")
        << QByteArray("filterfield=id&filtervalue[id]=abc")
        << "Задано некорректное значение 'abc' для поля filterfield=id, ожидался тип данных integer";
    // The error quotes the whole value text, not just the bad item.
    QTest::newRow("list item not a number")
        << QByteArray("filterfield=id&filtertype[id]=in&filtervalue[id]=1,x")
        << "Задано некорректное значение '1,x' для поля filterfield=id, ожидался тип данных integer";
    QTest::newRow("date unreadable")
        << QByteArray("filterfield=day&filtertype[day]=ge&filtervalue[day]=2024-13-01")
        << "Задано некорректное значение '2024-13-01' для поля filterfield=day, ожидался тип данных date";
    QTest::newRow("value missing") << QByteArray("filterfield=weight&filtertype[weight]=gt")
                                   << "Не задано значение для поля filterfield=weight";
    QTest::newRow("page below one with size")
        << QByteArray("page=0&per_page=10")
        << "Задано некорректное значение параметра page=0: номер страницы должен быть целым числом от 1";
}

// A refused request must report the exact text. It also leaves the original six rows in place.
void TestListQuery::refusesFieldsAndValues()
{
    QFETCH(QByteArray, query);
    QFETCH(QString, error);

    std::vector<Rec> records = sampleRecords(6);
    auto list = makeQuery(records);
    QString failure;
    QVERIFY(!list->applyArguments(argumentsOf(query), {}, recDescription(), failure));
    QCOMPARE(failure, error);
    QCOMPARE(list->rowCount(), 6);  // a refused request leaves the rows as they were
}

// Trace of name asc, id desc: ab*c has ids 3 and 9, giving 9, 3 ('*' sorts below 'c'). abc gives
// 11, 5. The alpha group gives 12, 8, 6, 2. beta gives 7, 1, and gamma gives 10, 4. After sorting,
// the cursor sits on the first row.
void TestListQuery::ordersByNameIgnoringCaseThenIdDescending()
{
    std::vector<Rec> records = sampleRecords(12);
    auto list = makeQuery(records);
    QString error;
    QVERIFY2(list->applyArguments(argumentsOf("order[name]=asc&order[id]=desc"), {}, recDescription(), error),
             qPrintable(error));
    // ab*c < abc < alpha (= Alpha = ALPHA) < beta < gamma
    QCOMPARE(idsOf(list->filteredRows()), (QList<int>{9, 3, 11, 5, 12, 8, 6, 2, 7, 1, 10, 4}));
    QCOMPARE(list->currentRowIndex(), 0);
    QCOMPARE(list->currentRow()->id, 9);
}

// distinctNames sets how many different names exist. It also seeds the generator, so each data row
// is reproducible.
void TestListQuery::ordersRandomListLikeReference_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<int>("distinctNames");

    QTest::newRow("name asc, id desc") << QByteArray("order[name]=asc&order[id]=desc") << 200;
    QTest::newRow("note desc, day asc, id asc") << QByteArray("order[note]=desc&order[day]=asc&order[id]=asc") << 50;
    QTest::newRow("few keys, many ties") << QByteArray("order[flag]=desc&order[name]=asc") << 3;
    QTest::newRow("filtered and paged")
        << QByteArray("filterfield=weight&filtertype[weight]=lt&filtervalue[weight]=500&order[weight]=desc"
                      "&order[name]=asc&page=3&per_page=100")
        << 20;
}

void TestListQuery::ordersRandomListLikeReference()
{
    QFETCH(QByteArray, query);
    QFETCH(int, distinctNames);

    // A random list of 10k records whose columns have many equal values,
    // texts differing only in letter case and null notes.
    QRandomGenerator random(20240101u + quint32(distinctNames));
    std::vector<Rec> records(10000);
    for (size_t i = 0; i < records.size(); ++i) {
        Rec &rec = records[i];
        // 10000 ids drawn from 0..4999 repeat often. Combined with few distinct keys, many rows
        // tie on every order item.
        rec.id = int(random.bounded(5000));
        QString name = QStringLiteral("n%1").arg(random.bounded(distinctNames));
        if (random.bounded(2))
            name = name.toUpper();
        rec.name = name;
        rec.day = QDate(2024, 1, 1).addDays(random.bounded(30));
        rec.flag = random.bounded(2) == 1;
        const int note = random.bounded(12);
        // 1 in 12 notes is null, 1 in 12 is an empty text, and the rest are Note1..Note11. The
        // reference maps null to empty text, which matches compareListValues treating a null and
        // "" as equal.
        rec.note = note == 0 ? QVariant() : (note == 1 ? QVariant(QString()) : QVariant(QStringLiteral("Note%1").arg(note)));
        rec.weight = random.bounded(1000) * 1.0;
    }
    auto list = makeQuery(records);
    const RestArguments arguments = argumentsOf(query);
    QString error;
    QVERIFY2(list->applyArguments(arguments, {}, recDescription(), error), qPrintable(error));

    // Reference: the same filter and a stable sort by keys computed
    // independently (folded names, null notes as empty texts).
    struct Key
    {
        QVariant value;
        bool descending;
    };
    // Computes keys independently of the engine: folded text for name and note, and flag as 0 or
    // 1. Any other field falls back to id.
    const auto keyOf = [](const Rec *rec, const QString &field) -> QVariant {
        if (field == QLatin1String("name"))
            return rec->name.toCaseFolded();
        if (field == QLatin1String("note"))
            return rec->note.toString().toCaseFolded();
        if (field == QLatin1String("day"))
            return rec->day;
        if (field == QLatin1String("flag"))
            return int(rec->flag);
        if (field == QLatin1String("weight"))
            return rec->weight;
        return rec->id;
    };
    // Dispatches on the type of the first key only. That is sound because both keys come from the
    // same field through keyOf.
    const auto lessKey = [](const QVariant &a, const QVariant &b) {
        switch (a.userType()) {
        case QMetaType::QString:
            return a.toString() < b.toString();
        case QMetaType::QDate:
            return a.toDate() < b.toDate();
        case QMetaType::Double:
            return a.toDouble() < b.toDouble();
        default:
            return a.toInt() < b.toInt();
        }
    };
    QList<Rec *> expected;
    for (Rec &rec : records) {
        // Only the "filtered and paged" row carries a filter, and it is weight < 500. The
        // reference hard-codes that condition instead of parsing it.
        if (!query.contains("filterfield") || rec.weight < 500)
            expected.append(&rec);
    }
    const QList<OrderField> orders = arguments.orderFields();
    // Compares lexicographically over the order items, flipping the result for descending ones. A
    // full tie returns false, so stable_sort keeps input order, although the engine is not
    // required to.
    const auto before = [&](const Rec *a, const Rec *b) {
        for (const OrderField &order : orders) {
            const QVariant ka = keyOf(a, order.field());
            const QVariant kb = keyOf(b, order.field());
            if (lessKey(ka, kb))
                return !order.descending();
            if (lessKey(kb, ka))
                return bool(order.descending());
        }
        return false;
    };
    std::stable_sort(expected.begin(), expected.end(), before);

    const QList<Rec *> actual = list->filteredRows();
    QCOMPARE(actual.size(), expected.size());
    // Rows are compared by position; tied rows may differ, so only the keys must be equivalent.
    for (int i = 0; i < actual.size(); ++i) {
        // Rows with equal keys may come in any order: compare the keys.
        QVERIFY2(!before(actual.at(i), expected.at(i)) && !before(expected.at(i), actual.at(i)),
                 qPrintable(QStringLiteral("row %1 differs").arg(i)));
    }
    // Every record is there once.
    QList<Rec *> sortedActual = actual;
    QList<Rec *> sortedExpected = expected;
    // Sorting both lists by pointer value and comparing them checks that each record appears
    // exactly once in both.
    std::sort(sortedActual.begin(), sortedActual.end());
    std::sort(sortedExpected.begin(), sortedExpected.end());
    QVERIFY(sortedActual == sortedExpected);

    // The expected page starts at pageIndex * pageSize, clamped to the row count; a size of 0 or
    // less counts as 0. mid with -1 takes the rest. Example: page=3&per_page=100 gives index 2,
    // start 200, and rows 200..299.
    const int start = qMin(arguments.pageIndex() * qMax(list->pageSize(), 0), actual.size());
    QCOMPARE(list->pageRows(), actual.mid(start, list->pageSize() > 0 ? list->pageSize() : -1));
}

// Checks that compareListValues is a strict weak order over mixed types. Each value must equal
// itself, swapping the arguments must negate the sign, and a ≤ b ≤ c must give a ≤ c across all
// 19³ triples.
void TestListQuery::comparatorIsAStrictWeakOrdering()
{
    // Values a column may mix: nulls, empty and case-different texts,
    // numbers of several types, dates and times.
    const QVariantList values = {QVariant(),
                                 QVariant(QString()),
                                 QVariant(QStringLiteral("")),
                                 QVariant(QStringLiteral("abc")),
                                 QVariant(QStringLiteral("ABC")),
                                 QVariant(QStringLiteral("abd")),
                                 QVariant(5),
                                 QVariant(qlonglong(5)),
                                 QVariant(5.5),
                                 QVariant(qQNaN()),
                                 QVariant(true),
                                 QVariant(quint64(18446744073709551615ull)),
                                 QVariant(qlonglong(-1)),
                                 QVariant(QDate(2024, 1, 2)),
                                 QVariant(QDateTime(QDate(2024, 1, 2), QTime(0, 0))),
                                 QVariant(QDateTime(QDate(2024, 1, 1), QTime(23, 0))),
                                 QVariant(QDate()),
                                 QVariant(QTime(10, 0)),
                                 QVariant(QUuid::createUuid())};
    for (const QVariant &a : values) {
        QCOMPARE(compareListValues(a, a), 0);
        for (const QVariant &b : values) {
            const int ab = compareListValues(a, b);
            QCOMPARE(compareListValues(b, a), -ab);
            for (const QVariant &c : values) {
                const int bc = compareListValues(b, c);
                const int ac = compareListValues(a, c);
                // If a ≤ b and b ≤ c, then a ≤ c, and a strict step on either side must make a <
                // c.
                if (ab <= 0 && bc <= 0)
                    QVERIFY2(ac <= 0 && (ac < 0 || (ab == 0 && bc == 0)),
                             qPrintable(QStringLiteral("%1 %2 %3").arg(a.toString(), b.toString(), c.toString())));
            }
        }
    }
    // Spot checks: texts compare ignoring case, a null sorts below a non-empty text but equals "",
    // an int sorts below a larger double, and signed -1 sorts below unsigned 1.
    QCOMPARE(compareListValues(QStringLiteral("abc"), QStringLiteral("ABC")), 0);
    QVERIFY(compareListValues(QVariant(), QStringLiteral("a")) < 0);
    QCOMPARE(compareListValues(QVariant(), QStringLiteral("")), 0);
    QVERIFY(compareListValues(5, 5.5) < 0);
    QVERIFY(compareListValues(qlonglong(-1), quint64(1)) < 0);
}

// A column reads whatever row the cursor is on. next() advances and returns false past the last
// row, after which value() is invalid because recValue receives null. column() returns null for
// "extra", which has no column.
void TestListQuery::columnsFollowTheCursor()
{
    std::vector<Rec> records = sampleRecords(3);
    auto list = makeQuery(records);
    const ListColumn<Rec> *name = list->column(QStringLiteral("name"));
    QVERIFY(name);
    QCOMPARE(name->value(), QVariant(QStringLiteral("beta")));
    QVERIFY(list->next());
    QCOMPARE(name->value(), QVariant(QStringLiteral("Alpha")));
    QCOMPARE(list->value(QStringLiteral("id")), QVariant(2));
    QVERIFY(list->next());
    QVERIFY(!list->next());
    QVERIFY(!name->value().isValid());
    QVERIFY(!list->column(QStringLiteral("extra")));
}

void TestListQuery::ownedRowsAreDeletedWithTheQuery()
{
    // The leak check of the test run fails this test when the query leaves
    // its owned records behind.
    QList<Rec *> rows;
    for (int i = 0; i < 5; ++i)
        rows.append(new Rec{i, QStringLiteral("r"), QDate(), false, QVariant(), 0.0});
    // Nothing here deletes a record. The leak check therefore depends on the query freeing all
    // five, including the three its filter drops.
    Query list(recColumns(), &recValue);
    list.setOwnsRows(true);
    list.buildColumns();
    list.setRows(rows);
    QString error;
    QVERIFY(list.applyArguments(argumentsOf("filterfield=id&filtertype[id]=gt&filtervalue[id]=2"), {},
                                recDescription(), error));
    // Ids run 0..4, so gt 2 keeps 3 and 4.
    QCOMPARE(list.rowCount(), 2);
}

QTEST_GUILESS_MAIN(TestListQuery)
#include "tst_listquery.moc"
