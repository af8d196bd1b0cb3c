/*
 * Tests for how RestDataStruct, RestDataItem and RestDataArray keep their fields and how
 * AbstractHandler turns them into JSON schemas. A struct keeps a list table and a detail table.
 * Format 1 picks the list table, 2 the detail table, and 3 adds a field to both. Each schema is
 * serialised compactly and compared byte for byte with a golden string. The other tests check
 * field order, replacement by name, ownership on replace, and deep copies.
 */
#include "lib/restdb/abstracthandler.h"
#include "lib/restdb/restdatastruct.h"

#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

using namespace Axl::RestDb;

namespace {

// QJsonObject keeps its keys sorted, so the golden strings list keys alphabetically whatever order
// the schema code inserted them in; arrays keep their own order.
QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// structToJsonSchema writes its result into the object passed in and puts the schema under "data";
// only that part is compared, so any other keys of the result are ignored.
QByteArray schemaOf(const RestDataStruct &data, int format)
{
    QJsonObject result;
    AbstractHandler::structToJsonSchema(result, data, format);
    return compact(result.value(QStringLiteral("data")).toObject());
}

// A small description of a user: list and detail share some fields, the
// detail has more.
RestDataStruct userStruct()
{
    // The constructor arguments are name, description, sortable, filterable, type, length and
    // required. usr_login and usr_id are required and go to both tables; usr_note is optional and
    // detail only.
    RestDataStruct data(QStringLiteral("user"), QStringLiteral("Пользователь"));
    data.addField(new RestDataItem(QStringLiteral("usr_login"), QStringLiteral("Логин"), true, true,
                                   QVariant::String, 50, true),
                  RestDataStruct::ListAndDetail);
    data.addField(new RestDataItem(QStringLiteral("usr_id"), QStringLiteral("Ид"), false, false,
                                   QVariant::Uuid, 0, true),
                  RestDataStruct::ListAndDetail);
    data.addField(new RestDataItem(QStringLiteral("usr_note"), QStringLiteral("Примечание"), false,
                                   false, QVariant::String, 200),
                  RestDataStruct::Detail);
    return data;
}

} // namespace

class tst_RestDataStruct : public QObject
{
    Q_OBJECT

private slots:
    void itemSchemaFollowsTypeAndFlags_data();
    void itemSchemaFollowsTypeAndFlags();
    void structSchemasAreGolden();
    void listOnlyStructAnswersEmptyDetailSchema();
    void formatsTextNamesTheTablesPresent();
    void voidDescriptionHasNoFormatAndNoProperties();
    void arrayTakesItemFieldsOfTheSourceFormat_data();
    void arrayTakesItemFieldsOfTheSourceFormat();
    void arraySchemaIsGolden();
    void orderOfFieldsAndRequiredIsInsertionOrder();
    void sameNameReplacesFieldInPlace();
    void copiesAreDeep();
};

