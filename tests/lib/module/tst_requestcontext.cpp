// The request context on its own: body readers, the result line, the
// transaction calls and their scope helper on a real database.

#include "lib/http/httprequest.h"
#include "lib/module/requestcontext.h"
#include "lib/restdb/databasemanager.h"
#include "lib/restdb/restarguments.h"
#include "lib/serverdata/securityprofile.h"
#include "lib/serverdata/useraccount.h"
#include "lib/serverdata/usersession.h"

#include <QMutex>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "common/testsupport.h"
#include "server/tst_sessionsupport.h"

using Axl::Module::readArguments;
using Axl::Module::readJsonBody;
using Axl::Module::RequestContext;
using Axl::Module::TransactionScope;
using Session = Axl::Server::UserSession<Axl::Server::SecurityProfile>;

namespace {

// Messages logged while a LogCapture lives.
class LogCapture
{
public:
    // Installs the capturing handler and keeps the previous one to restore later. Only one capture
    // may live at a time: a second would overwrite s_previous.
    LogCapture() { s_previous = qInstallMessageHandler(&LogCapture::handler); }
    // Clears the lines on destruction, so each capture starts with nothing left over from an
    // earlier one.
    ~LogCapture() { qInstallMessageHandler(s_previous); s_lines.clear(); }

    // Returns a copy taken under the lock, since the handler may run on another thread while lines
    // are being read.
    static QStringList lines(QtMsgType type)
    {
        QMutexLocker locker(&s_mutex);
        return s_lines.value(type);
    }

private:
    // Records the message by type and does not forward it to the previous handler, so captured
    // messages are not printed.
    static void handler(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        QMutexLocker locker(&s_mutex);
        s_lines[type].append(message);
    }

    static inline QtMessageHandler s_previous = nullptr;
    static inline QMutex s_mutex;
    // Keyed by QtMsgType as an int. A type with no messages yields an empty list.
    static inline QMap<int, QStringList> s_lines;
};

// Returns the first column of the first row as an int, or -1 when the query fails or returns no
// row. The -1 keeps an error apart from a true count of 0.
int scalar(const QSqlDatabase &db, const QString &sql)
{
    QSqlQuery query(db);
    if (!query.exec(sql) || !query.next())
        return -1;
    return query.value(0).toInt();
}

} // namespace

class tst_RequestContext : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void readsBodyAndArguments_data();
    void readsBodyAndArguments();
    void logsResultOfNamedOperation_data();
    void logsResultOfNamedOperation();
    void answersDefaultsWithoutArguments();
    void readsSegmentsAndFormatOfArguments();
    void givesSessionProfileAndLogin();
    void scopeRollsBackUnlessCommitted_data();
    void scopeRollsBackUnlessCommitted();
    void failedCommitFailsWithDatabaseText();
    void failedBeginFailsWithoutStaleText();

private:
    std::unique_ptr<Axl::Test::ScratchDatabase> m_db;
    QTemporaryDir m_dir;
    std::unique_ptr<SessionTest::DbFixture> m_fixture;
    Session m_session{true};
};

void tst_RequestContext::initTestCase()
{
    // Without a database, setup stops early and m_fixture stays null. Tests that need the database
    // check for it themselves, while the others still run.
    if (!Axl::Test::haveDatabase())
        return;
    m_db = std::make_unique<Axl::Test::ScratchDatabase>(QStringLiteral("requestcontext"));
    QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
    m_fixture = std::make_unique<SessionTest::DbFixture>(SessionTest::writeIni(m_dir, *m_db, QByteArray()));
    QVERIFY2(m_fixture->ok, qPrintable(m_fixture->error));
    // The unique check is deferred to commit: a duplicate insert succeeds and only the commit is
    // refused. The failing-commit tests depend on this.
    QVERIFY(m_db->exec(QStringLiteral("create table public.tst_scope (a int unique deferrable initially deferred)")));
}

void tst_RequestContext::cleanupTestCase()
{
    m_fixture.reset();
    m_db.reset();
}

void tst_RequestContext::readsBodyAndArguments_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("bodyOk");
    QTest::addColumn<bool>("argumentsOk");
    QTest::addColumn<QString>("error");
    // Arguments are accepted only when "arguments" is a non-empty object. An array body or no body
    // at all fails in readJsonBody instead.
    QTest::newRow("arguments") << QByteArray("{\"arguments\":{\"a\":1}}") << true << true << QString();
    QTest::newRow("empty arguments") << QByteArray("{\"arguments\":{}}") << true << false
                                     << QStringLiteral("Список аргументов для метода пуст.");
    QTest::newRow("no arguments member") << QByteArray("{\"args\":{\"a\":1}}") << true << false
                                         << QStringLiteral("Список аргументов для метода пуст.");
    QTest::newRow("arguments not an object") << QByteArray("{\"arguments\":[1]}") << true << false
                                             << QStringLiteral("Список аргументов для метода пуст.");
    QTest::newRow("array body") << QByteArray("[{\"arguments\":{\"a\":1}}]") << false << false
                                << QStringLiteral("Недопустимые аргументы для метода.");
    QTest::newRow("no body") << QByteArray() << false << false
                             << QStringLiteral("Body отсутствует в запросе");
}

