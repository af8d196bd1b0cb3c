/*
 * Exercises DbUtils and DbQuery against a scratch PostgreSQL database. It covers error texts
 * prefixed with the SQLSTATE, refusal of NUL in bound text, prepared statements kept per
 * connection, column lookup by name, the connection, open and search-path helpers, version checks,
 * SQL literal formatting, JSON conversion and notification payload parsing. initTestCase creates
 * the scratch database once and seeds the schemas that the version rows use. Tests that touch the
 * server begin with AXL_REQUIRE_DATABASE, because m_scratch stays null when haveDatabase() is
 * false. The pure helpers (compareVersions, toJsonValue, uuidToString, parseDbNotification) need
 * no server. Tests that need a private connection open it by name from m_scratch and close it
 * themselves.
 */
#include "lib/restdb/dbutils.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUuid>
#include <QtTest>

#include <memory>

#include "common/testsupport.h"

using namespace Axl::RestDb;
using Axl::Test::ScratchDatabase;

// Test object run by QTEST_GUILESS_MAIN. Its private slots run in declaration order, with
// initTestCase first and cleanupTestCase last, and each *_data slot feeds the rows of the slot
// with the same name.
class tst_DbUtils : public QObject
{
    Q_OBJECT

private:
    // Owns the scratch database and its connections. It stays null when no database is available,
    // because initTestCase returns before creating it.
    std::unique_ptr<ScratchDatabase> m_scratch;
    // Shared connection named "dbutils" used by most tests. setsSearchPath changes its search path
    // and sets it back to public before returning.
    QSqlDatabase m_db;

private slots:
    void initTestCase()
    {
        // Without a server the fixture is left empty instead of failing, and the server tests then
        // stop at AXL_REQUIRE_DATABASE.
        if (!Axl::Test::haveDatabase())
            return;
        m_scratch = std::make_unique<ScratchDatabase>(QStringLiteral("dbutils"));
        QVERIFY2(m_scratch->isValid(), qPrintable(m_scratch->error()));
        m_db = m_scratch->open(QStringLiteral("dbutils"));
        QVERIFY2(m_db.isOpen(), qPrintable(m_scratch->error()));
        // Creates four schemas, each with its own get_version: a matching version, an older one,
        // an empty text and SQL null. checksDatabaseVersion picks a schema per row. ver_none is
        // deliberately never created.
        QVERIFY2(m_scratch->exec(QStringLiteral(
                     "create schema ver_ok;"
                     "create or replace function ver_ok.get_version() returns text language sql as $$select '1.0.3.4'$$;"
                     "create schema ver_old;"
                     "create or replace function ver_old.get_version() returns text language sql as $$select '0.9.0.1'$$;"
                     "create schema ver_empty;"
                     "create or replace function ver_empty.get_version() returns text language sql as $$select ''$$;"
                     "create schema ver_null;"
                     "create or replace function ver_null.get_version() returns text language sql as $$select null::text$$;")),
                 qPrintable(m_scratch->error()));
    }

    void cleanupTestCase()
    {
        // Drops this copy of the connection handle before the scratch database goes away. Qt warns
        // when a connection is removed while a QSqlDatabase copy still refers to it.
        m_db = QSqlDatabase();
        m_scratch.reset();
    }

