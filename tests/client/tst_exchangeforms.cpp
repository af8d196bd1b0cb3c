/*
 * Checks the client shell's JSON exchange forms with Qt Test. Readers fill Measure, ErrMeasure,
 * UserAccount and CorrelCoef from QJsonObject keys, and writers build objects for UserAccount and
 * Carriage. The cases fix the type rules: a key with the wrong JSON type reads as its default and
 * is not converted, and integer readers accept only whole numbers that fit. Reading a user
 * resolves module ids through a ProgModuleDirectory and fails on an unknown id. The value-text
 * helpers map numeric codes to labels, and codes outside the table fall back to a default.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include "client/shell/exchangeforms.h"
#include "client/shell/progmoduledirectory.h"
#include "client/shell/valuetext.h"

using namespace Axl::Client;
using namespace Axl::Wear;
using Axl::Accounts::ProgModule;
using Axl::Accounts::UserAccount;

// Each private slot is one Qt Test case. A slot ending in _data supplies rows, and the slot of the
// same name without that suffix runs once per row.
class TestExchangeForms : public QObject
{
    Q_OBJECT

private slots:
    void measureObjectIsRead();
    void missingOrMistypedMeasureKeysGiveDefaults();
    void errMeasureReadsRestored();
    void userIsReadAgainstTheDirectory();
    void userWithUnknownModuleFails();
    void userBodyHoldsHashAndModules();
    void correlCoefIsRead();
    void carriageObjectMarksNulls();
    void argumentsAreWrapped();

    void valueTables_data();
    void valueTables();
    void valueHelpers();
    void jsonNumbers_data();
    void jsonNumbers();
};

void TestExchangeForms::measureObjectIsRead()
{
    // Text values carry surrounding blanks to show that crg_num and name are trimmed. uncertain is
    // a JSON null, which reads as an empty string.
    QJsonObject object{{"crg_num", "  12345 "}, {"time", "2023-07-15T08:05:09"}, {"name", " Участок "},
                       {"start_code", "1"}, {"stop_code", "2"}, {"rail_way", "ОКТ"}, {"vervalue", "да"},
                       {"mileage", 150000}, {"uncertain", QJsonValue()}, {"speed", 80}, {"stt_id", 4}};
    // The 16 wear keys get i + 0.25, so the key at index i reads back as i + 0.25. For example,
    // tgl1 at index 0 is 0.25, tol1 at index 8 is 8.25 and tor4 at index 15 is 15.25.
    const char *names[] = {"tgl1", "tgr1", "tgl2", "tgr2", "tgl3", "tgr3", "tgl4", "tgr4",
                           "tol1", "tor1", "tol2", "tor2", "tol3", "tor3", "tol4", "tor4"};
    for (int i = 0; i < 16; ++i)
        object.insert(names[i], i + 0.25);
    Measure measure;
    // A speed set beforehand proves that the reader leaves the field alone, even though the object
    // has a speed key of 80.
    measure.setSpeed(7);
    measureFromJson(object, measure);
    QCOMPARE(measure.crgNum(), QString("12345"));
    QCOMPARE(measure.time(), QDateTime(QDate(2023, 7, 15), QTime(8, 5, 9)));
    QCOMPARE(measure.name(), QString("Участок"));
    QCOMPARE(measure.railWay(), QString("ОКТ"));
    QCOMPARE(measure.mileage(), 150000);
    QCOMPARE(measure.uncertain(), QString());
    QCOMPARE(measure.speed(), 7);  // not read
    QCOMPARE(measure.sttId(), 4);
    QCOMPARE(measure.tgl1(), 0.25);
    QCOMPARE(measure.tol1(), 8.25);
    QCOMPARE(measure.tor4(), 15.25);
}

void TestExchangeForms::missingOrMistypedMeasureKeysGiveDefaults()
{
    Measure measure;
    // Every value here has the wrong JSON type or format: a number for crg_num, a dotted date for
    // time, and strings for mileage and tgl1.
    measureFromJson(QJsonObject{{"crg_num", 5}, {"time", "15.07.2023"}, {"mileage", "100"}, {"tgl1", "1.5"}},
                    measure);
    QCOMPARE(measure.crgNum(), QString());
    QVERIFY(!measure.time().isValid());
    // Integers default to -1 and doubles to 0.0. stt_id is absent from the object and also gives
    // -1.
    QCOMPARE(measure.mileage(), -1);
    QCOMPARE(measure.tgl1(), 0.0);
    QCOMPARE(measure.sttId(), -1);
    // A double with a fraction is not truncated, so 1.5 leaves mileage at -1.
    measureFromJson(QJsonObject{{"mileage", 1.5}}, measure);
    QCOMPARE(measure.mileage(), -1);
}

void TestExchangeForms::errMeasureReadsRestored()
{
    ErrMeasure errMeasure;
    // restored is read only from a JSON bool. The integer 1 in the second call gives false, so a
    // repeated read resets the flag rather than keeping the earlier true.
    errMeasureFromJson(QJsonObject{{"crg_num", "1"}, {"restored", true}, {"stt_id", 3}}, errMeasure);
    QVERIFY(errMeasure.isRestored());
    errMeasureFromJson(QJsonObject{{"restored", 1}}, errMeasure);
    QVERIFY(!errMeasure.isRestored());
}

void TestExchangeForms::userIsReadAgainstTheDirectory()
{
    // The directory holds the ProgModule objects that a non-owning account points at.
    ProgModuleDirectory directory;
    directory.insert(new ProgModule(1, "Загрузка"));
    directory.insert(new ProgModule(3, "Пользователи"));
    // usr_name and usr_hash are present but not read, as the empty hash checked below shows.
    const QJsonObject object{{"usr_login", "ivanov"}, {"usr_last_name", "Иванов"}, {"usr_first_name", "Иван"},
                             {"usr_middle_name", QJsonValue()}, {"usr_name", "ignored"}, {"usr_hash", "ignored"},
                             {"prog_modules", QJsonArray{QJsonObject{{"pmd_id", 3}}, QJsonObject{{"pmd_id", 1}}}}};
    QString error;
    // With false, the account stores the directory's own pointers, as the identity check with
    // directory.value(3) shows.
    UserAccount shared(false);
    QVERIFY(userFromJson(object, shared, directory, error));
    QCOMPARE(shared.login(), QString("ivanov"));
    QCOMPARE(shared.lastName(), QString("Иванов"));
    QCOMPARE(shared.middleName(), QString());
    QCOMPARE(shared.hash(), QString());
    QCOMPARE(shared.modules().size(), 2);
    // Modules keep the order of the prog_modules array, so id 3 comes before id 1.
    QCOMPARE(shared.modules().at(0), directory.value(3));

    // With true, the account holds its own objects: the pointer differs from the directory's, but
    // the name matches.
    UserAccount owning(true);
    QVERIFY(userFromJson(object, owning, directory, error));
    QVERIFY(owning.modules().at(0) != directory.value(3));
    QCOMPARE(owning.modules().at(0)->name(), QString("Пользователи"));

    UserAccount none(false);
    // A prog_modules value that is a string rather than an array is skipped, and the read still
    // succeeds with no modules.
    QVERIFY(userFromJson(QJsonObject{{"usr_login", "x"}, {"prog_modules", "1,2"}}, none, directory, error));
    QVERIFY(none.modules().isEmpty());
}

void TestExchangeForms::userWithUnknownModuleFails()
{
    ProgModuleDirectory directory;
    directory.insert(new ProgModule(1, "Загрузка"));
    UserAccount account(false);
    QString error;
    // Id 1 is found and added before id 9 fails. The account therefore keeps one module, and error
    // names the id it could not find.
    QVERIFY(!userFromJson(QJsonObject{{"prog_modules", QJsonArray{QJsonObject{{"pmd_id", 1}}, QJsonObject{{"pmd_id", 9}}}}},
                          account, directory, error));
    QCOMPARE(error, QString("В справочниках не найден программный модуль с идентификатором [9]"));
    QCOMPARE(account.modules().size(), 1);
    // An entry without pmd_id is looked up as -1, which also fails.
    QVERIFY(!userFromJson(QJsonObject{{"prog_modules", QJsonArray{QJsonObject()}}}, account, directory, error));
    QCOMPARE(error, QString("В справочниках не найден программный модуль с идентификатором [-1]"));
}

void TestExchangeForms::userBodyHoldsHashAndModules()
{
    // The modules live on the stack, and the account is built with false, so it only points at
    // them.
    ProgModule loads(1, "Загрузка");
    ProgModule users(3, "Пользователи");
    UserAccount account(false);
    account.setLogin("ivanov");
    account.setLastName("Иванов");
    account.setFirstName("Иван");
    account.setHash("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
    account.addModule(&users);
    account.addModule(&loads);
    // The writer emits usr_middle_name as an empty string when none is set, always includes
    // usr_hash, and writes each module as pmd_id plus pmd_name in the order the modules were
    // added.
    const QJsonObject expected{{"usr_login", "ivanov"}, {"usr_last_name", "Иванов"}, {"usr_first_name", "Иван"},
                               {"usr_middle_name", ""},
                               {"usr_hash", "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"},
                               {"prog_modules", QJsonArray{QJsonObject{{"pmd_id", 3}, {"pmd_name", "Пользователи"}},
                                                           QJsonObject{{"pmd_id", 1}, {"pmd_name", "Загрузка"}}}}};
    QCOMPARE(userToJson(account), expected);
    // An empty hash is written as an explicit JSON null, and the key stays present, as the next
    // two checks require.
    account.setHash(QString());
    QVERIFY(userToJson(account).value("usr_hash").isNull());
    QVERIFY(userToJson(account).contains("usr_hash"));
}

void TestExchangeForms::correlCoefIsRead()
{
    CorrelCoef coef;
    // crc_gr_right_mirr is the integer 1 and still reads as 1.0. crc_ob_right is text and reads as
    // 0.0. crc_ob_left_mirr is absent and also gives 0.0.
    correlCoefFromJson(QJsonObject{{"cls_id", 52}, {"crc_gr_left", 0.5}, {"crc_gr_right", 0.25},
                                   {"crc_gr_left_mirr", -0.5}, {"crc_gr_right_mirr", 1},
                                   {"crc_ob_left", 0.125}, {"crc_ob_right", "x"}, {"crc_ob_right_mirr", 0.75}},
                       coef);
    QCOMPARE(coef.clsId(), 52);
    QCOMPARE(coef.grLeft(), 0.5);
    QCOMPARE(coef.grRight(), 0.25);
    QCOMPARE(coef.grLeftMirr(), -0.5);
    QCOMPARE(coef.grRightMirr(), 1.0);
    QCOMPARE(coef.obLeft(), 0.125);
    QCOMPARE(coef.obRight(), 0.0);
    QCOMPARE(coef.obLeftMirr(), 0.0);
    QCOMPARE(coef.obRightMirr(), 0.75);
    CorrelCoef empty;
    // A missing cls_id reads as 0 here, unlike the integer fields of Measure, which give -1.
    correlCoefFromJson(QJsonObject(), empty);
    QCOMPARE(empty.clsId(), 0);
}

void TestExchangeForms::carriageObjectMarksNulls()
{
    Carriage carriage;
    // A default Carriage writes null only for number and days. State and published are written as
    // 0 and false.
    QCOMPARE(carriageToJson(carriage), (QJsonObject{{"crg_num", QJsonValue()}, {"crg_days", QJsonValue()},
                                                    {"crg_state", 0}, {"crg_is_pub", false}}));
    carriage.setNumber("12345");
    // kNoDayLimit is written as the plain integer 2147483647, not as null.
    carriage.setDays(Carriage::kNoDayLimit);
    carriage.setState(3);
    carriage.setPublished(true);
    QCOMPARE(carriageToJson(carriage), (QJsonObject{{"crg_num", "12345"}, {"crg_days", 2147483647},
                                                    {"crg_state", 3}, {"crg_is_pub", true}}));
}

void TestExchangeForms::argumentsAreWrapped()
{
    // Keys come out sorted and compact, so b, given first, follows a in the output.
    QCOMPARE(wrapArguments(QJsonObject{{"b", 1}, {"a", "x y"}}), QByteArray(R"({"arguments":{"a":"x y","b":1}})"));
    QCOMPARE(wrapArguments(QJsonObject()), QByteArray(R"({"arguments":{}})"));
    // A qint64 beyond 32 bits is written as an exact integer. The indented form uses four spaces
    // per level and ends with a newline.
    QCOMPARE(wrapArgumentsIndented(QJsonObject{{"lds_id", qint64(5000000000)}}),
             QByteArray("{\n    \"arguments\": {\n        \"lds_id\": 5000000000\n    }\n}\n"));
}

void TestExchangeForms::valueTables_data()
{
    // Each row gives the expected side, state and parameter-type text for one code. Codes without
    // an entry give an empty side and type.
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("side");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("type");
    QTest::newRow("0") << 0 << "" << "Неизвестно" << "";
    QTest::newRow("1") << 1 << "Л" << "Критическое" << "Обод";
    QTest::newRow("2") << 2 << "П" << "На контроле" << "Гребень";
    QTest::newRow("3") << 3 << "" << "Нормальное" << "";
    QTest::newRow("4") << 4 << "" << "Недостаточно данных" << "";
    QTest::newRow("5") << 5 << "" << "Неизвестно" << "";
    // Codes 5 and -1 lie outside the table and give the same state text as 0.
    QTest::newRow("-1") << -1 << "" << "Неизвестно" << "";
}

void TestExchangeForms::valueTables()
{
    QFETCH(int, code);
    QFETCH(QString, side);
    QFETCH(QString, state);
    QFETCH(QString, type);
    QCOMPARE(wheelSideText(code), side);
    QCOMPARE(wheelStateText(code), state);
    QCOMPARE(parmTypeText(code), type);
}

void TestExchangeForms::valueHelpers()
{
    // intToText uses the fallback for -1, while 0 and the largest int are printed as numbers.
    QCOMPARE(intToText(-1, "нет"), QString("нет"));
    QCOMPARE(intToText(0, "нет"), QString("0"));
    QCOMPARE(intToText(2147483647, "нет"), QString("2147483647"));
    // intToVariant gives an invalid QVariant for a negative value such as -5, but a valid one for
    // 0.
    QVERIFY(!intToVariant(-5).isValid());
    QCOMPARE(intToVariant(0), QVariant(0));
    // An ISO yyyy-MM-dd string becomes dd.MM.yyyy. An empty string, month 13 and a JSON number all
    // give an empty string.
    QCOMPARE(jsonDateToText(QJsonValue("2023-07-15")), QString("15.07.2023"));
    QCOMPARE(jsonDateToText(QJsonValue("")), QString());
    QCOMPARE(jsonDateToText(QJsonValue("2023-13-45")), QString());
    QCOMPARE(jsonDateToText(QJsonValue(20230715)), QString());
    QCOMPARE(jsonToDate(QJsonValue("2023-07-15")), QDate(2023, 7, 15));
    // jsonToDouble does not parse strings, so the text 1.5 gives 0.0.
    QCOMPARE(jsonToDouble(QJsonValue("1.5")), 0.0);
    QCOMPARE(jsonToDouble(QJsonValue(1.5)), 1.5);
}

void TestExchangeForms::jsonNumbers_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("asInt");
    QTest::addColumn<qint64>("asInt64");
    // Each row parses one JSON array element and gives what jsonToInt and jsonToInt64 with
    // fallback -1 should return.
    QTest::newRow("small") << QByteArray("[42]") << 42 << qint64(42);
    QTest::newRow("negative") << QByteArray("[-7]") << -7 << qint64(-7);
    // 5000000000 exceeds int, so jsonToInt gives -1 while jsonToInt64 keeps the value.
    QTest::newRow("beyond 32 bits") << QByteArray("[5000000000]") << -1 << qint64(5000000000);
    // 9007199254740993 is 2^53 + 1, which a double cannot hold exactly. The row expects the exact
    // integer back.
    QTest::newRow("beyond 2^53") << QByteArray("[9007199254740993]") << -1 << qint64(9007199254740993);
    // A fraction is refused by both readers, but 3.0 in the next row is whole and is accepted.
    QTest::newRow("fraction") << QByteArray("[1.5]") << -1 << qint64(-1);
    QTest::newRow("whole double") << QByteArray("[3.0]") << 3 << qint64(3);
    // 1e300 is a whole double far beyond 64 bits, so both readers give -1.
    QTest::newRow("huge") << QByteArray("[1e300]") << -1 << qint64(-1);
    // Text, null and bool are never converted, even when the text holds digits.
    QTest::newRow("text") << QByteArray("[\"5\"]") << -1 << qint64(-1);
    QTest::newRow("null") << QByteArray("[null]") << -1 << qint64(-1);
    QTest::newRow("bool") << QByteArray("[true]") << -1 << qint64(-1);
}

void TestExchangeForms::jsonNumbers()
{
    QFETCH(QByteArray, json);
    QFETCH(int, asInt);
    QFETCH(qint64, asInt64);
    // Each number is wrapped in a one-element array so that fromJson can parse it, then taken back
    // out with at(0).
    const QJsonValue value = QJsonDocument::fromJson(json).array().at(0);
    QCOMPARE(jsonToInt(value), asInt);
    QCOMPARE(jsonToInt64(value, -1), asInt64);
}

QTEST_GUILESS_MAIN(TestExchangeForms)
#include "tst_exchangeforms.moc"