// The strings keep the given length as maxLength, while uuid, date, time and datetime get fixed
// lengths of 40, 10, 8 and 19 whatever is passed (time with 99 still gives 8). Numbers and
// booleans get no maxLength. The pattern is the type word, if any, then one word per set flag,
// each after a space; a plain string gets an empty pattern.
void tst_RestDataStruct::itemSchemaFollowsTypeAndFlags_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("sortable");
    QTest::addColumn<bool>("filterable");
    QTest::addColumn<QByteArray>("schema");

    QTest::newRow("string sortable")
        << int(QVariant::String) << 50 << true << false
        << QByteArray(R"({"description":"d","maxLength":50,"pattern":" сортируемое","type":"string"})");
    QTest::newRow("plain string has empty pattern")
        << int(QVariant::String) << 7 << false << false
        << QByteArray(R"({"description":"d","maxLength":7,"pattern":"","type":"string"})");
    QTest::newRow("bytearray is a string")
        << int(QVariant::ByteArray) << 3 << false << true
        << QByteArray(R"({"description":"d","maxLength":3,"pattern":" фильтруемое","type":"string"})");
    QTest::newRow("uuid is 40 long")
        << int(QVariant::Uuid) << 0 << true << true
        << QByteArray(R"({"description":"d","maxLength":40,"pattern":" uuid сортируемое фильтруемое","type":"string"})");
    QTest::newRow("date")
        << int(QVariant::Date) << 0 << false << true
        << QByteArray(R"({"description":"d","maxLength":10,"pattern":" date фильтруемое","type":"string"})");
    QTest::newRow("time")
        << int(QVariant::Time) << 99 << false << false
        << QByteArray(R"({"description":"d","maxLength":8,"pattern":" time","type":"string"})");
    QTest::newRow("datetime")
        << int(QVariant::DateTime) << 0 << true << false
        << QByteArray(R"({"description":"d","maxLength":19,"pattern":" datetime сортируемое","type":"string"})");
    QTest::newRow("integer is a number without length")
        << int(QVariant::Int) << 12 << true << true
        << QByteArray(R"({"description":"d","pattern":" integer сортируемое фильтруемое","type":"number"})");
    QTest::newRow("int64")
        << int(QVariant::LongLong) << 0 << false << false
        << QByteArray(R"({"description":"d","pattern":" int64","type":"number"})");
    QTest::newRow("double")
        << int(QVariant::Double) << 0 << false << true
        << QByteArray(R"({"description":"d","pattern":" double фильтруемое","type":"number"})");
    QTest::newRow("boolean without flags")
        << int(QVariant::Bool) << 5 << false << false
        << QByteArray(R"({"description":"d","pattern":"","type":"boolean"})");
    QTest::newRow("boolean with flags")
        << int(QVariant::Bool) << 0 << true << true
        << QByteArray(R"({"description":"d","pattern":" сортируемое фильтруемое","type":"boolean"})");
    // A type with no mapping becomes "invalid" and still carries the flag words.
    QTest::newRow("other type is invalid")
        << int(QVariant::Map) << 4 << false << true
        << QByteArray(R"({"description":"d","pattern":" фильтруемое","type":"invalid"})");
}

// The item's name "f" and its required flag do not appear in the item schema; only description,
// length, flags and type do.
void tst_RestDataStruct::itemSchemaFollowsTypeAndFlags()
{
    QFETCH(int, type);
    QFETCH(int, length);
    QFETCH(bool, sortable);
    QFETCH(bool, filterable);
    QFETCH(QByteArray, schema);

    const RestDataItem item(QStringLiteral("f"), QStringLiteral("d"), sortable, filterable, type,
                            length, true);
    QCOMPARE(compact(AbstractHandler::fieldToJsonSchema(&item)), schema);
}

// The same struct gives "type":"array" for List and "object" for Detail. "required" keeps
// insertion order (usr_login before usr_id) while "properties" are sorted, and the optional
// usr_note shows only in Detail and not in "required".
void tst_RestDataStruct::structSchemasAreGolden()
{
    const RestDataStruct data = userStruct();
    QCOMPARE(schemaOf(data, RestDataStruct::List),
             QByteArray(R"({"$schema":"http://json-schema.org/draft-04/schema#","additionalProperties":false,)"
                        R"("description":"Пользователь","properties":{)"
                        R"("usr_id":{"description":"Ид","maxLength":40,"pattern":" uuid","type":"string"},)"
                        R"("usr_login":{"description":"Логин","maxLength":50,"pattern":" сортируемое фильтруемое","type":"string"}},)"
                        R"("required":["usr_login","usr_id"],"type":"array"})"));
    QCOMPARE(schemaOf(data, RestDataStruct::Detail),
             QByteArray(R"({"$schema":"http://json-schema.org/draft-04/schema#","additionalProperties":false,)"
                        R"("description":"Пользователь","properties":{)"
                        R"("usr_id":{"description":"Ид","maxLength":40,"pattern":" uuid","type":"string"},)"
                        R"("usr_login":{"description":"Логин","maxLength":50,"pattern":" сортируемое фильтруемое","type":"string"},)"
                        R"("usr_note":{"description":"Примечание","maxLength":200,"pattern":"","type":"string"}},)"
                        R"("required":["usr_login","usr_id"],"type":"object"})"));
}