void tst_RequestContext::readsBodyAndArguments()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, bodyOk);
    QFETCH(bool, argumentsOk);
    QFETCH(QString, error);

    auto request = SessionTest::makeRequest("POST", "/api/tst/x", {}, body);
    QJsonDocument document;
    QString bodyError;
    // readArguments is still called on a rejected body. The expected error is then taken from
    // whichever reader failed first.
    QCOMPARE(readJsonBody(*request, document, bodyError), bodyOk);
    QJsonObject arguments;
    QString argumentsError;
    QCOMPARE(readArguments(document, arguments, argumentsError), argumentsOk);
    QCOMPARE(bodyOk ? argumentsError : bodyError, error);
    if (argumentsOk)
        QCOMPARE(arguments.value("a").toInt(), 1);
}

void tst_RequestContext::logsResultOfNamedOperation_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("expected");
    // Without a name, no line is logged even when there is an error. A "%1 %s" in the error text
    // must come through unchanged, not be filled in as format arguments.
    QTest::newRow("no name, no line") << QString() << QStringLiteral("ошибка") << QStringList();
    QTest::newRow("success") << QStringLiteral("Чтение списка") << QString()
                             << QStringList{QStringLiteral("Чтение списка. Результат: Успешно")};
    QTest::newRow("error text taken literally")
        << QStringLiteral("Удаление") << QStringLiteral("нет строки %1 %s")
        << QStringList{QStringLiteral("Удаление. Результат: нет строки %1 %s")};
}

void tst_RequestContext::logsResultOfNamedOperation()
{
    QFETCH(QString, name);
    QFETCH(QString, error);
    QFETCH(QStringList, expected);
    // The capture outlives the inner block, so anything the context logs up to and including its
    // destruction is collected.
    LogCapture capture;
    {
        RequestContext context(nullptr, nullptr, nullptr, m_session);
        context.setOperationName(name);
        context.setError(error);
    }
    QCOMPARE(LogCapture::lines(QtInfoMsg), expected);
    // Reporting the result must not produce any warnings.
    QCOMPARE(LogCapture::lines(QtWarningMsg), QStringList());
}

void tst_RequestContext::answersDefaultsWithoutArguments()
{
    // With no arguments and no manager, format defaults to 1, any segment is empty, and
    // checkConnection fails with a non-empty detail.
    RequestContext context(nullptr, nullptr, nullptr, m_session);
    QCOMPARE(context.format(), 1);
    QCOMPARE(context.urlSegment(0), Axl::RestDb::RestUrlSegment());
    QString detail;
    QVERIFY(!context.checkConnection(detail));
    QVERIFY(!detail.isEmpty());
}

void tst_RequestContext::readsSegmentsAndFormatOfArguments()
{
    // After "/api/tst", "carriage/12" is read as a name with a value, "errmeasure" as a name
    // alone, and format=detail as format 2.
    auto request = SessionTest::makeRequest("GET", "/api/tst/carriage/12/errmeasure?format=detail");
    Axl::RestDb::RestArguments arguments(QStringLiteral("/api/tst"));
    // Parsing happens before the context is built, because the context is given the already-parsed
    // arguments.
    arguments.parse(*request);
    RequestContext context(&arguments, nullptr, nullptr, m_session);
    QCOMPARE(context.format(), 2);
    QCOMPARE(context.urlSegment(0), Axl::RestDb::RestUrlSegment(QStringLiteral("carriage"), QStringLiteral("12")));
    QCOMPARE(context.urlSegment(1).name(), QStringLiteral("errmeasure"));
    QCOMPARE(context.urlSegment(2), Axl::RestDb::RestUrlSegment());
}

void tst_RequestContext::givesSessionProfileAndLogin()
{
    Session session(true);
    {
        // Without a profile, the context gives a null profile and an empty login.
        RequestContext context(nullptr, nullptr, nullptr, session);
        QCOMPARE(context.securityProfile(), nullptr);
        QCOMPARE(context.currentUserLogin(), QString());
    }
    auto *user = new Axl::Server::UserAccount(true);
    user->setLogin(QStringLiteral("ivanov"));
    auto *profile = new Axl::Server::SecurityProfile;
    profile->setUser(user);
    session.setProfile(profile);
    // A context built after setProfile sees the profile and its user's login.
    RequestContext context(nullptr, nullptr, nullptr, session);
    QCOMPARE(context.securityProfile(), profile);
    QCOMPARE(context.currentUserLogin(), QStringLiteral("ivanov"));
}

