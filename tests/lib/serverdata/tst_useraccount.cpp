/*
 * Tests user accounts, the security profile that holds one and program modules, together with
 * their JSON, SQL-row and structure-description forms. An account's ownership flag decides whether
 * the modules added to it are copied and freed by the account or only referenced. SecurityProfile
 * takes the raw pointer passed to setUser and frees it on replacement and with itself. From that
 * account it derives the login, the display name and the module rights. The row-reading test runs
 * only when a database is available and uses a scratch database.
 */
#include "lib/serverdata/useraccount.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QtTest>

#include <memory>

#include "common/testsupport.h"
#include "lib/restdb/dbutils.h"
#include "lib/restdb/restdatastruct.h"
#include "lib/serverdata/progmodule.h"
#include "lib/serverdata/securityprofile.h"

using namespace Axl::Server;
using Axl::RestDb::RestDataArray;
using Axl::RestDb::RestDataBase;
using Axl::RestDb::RestDataItem;
using Axl::RestDb::RestDataStruct;

namespace {

// owns defaults to true, so accounts built here copy the modules added to them. Callers that pass
// the result to a SecurityProfile call release() so that the profile becomes the only owner.
std::unique_ptr<UserAccount> makeUser(const QString &login, const QString &last, const QString &first,
                                      const QString &middle, bool owns = true)
{
    auto user = std::make_unique<UserAccount>(owns);
    user->setLogin(login);
    user->setLastName(last);
    user->setFirstName(first);
    user->setMiddleName(middle);
    return user;
}

} // namespace

class tst_UserAccount : public QObject
{
    Q_OBJECT

private slots:
    // fullName joins the parts with single spaces exactly as given. An empty last name still
    // leaves a leading space, an empty first or middle name adds nothing, and blanks around a part
    // are not trimmed.
    void buildsFullName_data()
    {
        QTest::addColumn<QString>("last");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("middle");
        QTest::addColumn<QString>("expected");
        QTest::newRow("all three") << "Иванов" << "Иван" << "Иванович" << "Иванов Иван Иванович";
        QTest::newRow("no middle") << "Иванов" << "Иван" << "" << "Иванов Иван";
        QTest::newRow("no last") << "" << "Иван" << "Иванович" << " Иван Иванович";
        QTest::newRow("last only") << "Иванов" << "" << "" << "Иванов";
        QTest::newRow("blanks kept") << " Иванов " << "Иван" << "" << " Иванов  Иван";
        QTest::newRow("nothing") << "" << "" << "" << "";
    }

    void buildsFullName()
    {
        QFETCH(QString, last);
        QFETCH(QString, first);
        QFETCH(QString, middle);
        QFETCH(QString, expected);
        QCOMPARE(makeUser(QStringLiteral("x"), last, first, middle)->fullName(), expected);
    }

    // displayName trims the last name, then appends upper-cased initials of the trimmed first and
    // middle names, each followed by a dot, and then the untrimmed login in parentheses. The rows
    // pin the exact spacing when parts are missing or blank, and that letters outside ASCII and
    // Latin letters both get initials.
    void buildsDisplayName_data()
    {
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("last");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("middle");
        QTest::addColumn<QString>("expected");
        QTest::newRow("initials upper-cased") << "ivanov" << "Иванов" << "иван" << "петрович" << "Иванов И.П. (ivanov)";
        QTest::newRow("login only") << "petrov" << "" << "" << "" << " (petrov)";
        QTest::newRow("blanks trimmed, yo") << "petrov" << "  Петров " << "пётр" << "" << "Петров П. (petrov)";
        QTest::newRow("yo initial") << "yo" << "Ёлкин" << "ёлка" << "ёжик" << "Ёлкин Ё.Ё. (yo)";
        QTest::newRow("no last name") << "s" << "" << "сергей" << "" << "С. (s)";
        QTest::newRow("middle only") << "m" << "" << "" << "  михайлович" << "М. (m)";
        QTest::newRow("blank first") << "b" << "Белов" << "   " << "борисович" << "БеловБ. (b)";
        QTest::newRow("login untrimmed") << " sp " << "Иванов" << "" << "" << "Иванов ( sp )";
        QTest::newRow("latin") << "jd" << "Doe" << "john" << "" << "Doe J. (jd)";
    }

