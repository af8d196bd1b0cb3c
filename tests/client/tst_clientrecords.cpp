/*
 * Unit tests of UserAccount's module list, run with no server. An account built with false keeps
 * the very ProgModule pointers it is given, while one built with true holds its own copies. Each
 * test checks assign, removal by pointer or by index, and the id lookups against one or both kinds
 * of account.
 */
#include <QtTest>

#include "lib/accounts/useraccount.h"

using Axl::Accounts::ProgModule;
using Axl::Accounts::UserAccount;

// The operations the client's windows need of the account record.
class TestClientRecords : public QObject
{
    Q_OBJECT

private slots:
    void assignCopiesOrSharesModules();
    void modulesAreRemovedByPointerOrIndex_data();
    void modulesAreRemovedByPointerOrIndex();
    void hasModuleComparesIds();
};

void TestClientRecords::assignCopiesOrSharesModules()
{
    ProgModule loads(1, "Загрузка");
    ProgModule users(3, "Пользователи");
    UserAccount source(false);
    source.setLogin("ivanov");
    source.setLastName("Иванов");
    source.setFirstName("Иван");
    source.setMiddleName("Иванович");
    source.setHash("ab");
    source.addModule(&loads);
    source.addModule(&users);

    UserAccount shared(false);
    // A non-owning account lists the source's own pointers after assign, so the two module lists
    // compare equal element by element.
    shared.assign(source);
    QCOMPARE(shared.fullName(), QString("Иванов Иван Иванович"));
    QCOMPARE(shared.login(), QString("ivanov"));
    QCOMPARE(shared.hash(), QString("ab"));
    QCOMPARE(shared.modules(), source.modules());

    UserAccount owning(true);
    owning.addModule(&users);
    // The module added before assign is gone afterwards, leaving 2 modules and not 3. The first
    // entry is a new object carrying the source's id and name.
    owning.assign(source);
    QCOMPARE(owning.modules().size(), 2);
    QVERIFY(owning.modules().at(0) != &loads);
    QCOMPARE(owning.modules().at(0)->id(), 1);
    QCOMPARE(owning.modules().at(1)->name(), QString("Пользователи"));
    // Self-assignment must leave the owned copies in place, so the size stays 2.
    owning.assign(owning);
    QCOMPARE(owning.modules().size(), 2);
}

void TestClientRecords::modulesAreRemovedByPointerOrIndex_data()
{
    QTest::addColumn<bool>("owns");
    QTest::newRow("shared") << false;
    QTest::newRow("owned") << true;
}

void TestClientRecords::modulesAreRemovedByPointerOrIndex()
{
    QFETCH(bool, owns);
    ProgModule a(1, "a");
    ProgModule b(2, "b");
    ProgModule c(3, "c");
    UserAccount account(owns);
    account.addModule(&a);
    account.addModule(&b);
    account.addModule(&c);
    account.removeModule(&b);  // never in an owning list: a copy is there
    QCOMPARE(account.modules().size(), owns ? 3 : 2);
    // Trace for the shared row: after b the list is a, c; removing the first leaves c; -1 and size
    // are out of range and change nothing; removing the last empties it. In the owned row b's copy
    // survives, so the counts run 3, 2, 2, 1, and c is removed before hasModuleId(3) in both rows.
    account.removeModule(account.modules().at(0));
    account.removeModuleAt(-1);
    account.removeModuleAt(account.modules().size());
    QCOMPARE(account.modules().size(), owns ? 2 : 1);
    account.removeModuleAt(account.modules().size() - 1);
    QCOMPARE(account.modules().size(), owns ? 1 : 0);
    QVERIFY(!account.hasModuleId(3));
}

void TestClientRecords::hasModuleComparesIds()
{
    ProgModule a(1, "a");
    ProgModule sameId(1, "другое имя");
    ProgModule other(2, "b");
    UserAccount account(true);
    account.addModule(&a);
    // hasModule matches by id, not by pointer or name, and answers false for a null pointer.
    QVERIFY(account.hasModule(&sameId));
    QVERIFY(!account.hasModule(&other));
    QVERIFY(!account.hasModule(nullptr));
}

QTEST_GUILESS_MAIN(TestClientRecords)
#include "tst_clientrecords.moc"