// The struct has only a list table, so every Detail query comes back empty or null. A Detail
// schema is still produced, with empty properties and an empty required array.
void tst_RestDataStruct::listOnlyStructAnswersEmptyDetailSchema()
{
    RestDataStruct data(QStringLiteral("carriage"), QStringLiteral("Вагон"));
    data.addField(new RestDataItem(QStringLiteral("crg_num"), QStringLiteral("Номер"), true, true,
                                   QVariant::String, 20, true),
                  RestDataStruct::List);

    QVERIFY(!data.hasFormat(RestDataStruct::Detail));
    QVERIFY(data.fields(RestDataStruct::Detail).isEmpty());
    QCOMPARE(data.field(QStringLiteral("crg_num"), RestDataStruct::Detail), nullptr);
    QVERIFY(data.fieldNames(RestDataStruct::Detail).isEmpty());
    QCOMPARE(schemaOf(data, RestDataStruct::Detail),
             QByteArray(R"({"$schema":"http://json-schema.org/draft-04/schema#","additionalProperties":false,)"
                        R"("description":"Вагон","properties":{},"required":[],"type":"object"})"));
}

// formatsText names the tables that exist. Adding a Detail field creates the detail table next to
// the list table that every new struct has.
void tst_RestDataStruct::formatsTextNamesTheTablesPresent()
{
    RestDataStruct listOnly(QStringLiteral("a"), QStringLiteral("A"));
    QCOMPARE(listOnly.formatsText(), QStringLiteral("list")); // a new struct has a list table

    RestDataStruct both(QStringLiteral("b"), QStringLiteral("B"));
    both.addField(new RestDataItem(QStringLiteral("x"), QString(), false, false, QVariant::Int),
                  RestDataStruct::Detail);
    QCOMPARE(both.formatsText(), QStringLiteral("list, detail"));
}

// The default struct has no table at all, yet a List schema still renders, with its fixed
// description and no properties.
void tst_RestDataStruct::voidDescriptionHasNoFormatAndNoProperties()
{
    const RestDataStruct none;
    QCOMPARE(none.name(), QStringLiteral("void"));
    QCOMPARE(none.description(), QStringLiteral("no data returned"));
    QCOMPARE(none.formatsText(), QString());
    QCOMPARE(schemaOf(none, RestDataStruct::List),
             QByteArray(R"({"$schema":"http://json-schema.org/draft-04/schema#","additionalProperties":false,)"
                        R"("description":"no data returned","properties":{},"required":[],"type":"array"})"));
}

// formats is the bit mask of target tables in the new struct. children are the element names
// expected in the array, and inList/inDetail say in which tables the array field must appear.
void tst_RestDataStruct::arrayTakesItemFieldsOfTheSourceFormat_data()
{
    QTest::addColumn<bool>("sourceHasDetail");
    QTest::addColumn<int>("formats");
    QTest::addColumn<QStringList>("children");
    QTest::addColumn<bool>("inList");
    QTest::addColumn<bool>("inDetail");

    const QStringList listItems = {QStringLiteral("id")};
    const QStringList detailItems = {QStringLiteral("id"), QStringLiteral("note")};
    QTest::newRow("detail wanted, source has it") << true << 2 << detailItems << false << true;
    QTest::newRow("both wanted, source has detail") << true << 3 << detailItems << true << true;
    QTest::newRow("list wanted") << true << 1 << listItems << true << false;
    // The source has no detail table, so the array wanted for detail takes the source's list
    // fields and gets only "id".
    QTest::newRow("detail wanted, source lacks it") << false << 2 << listItems << false << true;
}