    void buildsDisplayName()
    {
        QFETCH(QString, login);
        QFETCH(QString, last);
        QFETCH(QString, first);
        QFETCH(QString, middle);
        QFETCH(QString, expected);
        SecurityProfile profile;
        // The profile takes over the released account.
        profile.setUser(makeUser(login, last, first, middle).release());
        QCOMPARE(profile.displayName(), expected);
        QCOMPARE(profile.login(), login);
    }

    // Without an account the login is null, and the display name is only a space and empty
    // parentheses.
    void emptyProfileHasNoNameLoginOrModules()
    {
        SecurityProfile profile;
        QCOMPARE(profile.user(), nullptr);
        QCOMPARE(profile.login(), QString());
        QCOMPARE(profile.displayName(), QStringLiteral(" ()"));
        QVERIFY(!profile.routeFilter());
        QVERIFY(!profile.hasModule(4));
    }

    // Modules are added to an owning account, so rights are answered from its copies, looked up by
    // module id. An id that was never added, or a negative id, gives false.
    void profileAnswersModuleRights()
    {
        ProgModule admin(4, QStringLiteral("Управление доступом"));
        ProgModule load(1, QStringLiteral("Загрузка"));
        SecurityProfile profile;
        auto user = makeUser(QStringLiteral("a"), QString(), QString(), QString());
        user->addModule(&load);
        user->addModule(&admin);
        profile.setUser(user.release());
        QVERIFY(profile.hasModule(4));
        QVERIFY(profile.hasModule(1));
        QVERIFY(!profile.hasModule(2));
        QVERIFY(!profile.hasModule(-1));
    }