void tst_RequestContext::scopeRollsBackUnlessCommitted_data()
{
    QTest::addColumn<bool>("commit");
    QTest::addColumn<int>("rows");
    QTest::newRow("left without commit") << false << 0;
    QTest::newRow("committed") << true << 1;
}

void tst_RequestContext::scopeRollsBackUnlessCommitted()
{
    AXL_REQUIRE_DATABASE();
    QFETCH(bool, commit);
    QFETCH(int, rows);
    LogCapture capture;
    {
        RequestContext context(nullptr, nullptr, &m_fixture->manager, m_session);
        // Connecting gives the context its database. A failure would leave its reason in
        // errorDetail.
        QVERIFY(context.checkConnection(context.errorDetail()));
        // Clears rows left by an earlier data row. The result is not checked.
        QSqlQuery(context.database()).exec(QStringLiteral("delete from public.tst_scope"));
        {
            // The scope ends at the closing brace before the checks. In the uncommitted row, that
            // is where the rollback must happen.
            TransactionScope transaction(context);
            QVERIFY(transaction.begin());
            QVERIFY(context.isTransactionOpen());
            QVERIFY(QSqlQuery(context.database()).exec(QStringLiteral("insert into public.tst_scope values (1)")));
            if (commit)
                QVERIFY(transaction.commit());
        }
        QVERIFY(!context.isTransactionOpen());
        QCOMPARE(scalar(context.database(), QStringLiteral("select count(*) from public.tst_scope")), rows);
        QCOMPARE(context.errorText(), QString());
    }
    // The scope closed the transaction: the context has nothing to warn about.
    QCOMPARE(LogCapture::lines(QtWarningMsg), QStringList());
}

void tst_RequestContext::failedCommitFailsWithDatabaseText()
{
    AXL_REQUIRE_DATABASE();
    RequestContext context(nullptr, nullptr, &m_fixture->manager, m_session);
    QVERIFY(context.checkConnection(context.errorDetail()));
    QSqlQuery(context.database()).exec(QStringLiteral("delete from public.tst_scope"));
    // A text set before the failure must stay at the start of the error, with the database's
    // reason added after it.
    context.setError(QStringLiteral("Ошибка: "));
    {
        TransactionScope transaction(context);
        QVERIFY(transaction.begin());
        // Both rows insert because the unique check is deferred. The commit below is where the
        // duplicate is refused.
        QVERIFY(QSqlQuery(context.database()).exec(QStringLiteral("insert into public.tst_scope values (2), (2)")));
        QVERIFY(!transaction.commit());
    }
    QVERIFY(context.transactionFailed());
    QVERIFY(!context.isTransactionOpen());
    QVERIFY2(context.errorText().startsWith(QStringLiteral("Ошибка: ")), qPrintable(context.errorText()));
    // The text must carry the name PostgreSQL gives by default to a unique constraint on column a
    // of tst_scope.
    QVERIFY2(context.errorText().contains(QLatin1String("tst_scope_a_key")), qPrintable(context.errorText()));
    // The refused commit kept neither row, so the table is empty.
    QCOMPARE(scalar(context.database(), QStringLiteral("select count(*) from public.tst_scope")), 0);
}

void tst_RequestContext::failedBeginFailsWithoutStaleText()
{
    AXL_REQUIRE_DATABASE();
    RequestContext context(nullptr, nullptr, &m_fixture->manager, m_session);
    QVERIFY(context.checkConnection(context.errorDetail()));
    // An earlier refused commit leaves its text in the driver.
    QVERIFY(context.transaction());
    QSqlQuery(context.database()).exec(QStringLiteral("insert into public.tst_scope values (3), (3)"));
    QVERIFY(!context.commit());
    // Closes the failed transaction so the connection is free for the next begin.
    QVERIFY(context.rollback());
    // Clears the context's own text. Only the driver still holds the refused commit's message.
    context.setError(QString());
    // The server ends this connection under the context's feet.
    QSqlQuery(context.database()).exec(QStringLiteral("select pg_terminate_backend(pg_backend_pid())"));
    TransactionScope transaction(context);
    QVERIFY(!transaction.begin());
    QVERIFY(context.transactionFailed());
    QVERIFY(!context.isTransactionOpen());
    // Never empty, and never an earlier failure's text left in the driver.
    QCOMPARE(context.errorText(), QStringLiteral("Не удалось начать транзакцию."));
}

QTEST_GUILESS_MAIN(tst_RequestContext)
#include "tst_requestcontext.moc"