// The source holds "id" (list, or both tables), an array named "nested" and, with a detail table,
// the detail-only "note". The children of the copied array show which source table was used.
void tst_RestDataStruct::arrayTakesItemFieldsOfTheSourceFormat()
{
    QFETCH(bool, sourceHasDetail);
    QFETCH(int, formats);
    QFETCH(QStringList, children);
    QFETCH(bool, inList);
    QFETCH(bool, inDetail);

    RestDataStruct source(QStringLiteral("rights"), QStringLiteral("Права"));
    source.addField(new RestDataItem(QStringLiteral("id"), QString(), false, false, QVariant::Int),
                    sourceHasDetail ? 3 : 1);
    // An array of the source is never taken over.
    auto *nested = new RestDataArray(QStringLiteral("nested"), QString());
    nested->append(new RestDataItem(QStringLiteral("n"), QString(), false, false, QVariant::Int));
    source.addField(nested, sourceHasDetail ? 3 : 1);
    if (sourceHasDetail)
        source.addField(new RestDataItem(QStringLiteral("note"), QString(), false, false,
                                         QVariant::String, 10),
                        RestDataStruct::Detail);

    RestDataStruct data(QStringLiteral("user"), QString());
    // The arguments are name, description, required, source struct and target formats. The
    // required flag true is checked on the result below.
    data.addArray(QStringLiteral("rights"), QStringLiteral("Права"), true, source, formats);

    // Both tables are checked on every row, so the array must also be absent from the table the
    // formats did not ask for.
    for (int format : {1, 2}) {
        const bool expected = format == 1 ? inList : inDetail;
        RestDataBase *field = data.field(QStringLiteral("rights"), format);
        QCOMPARE(field != nullptr, expected);
        if (!field)
            continue;
        QCOMPARE(field->kind(), int(RestDataBase::Array));
        QVERIFY(field->isRequired());
        QStringList names;
        // "nested" must never show among the children, even though the source has it in the table
        // that was read.
        for (const RestDataBase *child : static_cast<RestDataArray *>(field)->children())
            names.append(child->name());
        QCOMPARE(names, children);
    }
}

// An array's item schema differs from a struct schema. It has flat data_type, data_length,
// sortable, filterable and required keys, and its elements go under a key named after the array
// itself, each with a "name" key added, in append order.
void tst_RestDataStruct::arraySchemaIsGolden()
{
    RestDataArray array(QStringLiteral("modules"), QStringLiteral("Модули"), true);
    array.append(new RestDataItem(QStringLiteral("pmd_id"), QStringLiteral("Ид"), true, false,
                                  QVariant::Int));
    array.append(new RestDataItem(QStringLiteral("pmd_name"), QStringLiteral("Имя"), false, false,
                                  QVariant::String, 30));
    // pmd_id is an integer given no length, so it has no maxLength; the string pmd_name has 30.
    QCOMPARE(compact(AbstractHandler::fieldToJsonSchema(&array)),
             QByteArray(R"({"data_length":0,"data_type":"array","filterable":false,"modules":[)"
                        R"({"description":"Ид","name":"pmd_id","pattern":" integer сортируемое","type":"number"},)"
                        R"({"description":"Имя","maxLength":30,"name":"pmd_name","pattern":"","type":"string"}],)"
                        R"("required":true,"sortable":false})"));
}

void tst_RestDataStruct::orderOfFieldsAndRequiredIsInsertionOrder()
{
    // Many names, so that a hash order would differ from the insertion order.
    RestDataStruct data(QStringLiteral("s"), QString());
    QStringList names;
    // (i * 17) % 40 runs f0, f17, f34, f11, … and, as 17 and 40 share no divisor, makes 40
    // distinct names in an order unlike their sorted order.
    for (int i = 0; i < 40; ++i) {
        const QString name = QStringLiteral("f%1").arg((i * 17) % 40);
        names.append(name);
        data.addField(new RestDataItem(name, QString(), false, false, QVariant::Int, 0, true), 3);
    }
    QCOMPARE(data.fieldNames(RestDataStruct::List), names);
    QCOMPARE(data.fieldNames(RestDataStruct::Detail), names);

    QJsonObject result;
    AbstractHandler::structToJsonSchema(result, data, RestDataStruct::List);
    const QJsonArray required =
        result.value(QStringLiteral("data")).toObject().value(QStringLiteral("required")).toArray();
    // Each field was added as required, so the schema's required array must repeat the names
    // exactly in insertion order.
    QCOMPARE(required.toVariantList(), QVariant(names).toList());
}