    // Format 1 gives the five name fields, and format 2 adds prog_modules in the order the modules
    // were added. Any other format, such as 0, falls back to the list form. An empty middle name
    // is written as null, while the assembled usr_name is still a string.
    void writesUserJson_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("list") << 1
                              << QByteArray(R"({"usr_first_name":"Иван","usr_last_name":"Иванов",)"
                                            R"("usr_login":"ivanov","usr_middle_name":null,"usr_name":"Иванов Иван"})");
        QTest::newRow("detail") << 2
                                << QByteArray(R"({"prog_modules":[{"pmd_id":4,"pmd_name":"Управление доступом"},)"
                                              R"({"pmd_id":1,"pmd_name":"Загрузка"}],"usr_first_name":"Иван",)"
                                              R"("usr_last_name":"Иванов","usr_login":"ivanov",)"
                                              R"("usr_middle_name":null,"usr_name":"Иванов Иван"})");
        QTest::newRow("unknown format is list") << 0
                              << QByteArray(R"({"usr_first_name":"Иван","usr_last_name":"Иванов",)"
                                            R"("usr_login":"ivanov","usr_middle_name":null,"usr_name":"Иванов Иван"})");
    }

    void writesUserJson()
    {
        QFETCH(int, format);
        QFETCH(QByteArray, expected);
        ProgModule admin(4, QStringLiteral("Управление доступом"));
        ProgModule load(1, QStringLiteral("Загрузка"));
        auto user = makeUser(QStringLiteral("ivanov"), QStringLiteral("Иванов"), QStringLiteral("Иван"), QString());
        // A 64-character hash is set so that the checks below can show it reaches the JSON in no
        // format.
        user->setHash(QStringLiteral("a").repeated(64));
        user->addModule(&admin);
        user->addModule(&load);
        const QByteArray json = QJsonDocument(userToJson(*user, format)).toJson(QJsonDocument::Compact);
        QCOMPARE(QString::fromUtf8(json), QString::fromUtf8(expected));
        QVERIFY(!json.contains("usr_hash"));
        QVERIFY(!json.contains("aaaa"));
    }

    // The account is non-owning and has nothing set, yet the detail form still has an empty module
    // array. The texts are empty strings except the middle name, which is null, and there is no
    // hash key.
    void detailFormHasEmptyModuleArrayAndTexts()
    {
        UserAccount user(false);
        const QJsonObject detail = userDetailToJson(user);
        QCOMPARE(detail.value(QStringLiteral("prog_modules")), QJsonValue(QJsonArray()));
        QCOMPARE(detail.value(QStringLiteral("usr_login")), QJsonValue(QString()));
        QCOMPARE(detail.value(QStringLiteral("usr_last_name")), QJsonValue(QString()));
        QCOMPARE(detail.value(QStringLiteral("usr_middle_name")), QJsonValue(QJsonValue::Null));
        QCOMPARE(detail.value(QStringLiteral("usr_name")), QJsonValue(QString()));
        QVERIFY(!detail.contains(QStringLiteral("usr_hash")));
    }

    // The original module outlives the account, so the check after the block shows it is untouched
    // once the account frees its copy.
    void owningAccountKeepsCopiesAndFreesThem()
    {
        auto dictionaryEntry = std::make_unique<ProgModule>(4, QStringLiteral("Управление доступом"));
        {
            UserAccount owner(true);
            owner.addModule(dictionaryEntry.get());
            // A null module is ignored, so the count stays at 1.
            owner.addModule(nullptr);
            QCOMPARE(owner.modules().size(), 1);
            QVERIFY(owner.modules().first() != dictionaryEntry.get());
            // Renaming the original after it was added shows that the account holds an independent
            // copy.
            dictionaryEntry->setName(QStringLiteral("changed"));
            QCOMPARE(owner.modules().first()->name(), QStringLiteral("Управление доступом"));
        } // LeakSanitizer reports the copy if it is not freed
        QCOMPARE(dictionaryEntry->id(), 4);
    }

    // A non-owning account stores the very pointer it is given and must not delete it.
    void nonOwningAccountLeavesDictionaryIntact()
    {
        auto dictionaryEntry = std::make_unique<ProgModule>(1, QStringLiteral("Загрузка"));
        {
            UserAccount borrower(false);
            borrower.addModule(dictionaryEntry.get());
            QCOMPARE(borrower.modules().first(), dictionaryEntry.get());
        } // AddressSanitizer reports the read below if the entry was deleted
        QCOMPARE(dictionaryEntry->name(), QStringLiteral("Загрузка"));
    }

    void profileOwnsItsUser()
    {
        SecurityProfile profile;
        profile.setUser(makeUser(QStringLiteral("first"), QString(), QString(), QString()).release());
        // Passing back the pointer the profile already holds must not free it, or the login read
        // below would come from freed memory.
        profile.setUser(profile.user()); // the same account again changes nothing
        QCOMPARE(profile.login(), QStringLiteral("first"));
        profile.setUser(makeUser(QStringLiteral("second"), QString(), QString(), QString()).release());
        QCOMPARE(profile.login(), QStringLiteral("second"));
        profile.setRouteFilter(true);
        QVERIFY(profile.routeFilter());
    } // both accounts freed: the first on replacement, the second with the profile

    // A default module has id -1 and a null name. Assignment replaces both, and progModulesToJson
    // skips null pointers in its list.
    void programModuleDefaultsAndAssignment()
    {
        ProgModule blank;
        QCOMPARE(blank.id(), -1);
        QCOMPARE(blank.name(), QString());
        blank = ProgModule(3, QStringLiteral("Аналитика"));
        QCOMPARE(blank.id(), 3);
        QCOMPARE(blank.name(), QStringLiteral("Аналитика"));
        QCOMPARE(QJsonDocument(progModulesToJson({&blank, nullptr})).toJson(QJsonDocument::Compact),
                 QByteArray(R"([{"pmd_id":3,"pmd_name":"Аналитика"}])"));
    }

    void readsAccountRowWithoutHash()
    {
        // Skips the test when no database is configured.
        AXL_REQUIRE_DATABASE();
        Axl::Test::ScratchDatabase scratch(QStringLiteral("ua_read"));
        QVERIFY2(scratch.isValid(), qPrintable(scratch.error()));
        QVERIFY(scratch.exec(QStringLiteral(
            "insert into axl.users (usr_login, usr_last_name, usr_first_name, usr_middle_name, usr_hash) "
            "values ('ivanov', 'Иванов', 'Иван', null, 'secret-hash')")));
        UserAccount account(false);
        // A stale middle name shows that the reader overwrites it with the row's null rather than
        // keeping the old value.
        account.setMiddleName(QStringLiteral("stale"));
        {
            // The inner block ends the query and the connection handle before the checks run.
            QSqlDatabase db = scratch.open(QStringLiteral("ua_read"));
            Axl::RestDb::DbQuery query(db);
            QString error;
            // Column names in other case than the reader asks for.
            QVERIFY2(Axl::RestDb::DbUtils::exec(
                         QStringLiteral("select usr_login as \"USR_LOGIN\", usr_last_name, usr_first_name, "
                                        "usr_middle_name as \"Usr_Middle_Name\", usr_hash from axl.users"),
                         query, error),
                     qPrintable(error));
            QVERIFY(query.next());
            // The reader finds columns by name whatever their case. The selected usr_hash column
            // is not copied into the account, so the hash stays empty.
            readUserAccount(account, query);
        }
        QCOMPARE(account.login(), QStringLiteral("ivanov"));
        QCOMPARE(account.lastName(), QStringLiteral("Иванов"));
        QCOMPARE(account.firstName(), QStringLiteral("Иван"));
        QCOMPARE(account.middleName(), QString());
        QCOMPARE(account.hash(), QString());
    }

    // The detail form adds the hash and the module array after the five list fields. The second
    // argument of field and fieldNames is a format number.
    void describesUserWithHashAndModulesOnlyInDetail()
    {
        const RestDataStruct user = userDescription();
        QCOMPARE(user.name(), QStringLiteral("user"));
        QCOMPARE(user.description(), QStringLiteral("Описание структуры пользователя системы"));
        const QStringList common = {QStringLiteral("usr_login"), QStringLiteral("usr_last_name"),
                                    QStringLiteral("usr_first_name"), QStringLiteral("usr_middle_name"),
                                    QStringLiteral("usr_name")};
        QCOMPARE(user.fieldNames(RestDataStruct::List), common);
        QCOMPARE(user.fieldNames(RestDataStruct::Detail),
                 (common + QStringList{QStringLiteral("usr_hash"), QStringLiteral("prog_modules")}));
        // The formats are listed comma-separated, in the order list then detail.
        QCOMPARE(user.formatsText(), QStringLiteral("list, detail"));

        const auto *login = static_cast<const RestDataItem *>(user.field(QStringLiteral("usr_login"), 1));
        QVERIFY(login->isSortable() && login->isFilterable() && login->isRequired());
        QCOMPARE(login->length(), 200);
        const auto *middle = static_cast<const RestDataItem *>(user.field(QStringLiteral("usr_middle_name"), 2));
        QVERIFY(!middle->isRequired());
        const auto *hash = static_cast<const RestDataItem *>(user.field(QStringLiteral("usr_hash"), 2));
        QVERIFY(!hash->isSortable() && !hash->isFilterable());
        QCOMPARE(hash->length(), 128);

        // The kind is checked before the field is treated as an array and its children are read.
        const RestDataBase *modules = user.field(QStringLiteral("prog_modules"), 2);
        QCOMPARE(modules->kind(), int(RestDataBase::Array));
        QVERIFY(modules->isRequired());
        const auto &children = static_cast<const RestDataArray *>(modules)->children();
        QCOMPARE(children.size(), 2);
        QCOMPARE(children.at(0)->name(), QStringLiteral("pmd_id"));
        // The module id child is declared as an int.
        QCOMPARE(static_cast<const RestDataItem *>(children.at(0))->dataType(), int(QVariant::Int));
        QCOMPARE(children.at(1)->name(), QStringLiteral("pmd_name"));
    }

    // Program modules exist only in the list form, with two required-looking fields whose name is
    // limited to 50 characters.
    void describesProgramModuleInListOnly()
    {
        const RestDataStruct module = progModuleDescription();
        QCOMPARE(module.name(), QStringLiteral("prog_module"));
        QCOMPARE(module.description(), QStringLiteral("Описание JSON структуры программного модуля"));
        QCOMPARE(module.formatsText(), QStringLiteral("list"));
        QCOMPARE(module.fieldNames(1), (QStringList{QStringLiteral("pmd_id"), QStringLiteral("pmd_name")}));
        const auto *name = static_cast<const RestDataItem *>(module.field(QStringLiteral("pmd_name"), 1));
        QCOMPARE(name->length(), 50);
        QVERIFY(name->isRequired());
    }
};

QTEST_GUILESS_MAIN(tst_UserAccount)
#include "tst_useraccount.moc"