    // Each row names one path: exec of text on QSqlQuery, the same on DbQuery, a failing prepare,
    // and exec of a prepared DbQuery. Every resulting error must start with the bracketed SQLSTATE
    // followed by a blank and must carry the server's own message.
    void failingStatementGivesSqlStateAndServerMessage_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("expectedStart");
        QTest::addColumn<QString>("message");
        const QString noTable = QStringLiteral("relation \"no_such_table\" does not exist");
        QTest::newRow("exec text on QSqlQuery") << "text" << "[DBERRCODE(42P01)] " << noTable;
        QTest::newRow("exec text on DbQuery") << "dbquery-text" << "[DBERRCODE(42P01)] " << noTable;
        QTest::newRow("prepare") << "prepare" << "[DBERRCODE(42P01)] " << noTable;
        // In this row the table exists but a zero is bound as divisor, so the failure comes from
        // execution (22012) rather than from the missing relation (42P01).
        QTest::newRow("exec prepared DbQuery") << "dbquery-prepared" << "[DBERRCODE(22012)] "
                                               << "division by zero";
    }

    void failingStatementGivesSqlStateAndServerMessage()
    {
        AXL_REQUIRE_DATABASE();
        QFETCH(QString, how);
        QFETCH(QString, expectedStart);
        QFETCH(QString, message);
        const QString sql = QStringLiteral("select * from no_such_table");
        // Preset so that a helper which returns false without filling the error is caught by the
        // startsWith check.
        QString error = QStringLiteral("untouched");
        bool ok = true;
        if (how == QLatin1String("text")) {
            QSqlQuery query(m_db);
            ok = DbUtils::exec(sql, query, error);
        } else if (how == QLatin1String("dbquery-text")) {
            DbQuery query(m_db);
            ok = DbUtils::exec(sql, query, error);
        } else if (how == QLatin1String("prepare")) {
            QSqlQuery query(m_db);
            ok = DbUtils::prepare(query, QStringLiteral("select * from no_such_table where id = ?"), error);
        } else {
            DbQuery query(m_db);
            // Preparing must succeed here; only the bound zero makes the later exec fail.
            QVERIFY(DbUtils::prepare(query, QStringLiteral("select 1 / ?::int as q"), error));
            query.addBindValue(0);
            ok = DbUtils::exec(query, error);
        }
        QVERIFY(!ok);
        QVERIFY2(error.startsWith(expectedStart), qPrintable(error));
        QVERIFY2(error.contains(message), qPrintable(error));
    }

    // A text value containing NUL is refused by DbUtils::exec before reaching the server, while
    // bytea values may carry NUL bytes.
    void refusesNulInBoundTextBeforeSending()
    {
        AXL_REQUIRE_DATABASE();
        QString error;
        DbQuery query(m_db);
        QVERIFY(DbUtils::prepare(query, QStringLiteral("select :login::text as l"), error));
        // Binds "ad", NUL, "min". exec must refuse it with a message naming the parameter :login.
        query.bindValue(QStringLiteral(":login"), QStringLiteral("ad") + QChar(0) + QStringLiteral("min"));
        QVERIFY(!DbUtils::exec(query, error));
        QCOMPARE(error, QStringLiteral("Значение параметра :login содержит символ NUL, недопустимый в тексте."));
        // Bytes may hold NUL (they are sent escaped), and the query works on.
        query.bindValue(QStringLiteral(":login"), QStringLiteral("admin"));
        // Rebinding a clean value on the same query succeeds, so the refusal left the prepared
        // query usable.
        QVERIFY2(DbUtils::exec(query, error), qPrintable(error));
        QVERIFY(query.next());
        QCOMPARE(query.value(QStringLiteral("l")).toString(), QStringLiteral("admin"));
        DbQuery bytes(m_db);
        QVERIFY(DbUtils::prepare(bytes, QStringLiteral("select length(?::bytea) as n"), error));
        // Three bytes with NUL in the middle. The server must report a length of 3, so nothing was
        // cut off at the NUL.
        bytes.addBindValue(QByteArray("a\0b", 3));
        QVERIFY2(DbUtils::exec(bytes, error), qPrintable(error));
        QVERIFY(bytes.next());
        QCOMPARE(bytes.value(QStringLiteral("n")).toInt(), 3);
    }

    // A kept statement whose run was refused, failed, or never came is
    // handed out next as if it had never been bound.
    void keptStatementStartsUnboundAfterAnUnfinishedUse_data()
    {
        // SQL text to prepare; the same text is prepared again later to obtain the kept statement.
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QVariantList>("values");
        QTest::addColumn<bool>("run");
        QTest::addColumn<QString>("error"); // empty: the database's own error

        const QString text = QStringLiteral("select ?::text || '|' || ?::text as t");
        // The second value holds a NUL. The refusal names the positional placeholder as $2, which
        // is how ? parameters are numbered in the message.
        QTest::newRow("refused NUL") << text << QVariantList{QStringLiteral("a"), QStringLiteral("x") + QChar(0) + "y"}
                                     << true << QStringLiteral("Значение параметра $2 содержит символ NUL, недопустимый в тексте.");
        // Only one of the two values is bound and exec is never called, so the query is destroyed
        // half bound.
        QTest::newRow("bound, never run") << text << QVariantList{QStringLiteral("a")} << false << QString();
        // 'not a number' fails the ::int cast in the server, so exec fails with the database's own
        // error and the error column stays empty.
        QTest::newRow("failed in the database")
            << QStringLiteral("select (?::text || '|' || ?::int::text) as t")
            << QVariantList{QStringLiteral("a"), QStringLiteral("not a number")} << true << QString();
    }

    // Kept statements are turned on for a private connection. The test leaves one statement in an
    // unfinished state and checks that the same text runs cleanly afterwards with exactly the
    // clean values.
    void keptStatementStartsUnboundAfterAnUnfinishedUse()
    {
        AXL_REQUIRE_DATABASE();
        QFETCH(QString, sql);
        QFETCH(QVariantList, values);
        QFETCH(bool, run);
        QFETCH(QString, error);
        // Uses a separate connection name so statements kept here never mix with m_db's.
        QSqlDatabase db = m_scratch->open(QStringLiteral("dbutils-unbound"));
        QVERIFY(db.isOpen());
        // A failing QVERIFY returns from the slot early and skips the forget at the end, so each
        // row also clears whatever the previous row may have left.
        DbUtils::forgetPreparedStatements(db); // nothing left by an earlier row
        DbUtils::keepPreparedStatements(db);
        // Both SQL texts turn the clean values into "p|7". In the database-failure row the 7
        // passes through ?::int::text.
        const QVariantList clean{QStringLiteral("p"), 7};
        // Binds the whole clean set, runs the query and returns the error text, the t column, or
        // "no row" when the result is empty.
        const auto runClean = [&](DbQuery &query) {
            QString text;
            for (const QVariant &value : clean)
                query.addBindValue(value);
            if (!DbUtils::exec(query, text))
                return text;
            return query.next() ? query.value(QStringLiteral("t")).toString() : QStringLiteral("no row");
        };
        QString text;
        {
            DbQuery query(db);
            QVERIFY(DbUtils::prepare(query, sql, text));
            for (const QVariant &value : values)
                query.addBindValue(value);
            if (run) {
                // In rows that run, exec must fail, either through the NUL refusal or through the
                // server. Only the refusal text is compared exactly.
                QVERIFY(!DbUtils::exec(query, text));
                if (!error.isEmpty())
                    QCOMPARE(text, error);
                // The same query takes a whole set of values again.
                QCOMPARE(runClean(query), QStringLiteral("p|7"));
            }
        }
        // Fresh queries of the same text must receive the kept statement with no leftover
        // bindings. The second pass checks that handing the statement back after a clean run also
        // leaves it unbound.
        for (int i = 0; i < 2; ++i) {
            DbQuery again(db);
            QVERIFY(DbUtils::prepare(again, sql, text));
            QCOMPARE(runClean(again), QStringLiteral("p|7"));
        }
        // Drops the kept statements so the next row starts clean, then closes the private
        // connection.
        DbUtils::forgetPreparedStatements(db);
        db.close();
    }

    void keptConnectionPreparesEachTextOnce()
    {
        AXL_REQUIRE_DATABASE();
        QSqlDatabase db = m_scratch->open(QStringLiteral("dbutils-kept"));
        QVERIFY(db.isOpen());
        // From here on, DbUtils keeps one server-side prepared statement per SQL text on this
        // connection.
        DbUtils::keepPreparedStatements(db);
        const QString sql = QStringLiteral("select :n::int + 1 as m");
        // Asks the server itself through pg_prepared_statements. It returns -1 when the count
        // query yields no row.
        const auto prepared = [&db]() {
            QSqlQuery count(db);
            count.exec(QStringLiteral("select count(*) from pg_prepared_statements"));
            return count.next() ? count.value(0).toInt() : -1;
        };
        QString error;
        // Three runs with n = 0, 1, 2 must give m = 1, 2, 3, all through one kept statement.
        for (int i = 0; i < 3; ++i) {
            DbQuery query(db);
            QVERIFY(DbUtils::prepare(query, sql, error));
            query.bindValue(QStringLiteral(":n"), i);
            QVERIFY2(DbUtils::exec(query, error), qPrintable(error));
            QVERIFY(query.next());
            QCOMPARE(query.value(QStringLiteral("m")).toInt(), i + 1);
        }
        // Both DbUtils' own count and the server's count are 1, so the text was prepared once
        // rather than three times.
        QCOMPARE(DbUtils::preparedStatementCount(db), 1);
        QCOMPARE(prepared(), 1);

        // Two queries of one text at once: the second gets its own statement.
        {
            // outer still holds its unread result when inner prepares the same text, so the kept
            // statement is busy at that moment.
            DbQuery outer(db);
            DbQuery inner(db);
            QVERIFY(DbUtils::prepare(outer, sql, error));
            outer.bindValue(QStringLiteral(":n"), 10);
            QVERIFY(DbUtils::exec(outer, error));
            QVERIFY(DbUtils::prepare(inner, sql, error));
            inner.bindValue(QStringLiteral(":n"), 20);
            QVERIFY(DbUtils::exec(inner, error));
            // Both results are read only after both queries ran: 10 + 1 = 11 and 20 + 1 = 21, so
            // inner did not overwrite outer's result.
            QVERIFY(outer.next() && inner.next());
            QCOMPARE(outer.value(QStringLiteral("m")).toInt(), 11);
            QCOMPARE(inner.value(QStringLiteral("m")).toInt(), 21);
        }
        // After the block the server lists one prepared statement, the same count as before it.
        QCOMPARE(prepared(), 1);

        // Forgetting clears DbUtils' record and the server's statements together, so both counts
        // drop to 0.
        DbUtils::forgetPreparedStatements(db);
        QCOMPARE(DbUtils::preparedStatementCount(db), 0);
        QCOMPARE(prepared(), 0);
        db.close();
    }

    void successLeavesErrorUntouched()
    {
        AXL_REQUIRE_DATABASE();
        QString error = QStringLiteral("untouched");
        QSqlQuery query(m_db);
        // A text exec and a prepare both succeed and must leave the caller's error string exactly
        // as it was.
        QVERIFY(DbUtils::exec(QStringLiteral("select 1"), query, error));
        QVERIFY(DbUtils::prepare(query, QStringLiteral("select ?::int"), error));
        QCOMPARE(error, QStringLiteral("untouched"));
    }

    // Rows look up a column by name in various cases. The result has usr_login, n = 1 and a quoted
    // "N" = 2.
    void dbQueryReadsColumnsByNameInAnyCase_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("lower") << "usr_login" << QVariant(QStringLiteral("ivanov"));
        QTest::newRow("upper") << "USR_LOGIN" << QVariant(QStringLiteral("ivanov"));
        QTest::newRow("mixed") << "Usr_Login" << QVariant(QStringLiteral("ivanov"));
        // n and "N" match the same name when case is ignored. The later column, holding 2, wins.
        QTest::newRow("later of two same-named columns wins") << "n" << QVariant(2);
        // A name that is not in the result gives an invalid QVariant rather than an empty string.
        QTest::newRow("unknown column") << "usr_name" << QVariant();
    }

    void dbQueryReadsColumnsByNameInAnyCase()
    {
        AXL_REQUIRE_DATABASE();
        QFETCH(QString, name);
        QFETCH(QVariant, expected);
        DbQuery query(m_db);
        QString error;
        QVERIFY2(DbUtils::exec(QStringLiteral("select 'ivanov'::text as usr_login, 1 as n, 2 as \"N\""), query, error),
                 qPrintable(error));
        QVERIFY(query.next());
        const QVariant value = query.value(name);
        // Validity is compared first, so the unknown-column row cannot pass by comparing two empty
        // strings.
        QCOMPARE(value.isValid(), expected.isValid());
        if (expected.isValid())
            QCOMPARE(value.toString(), expected.toString());
        QCOMPARE(query.value(0).toString(), QStringLiteral("ivanov")); // by index still works
    }

    void dbQueryIndexFollowsEachRun()
    {
        AXL_REQUIRE_DATABASE();
        DbQuery query(m_db);
        // Before any exec there is no column index, so a lookup by name returns an invalid value.
        QVERIFY(!query.value(QStringLiteral("a")).isValid()); // never run
        QVERIFY(query.exec(QStringLiteral("select 1 as a")));
        QVERIFY(query.next());
        QCOMPARE(query.value(QStringLiteral("A")).toInt(), 1);
        // Preparing and running another text rebuilds the index: b now resolves and the earlier
        // column a no longer does.
        QVERIFY(query.prepare(QStringLiteral("select ?::int as b")));
        query.addBindValue(7);
        QVERIFY(query.exec());
        QVERIFY(query.next());
        QCOMPARE(query.value(QStringLiteral("b")).toInt(), 7);
        QVERIFY(!query.value(QStringLiteral("a")).isValid());
        // A failed exec clears the index too, so b from the last good run is no longer found.
        QVERIFY(!query.exec(QStringLiteral("select broken from")));
        QVERIFY(!query.value(QStringLiteral("b")).isValid());
    }

    void checksConnection()
    {
        AXL_REQUIRE_DATABASE();
        QString error;
        QVERIFY(DbUtils::checkConnection(m_db, error));
        QVERIFY(DbUtils::isConnected(m_db));

        // cloneDatabase copies the settings under a new name without opening the connection.
        // checkConnection therefore fails with a message carrying the database name from the
        // scratch params.
        QSqlDatabase closed = QSqlDatabase::cloneDatabase(m_db, QStringLiteral("closed"));
        QVERIFY(!DbUtils::checkConnection(closed, error));
        QCOMPARE(error, QStringLiteral("База данных %1 не подключена!").arg(m_scratch->params().database));
        QVERIFY(!DbUtils::isConnected(closed));
        // Releases the handle before removeDatabase so Qt does not find the connection still in
        // use.
        closed = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("closed"));
    }

    void opensWithDriverText()
    {
        AXL_REQUIRE_DATABASE();
        QSqlDatabase db = QSqlDatabase::cloneDatabase(m_db, QStringLiteral("badopen"));
        // Pointing the clone at a database that does not exist makes open fail. The error must
        // include the driver's text, which mentions that name.
        db.setDatabaseName(QStringLiteral("no_such_database_here"));
        QString error;
        QVERIFY(!DbUtils::open(db, error));
        QVERIFY2(error.contains(QLatin1String("no_such_database_here")), qPrintable(error));
        // The same handle opens once the name is corrected, so the failed attempt left it
        // reusable.
        db.setDatabaseName(m_scratch->params().database);
        QVERIFY2(DbUtils::open(db, error), qPrintable(error));
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("badopen"));
    }

    void setsSearchPath()
    {
        AXL_REQUIRE_DATABASE();
        QString error;
        QSqlQuery query(m_db);
        // Creates sp_one.t on m_db. The later unqualified "select x from t" resolves only through
        // the new search path.
        QVERIFY(DbUtils::exec(QStringLiteral("create schema sp_one; create table sp_one.t(x int)"), query, error));
        QVERIFY2(DbUtils::setSearchPath(m_db, QStringLiteral("sp_one, pg_temp"), error), qPrintable(error));
        QVERIFY2(DbUtils::exec(QStringLiteral("select x from t"), query, error), qPrintable(error));
        // An unterminated quote is a syntax error, reported with SQLSTATE 42601 in the prefix.
        QVERIFY(!DbUtils::setSearchPath(m_db, QStringLiteral("'unterminated"), error));
        QVERIFY2(error.startsWith(QLatin1String("[DBERRCODE(42601)] ")), qPrintable(error));
        // Resets m_db to public for the tests that follow on the same connection.
        QVERIFY(DbUtils::setSearchPath(m_db, QStringLiteral("public"), error));
    }

    // Versions have the form X.X.X.X. Only the first two parts must agree, and the database's
    // format is checked before the program's.
    void comparesVersions_data()
    {
        QTest::addColumn<QString>("dbVersion");
        QTest::addColumn<QString>("appVersion");
        QTest::addColumn<QString>("expectedError");
        const QString mismatch = QStringLiteral("Версия базы данных (%1) не соответствует версии программы (%2)");
        const QString badDb = QStringLiteral("Недопустимый формат версии базы данных (%1), должна быть X.X.X.X");
        const QString badApp = QStringLiteral("Недопустимый формат версии приложения (%1), должна быть X.X.X.X");
        QTest::newRow("build and revision may differ") << "1.0.9.9" << "1.0.0.18" << QString();
        QTest::newRow("same major and minor") << "1.2.7.7" << "1.2.0.18" << QString();
        QTest::newRow("minor differs") << "1.1.0.0" << "1.0.0.18" << mismatch.arg("1.1.0.0", "1.0.0.18");
        QTest::newRow("minor differs upwards") << "1.3.0.18" << "1.2.0.18" << mismatch.arg("1.3.0.18", "1.2.0.18");
        QTest::newRow("major differs") << "2.0.0.18" << "1.0.0.18" << mismatch.arg("2.0.0.18", "1.0.0.18");
        // "01" and "1" count as different parts, because parts are compared as text rather than as
        // numbers.
        QTest::newRow("parts compared as text") << "1.01.0.0" << "1.1.0.0" << mismatch.arg("1.01.0.0", "1.1.0.0");
        QTest::newRow("database three parts") << "1.0.0" << "1.0.0.18" << badDb.arg("1.0.0");
        QTest::newRow("database two parts") << "1.2" << "1.2.0.18" << badDb.arg("1.2");
        // The empty part between two dots is kept, giving five parts, so the database version is
        // rejected as badly formatted.
        QTest::newRow("database empty part kept") << "1.0..0.1" << "1.0.0.18" << badDb.arg("1.0..0.1");
        // The database version is valid, so only the program's three-part version is reported.
        QTest::newRow("program three parts") << "1.0.0.1" << "1.0.0" << badApp.arg("1.0.0");
    }

    void comparesVersions()
    {
        QFETCH(QString, dbVersion);
        QFETCH(QString, appVersion);
        QFETCH(QString, expectedError);
        QString error;
        // The result must be true exactly when no error is expected, and on success error stays as
        // it started, empty.
        QCOMPARE(DbUtils::compareVersions(dbVersion, appVersion, error), expectedError.isEmpty());
        QCOMPARE(error, expectedError);
    }

    void checksDatabaseVersion_data()
    {
        QTest::addColumn<QString>("schema");
        QTest::addColumn<QString>("expectedError");
        QTest::newRow("matching") << "ver_ok" << QString();
        QTest::newRow("mismatch") << "ver_old"
                                  << "Версия базы данных (0.9.0.1) не соответствует версии программы (1.0.0.18)";
        QTest::newRow("empty text") << "ver_empty" << "Невозможно определить версию базы данных.";
        QTest::newRow("null") << "ver_null" << "Невозможно определить версию базы данных.";
        // ver_none was never created, so calling its get_version fails in the server. Only the
        // 3F000 prefix is fixed, because the server's message follows it.
        QTest::newRow("no function") << "ver_none" << "[DBERRCODE(3F000)]";
    }

    void checksDatabaseVersion()
    {
        AXL_REQUIRE_DATABASE();
        QFETCH(QString, schema);
        QFETCH(QString, expectedError);
        QString error;
        const bool ok = DbUtils::checkVersion(schema, QStringLiteral("1.0.0.18"), m_db, error);
        QCOMPARE(ok, expectedError.isEmpty());
        // startsWith checks fixed messages whole and server errors only by prefix. The isEmpty
        // pairing is needed because every string starts with an empty one, so without it an
        // unexpected error would pass the matching row.
        QVERIFY2(error.startsWith(expectedError) && (error.isEmpty() == expectedError.isEmpty()), qPrintable(error));
    }

    void formatsSqlLiterals_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("null variant") << QVariant() << "null";
        QTest::newRow("null text") << QVariant(QString()) << "null";
        // Empty text is written as null, just like a null string.
        QTest::newRow("empty text") << QVariant(QStringLiteral("")) << "null";
        // The apostrophe is doubled inside the quotes, giving 'O''Brien'.
        QTest::newRow("apostrophe") << QVariant(QStringLiteral("O'Brien")) << "'O''Brien'";
        QTest::newRow("leading blanks kept") << QVariant(QStringLiteral("  a ")) << "'  a '";
        QTest::newRow("integer") << QVariant(42) << "42";
        // Literals are compared case-insensitively, so the case of the boolean keyword does not
        // matter.
        QTest::newRow("boolean") << QVariant(true) << "TRUE";
    }

    void formatsSqlLiterals()
    {
        AXL_REQUIRE_DATABASE();
        QFETCH(QVariant, value);
        QFETCH(QString, expected);
        const QString literal = DbUtils::formatValue(value, m_db);
        QCOMPARE(literal.toLower(), expected.toLower());
        // and the database reads the literal back as the value
        if (expected != QLatin1String("null")) {
            QSqlQuery query(m_db);
            QVERIFY(query.exec(QStringLiteral("select %1").arg(literal)));
            QVERIFY(query.next());
            QCOMPARE(query.value(0).toString(), value.toString());
        }
    }

    void convertsToJson_data()
    {
        QTest::addColumn<QJsonValue>("actual");
        QTest::addColumn<QJsonValue>("expected");
        const QUuid uuid(QStringLiteral("{3f2504e0-4f89-11d3-9a0c-0305e82c3301}"));
        QTest::newRow("null date-time") << DbUtils::toJsonValue(QDateTime()) << QJsonValue(QJsonValue::Null);
        // The 250 ms are dropped: the text keeps whole seconds and has no zone suffix.
        QTest::newRow("date-time without milliseconds")
            << DbUtils::toJsonValue(QDateTime(QDate(2024, 2, 29), QTime(13, 5, 7, 250)))
            << QJsonValue(QStringLiteral("2024-02-29T13:05:07"));
        // A null QString becomes JSON null rather than "".
        QTest::newRow("empty text") << DbUtils::toJsonValue(QString()) << QJsonValue(QJsonValue::Null);
        QTest::newRow("text") << DbUtils::toJsonValue(QStringLiteral("a")) << QJsonValue(QStringLiteral("a"));
        QTest::newRow("null uuid") << DbUtils::toJsonValue(QUuid()) << QJsonValue(QJsonValue::Null);
        QTest::newRow("uuid without braces")
            << DbUtils::toJsonValue(uuid) << QJsonValue(QStringLiteral("3f2504e0-4f89-11d3-9a0c-0305e82c3301"));
        // A second argument of true strips the braces and false keeps them.
        QTest::newRow("uuid text without braces") << QJsonValue(DbUtils::uuidToString(uuid, true))
                                                  << QJsonValue(QStringLiteral("3f2504e0-4f89-11d3-9a0c-0305e82c3301"));
        QTest::newRow("uuid text with braces") << QJsonValue(DbUtils::uuidToString(uuid, false))
                                               << QJsonValue(QStringLiteral("{3f2504e0-4f89-11d3-9a0c-0305e82c3301}"));
        // A null QUuid gives an empty string rather than a text of zeros.
        QTest::newRow("null uuid text") << QJsonValue(DbUtils::uuidToString(QUuid(), false)) << QJsonValue(QString());
    }

    void convertsToJson()
    {
        QFETCH(QJsonValue, actual);
        QFETCH(QJsonValue, expected);
        QCOMPARE(actual, expected);
    }

    // Each row fixes the expected outputs. The test presets the object name to "unset", the
    // operation to -1 and the hash to keep=old, so every row shows which outputs the parser
    // touched.
    void parsesNotificationPayloads_data()
    {
        using Fields = QHash<QString, QString>;
        QTest::addColumn<QString>("payload");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("object");
        QTest::addColumn<int>("operation");
        QTest::addColumn<Fields>("fields");
        QTest::newRow("insert with texts")
            << R"({"object":"user_lock","operation":"insert","usr_login":"ivanov"})" << true << "user_lock"
            << int(DbNotifyInsert) << Fields{{"usr_login", "ivanov"}, {"keep", "old"}};
        QTest::newRow("update") << R"({"object":"x","operation":"update"})" << true << "x" << int(DbNotifyUpdate)
                                << Fields{{"keep", "old"}};
        QTest::newRow("delete with number, boolean and fraction")
            << R"({"operation":"delete","object":"s","n":5,"b":true,"f":2.5,"z":false})" << true << "s"
            << int(DbNotifyDelete) << Fields{{"n", "5"}, {"b", "true"}, {"f", "2.5"}, {"z", "false"}, {"keep", "old"}};
        // No object member gives an empty name. 9007199254740993 is 2^53 + 1, which a double
        // cannot hold, so the exact text shows numbers are not rounded through double. 1e-7 and
        // 1.5e300 come back in exponent form.
        QTest::newRow("numbers keep their decimal text")
            << R"({"operation":"delete","big":9007199254740993,"neg":-4294967296,"tiny":1e-7,"huge":1.5e300,"third":0.1})"
            << true << "" << int(DbNotifyDelete)
            << Fields{{"big", "9007199254740993"}, {"neg", "-4294967296"}, {"tiny", "1e-07"},
                      {"huge", "1.5e+300"}, {"third", "0.1"}, {"keep", "old"}};
        // null, array and object values are each stored as "0".
        QTest::newRow("null, array and object give 0")
            << R"({"operation":"insert","a":null,"b":[1],"c":{"d":1}})" << true << "" << int(DbNotifyInsert)
            << Fields{{"a", "0"}, {"b", "0"}, {"c", "0"}, {"keep", "old"}};
        // A payload field named keep overwrites the preset entry.
        QTest::newRow("same name replaces") << R"({"operation":"insert","keep":"new"})" << true << ""
                                            << int(DbNotifyInsert) << Fields{{"keep", "new"}};
        // A non-text object name gives an empty name, yet parsing still succeeds.
        QTest::newRow("non-text object name") << R"({"object":7,"operation":"insert"})" << true << ""
                                              << int(DbNotifyInsert) << Fields{{"keep", "old"}};
        // Operations are matched case-sensitively, so DELETE fails. The object name "o" is already
        // set by then, but x is not added and the operation stays -1.
        QTest::newRow("operation in capitals") << R"({"object":"o","operation":"DELETE","x":1})" << false << "o"
                                               << -1 << Fields{{"keep", "old"}};
        QTest::newRow("no operation") << R"({"object":"o"})" << false << "o" << -1 << Fields{{"keep", "old"}};
        // Empty, broken and array payloads fail before any output is touched, so the name stays
        // "unset".
        QTest::newRow("empty") << "" << false << "unset" << -1 << Fields{{"keep", "old"}};
        QTest::newRow("broken json") << R"({"object":)" << false << "unset" << -1 << Fields{{"keep", "old"}};
        QTest::newRow("array") << R"([{"operation":"insert"}])" << false << "unset" << -1 << Fields{{"keep", "old"}};
    }

    void parsesNotificationPayloads()
    {
        using Fields = QHash<QString, QString>;
        QFETCH(QString, payload);
        QFETCH(bool, ok);
        QFETCH(QString, object);
        QFETCH(int, operation);
        QFETCH(Fields, fields);
        QString objectName = QStringLiteral("unset");
        int op = -1;
        Fields hash{{QStringLiteral("keep"), QStringLiteral("old")}};
        // The payload is passed wrapped in a QVariant, as a notification's payload would be.
        QCOMPARE(parseDbNotification(objectName, op, hash, QVariant(payload)), ok);
        QCOMPARE(objectName, object);
        QCOMPARE(op, operation);
        QCOMPARE(hash, fields);
    }
};

QTEST_GUILESS_MAIN(tst_DbUtils)
#include "tst_dbutils.moc"