// "a" is added first, then "b", then "a" again with another description and type. The new "a"
// takes the old one's place in both tables, so the order stays a, b.
void tst_RestDataStruct::sameNameReplacesFieldInPlace()
{
    RestDataStruct data(QStringLiteral("s"), QString());
    data.addField(new RestDataItem(QStringLiteral("a"), QStringLiteral("old"), false, false,
                                   QVariant::Int),
                  3);
    data.addField(new RestDataItem(QStringLiteral("b"), QString(), false, false, QVariant::Int), 3);
    // The replaced field and its clone are deleted (LeakSanitizer would report them).
    data.addField(new RestDataItem(QStringLiteral("a"), QStringLiteral("new"), true, false,
                                   QVariant::String, 5),
                  3);
    for (int format : {1, 2}) {
        QCOMPARE(data.fieldNames(format), QStringList({QStringLiteral("a"), QStringLiteral("b")}));
        auto *item = static_cast<RestDataItem *>(data.field(QStringLiteral("a"), format));
        QCOMPARE(item->description(), QStringLiteral("new"));
        QCOMPARE(item->dataType(), int(QVariant::String));
    }
    // Each table holds its own object for a field added with format 3, so the two lookups return
    // different pointers.
    QVERIFY(data.field(QStringLiteral("a"), 1) != data.field(QStringLiteral("a"), 2));

    // Adding the field that is already there keeps it (no double delete).
    RestDataBase *same = data.field(QStringLiteral("b"), RestDataStruct::List);
    data.addField(same, RestDataStruct::List);
    QCOMPARE(data.field(QStringLiteral("b"), RestDataStruct::List), same);
    QCOMPARE(same->name(), QStringLiteral("b"));

    // A field for no format is taken over and freed.
    data.addField(new RestDataItem(QStringLiteral("c"), QString(), false, false, QVariant::Int), 0);
    // "c" reached neither table, so the list still has just "a" and "b".
    QCOMPARE(data.fieldNames(RestDataStruct::List).size(), 2);
}

// copy begins empty. assigned begins with a field "gone" that assignment must drop. original and
// its array source die at the end of the inner block, before the copies are read.
void tst_RestDataStruct::copiesAreDeep()
{
    RestDataStruct copy;
    RestDataStruct assigned(QStringLiteral("x"), QStringLiteral("X"));
    assigned.addField(new RestDataItem(QStringLiteral("gone"), QString(), false, false,
                                       QVariant::Int),
                      1);
    {
        RestDataStruct original = userStruct();
        RestDataStruct rights(QStringLiteral("r"), QString());
        rights.addField(new RestDataItem(QStringLiteral("id"), QString(), false, false,
                                         QVariant::Int),
                        1);
        original.addArray(QStringLiteral("rights"), QString(), false, rights, 3);
        copy = RestDataStruct(original);
        assigned = original;
        // Different pointers for the same field show that the copy made its own items and arrays,
        // not just copied the pointers.
        QVERIFY(copy.field(QStringLiteral("usr_login"), 1) != original.field(QStringLiteral("usr_login"), 1));
        QVERIFY(copy.field(QStringLiteral("rights"), 2) != original.field(QStringLiteral("rights"), 2));
    }
    // The original is gone; the copies still read their own fields (AddressSanitizer
    // would report a use after free otherwise).
    for (const RestDataStruct *data : {&copy, &assigned}) {
        QCOMPARE(data->name(), QStringLiteral("user"));
        QCOMPARE(data->fieldNames(2), QStringList({QStringLiteral("usr_login"), QStringLiteral("usr_id"),
                                                   QStringLiteral("usr_note"), QStringLiteral("rights")}));
        // Assignment replaced the old tables entirely, so the earlier field of assigned is no
        // longer found.
        QCOMPARE(data->field(QStringLiteral("gone"), 1), nullptr);
        const auto *rights = static_cast<RestDataArray *>(data->field(QStringLiteral("rights"), 2));
        QCOMPARE(rights->children().first()->name(), QStringLiteral("id"));
        // The item's length survives both the copy constructor and assignment.
        QCOMPARE(static_cast<RestDataItem *>(data->field(QStringLiteral("usr_login"), 1))->length(), 50);
    }
}

// No application object is created; none of these tests needs an event loop.
QTEST_APPLESS_MAIN(tst_RestDataStruct)
#include "tst_restdatastruct.moc"
