// Uploads sent at the same time in one session through a real server: a
// repeat of a running upload is answered 204, a different upload with the
// same part names is served. The first upload is held inside the database
// by a table lock of the test, so the second surely arrives while it runs.

#include "wearfixture.h"

#include "common/httptestclient.h"

#include <QSqlError>

using namespace WearTest;
using Axl::Test::HttpTestClient;

namespace {

// Shared by every form and by the upload content type, so each body matches its header.
const QByteArray kBoundary = "axleonDuplicateTestBoundary";

// Only the first weight varies, so two forms differ exactly when their values differ.
QByteArray weightsXml(const QByteArray &value)
{
    return "<?xml version=\"1.0\"?><weight_list><w v=\"" + value + "\"/><w v=\"0.5\"/></weight_list>";
}

// Two measures of one carriage on different days, states 1 and 2, with an empty list of rejected
// measurements; equal carriage numbers give byte-identical forms.
QByteArray measuresForm(const QString &crgNum)
{
    const LoadSession session(-1, at(QStringLiteral("2026.07.01 09:00:00")), QStringLiteral("dup.csv"), QString());
    QList<Measure *> measures = {measure(crgNum, QStringLiteral("2026.07.01 08:00:00"), 1),
                                 measure(crgNum, QStringLiteral("2026.07.02 08:00:00"), 2)};
    const QByteArray form = Axl::Wear::encodeUploadForm(uploadParts(measuresXml(session, measures),
                                                                    errMeasuresXml(session, {})),
                                                        kBoundary);
    qDeleteAll(measures);
    return form;
}

QByteArray weightsForm(const QByteArray &value)
{
    return Axl::Wear::encodeUploadForm(
        {{QString::fromLatin1(Axl::Wear::kArgumentsPart), Axl::Wear::uploadArguments(QStringLiteral("w.txt"), 10)},
         {QString::fromLatin1(Axl::Wear::kWeightsPart), weightsXml(value)}},
        kBoundary);
}

} // namespace

class tst_WearDuplicates : public QObject
{
    Q_OBJECT

    WearServer m_server;
    // Login token per user name; one token per user puts both uploads of a data row in the same
    // session.
    QHash<QString, QByteArray> m_tokens;

    QByteArray rawPost(const QByteArray &path, const QByteArray &form, const QString &user) const
    {
        return rawRequest("POST", path, m_tokens.value(user), Axl::Wear::uploadContentType(kBoundary), form);
    }

    // Server backends of this database waiting for a lock.
    int waitingBackends()
    {
        // Counts every backend of this database that waits on any lock, not only locks on the
        // locked table.
        return m_server.scalar(QStringLiteral("select count(*) from pg_stat_activity where datname = current_database() "
                                              "and wait_event_type = 'Lock'")).toInt();
    }

private slots:
    void initTestCase()
    {
        AXL_REQUIRE_DATABASE();
        QString error;
        QVERIFY2(m_server.start(error, QStringLiteral("wearduplicates")), qPrintable(error));
        QVERIFY(m_server.db().exec(
            QStringLiteral("insert into axl.users (usr_login, usr_last_name, usr_first_name, usr_hash) "
                           "values ('analyst', 'А', 'Б', '%1');"
                           "insert into axl.user_rights (usr_login, pmd_id) values ('analyst', 1)")
                .arg(QString::fromLatin1(Axl::Test::clientHash(QStringLiteral("analyst"), QStringLiteral("pw"))))));
        // Both users log in with the password "pw"; the body of a failed login is shown in the
        // message.
        for (const QString &user : {QStringLiteral("loader"), QStringLiteral("analyst")}) {
            const HttpTestResponse login = Axl::Test::httpRequest(m_server.port(), "PUT", "/api/login", {},
                                                                  Axl::Test::loginBody(user, QStringLiteral("pw")));
            m_tokens.insert(user, login.header("Auth-Token"));
            QVERIFY2(!m_tokens.value(user).isEmpty(), login.body.constData());
        }
    }

    void cleanupTestCase()
    {
        if (m_server.process().isRunning())
            QCOMPARE(m_server.stop(), 0);
    }

    void uploadsAtOnceInOneSession_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("lockedTable");
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<QString>("stored"); // carriages whose rows must be stored; empty: not checked

        QTest::newRow("two different sessions")
            << QByteArray("/loadsession/add") << "loader" << "load_sessions" << measuresForm(QStringLiteral("DUP1"))
            << measuresForm(QStringLiteral("DUP2")) << "DUP1,DUP2";
        QTest::newRow("one session twice")
            << QByteArray("/loadsession/add") << "loader" << "load_sessions" << measuresForm(QStringLiteral("DUP3"))
            << measuresForm(QStringLiteral("DUP3")) << "DUP3";
        QTest::newRow("two different weight files") << QByteArray("/weights") << "analyst" << "weights"
                                                    << weightsForm("0.25") << weightsForm("0.75") << QString();
        QTest::newRow("one weight file twice") << QByteArray("/weights") << "analyst" << "weights"
                                               << weightsForm("0.125") << weightsForm("0.125") << QString();
    }

    void uploadsAtOnceInOneSession()
    {
        QFETCH(QByteArray, path);
        QFETCH(QString, user);
        QFETCH(QString, lockedTable);
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        QFETCH(QString, stored);
        // A repeat means byte-identical bodies; the data rows with different bodies still share
        // the same part names.
        const bool repeat = first == second;

        const QString lockerName = QStringLiteral("locker");
        // The connection is reused across data rows by its name.
        QSqlDatabase locker = QSqlDatabase::contains(lockerName) ? QSqlDatabase::database(lockerName)
                                                                 : m_server.db().open(lockerName);
        QVERIFY(locker.transaction());
        QSqlQuery lock(locker);
        // ACCESS EXCLUSIVE blocks even reads, so the first upload stops at its first statement on
        // the table and stays in progress.
        QVERIFY2(lock.exec(QStringLiteral("lock table axl.%1 in access exclusive mode").arg(lockedTable)),
                 qPrintable(lock.lastError().text()));

        HttpTestClient a;
        HttpTestClient b;
        QVERIFY(a.connectTo(m_server.port()));
        QVERIFY(b.connectTo(m_server.port()));
        // Only after the first upload is seen waiting is the second sent, so the second is sure to
        // arrive while the first is still running.
        a.send(rawPost(path, first, user));
        QVERIFY(Axl::Test::waitUntil([&] { return waitingBackends() == 1; }, 30000));
        b.send(rawPost(path, second, user));
        // The repeat is answered at once; a different upload reaches the
        // module (it waits for the lock too, or the module answers it).
        HttpTestResponse answerB;
        bool bAnswered = false;
        // Polls for the second answer in 10 ms waits. A repeat has to be answered while the lock
        // is still held; a different upload may instead show up as a second waiting backend.
        QVERIFY(Axl::Test::waitUntil([&] {
            if (!bAnswered)
                bAnswered = b.waitForResponse(answerB, 10);
            return bAnswered || (!repeat && waitingBackends() == 2);
        }, 30000));
        // Committing releases the lock so both uploads can finish.
        QVERIFY(locker.commit());

        HttpTestResponse answerA;
        QVERIFY(a.waitForResponse(answerA, 60000));
        if (!bAnswered)
            QVERIFY(b.waitForResponse(answerB, 60000));
        const QJsonObject bodyA = QJsonDocument::fromJson(answerA.body).object();
        QCOMPARE(answerA.status, 200);
        QCOMPARE(bodyA.value(QStringLiteral("status")).toObject().value(QStringLiteral("error_code")).toInt(), 0);
        // A repeat gets 204; a different upload is served normally with 200.
        QCOMPARE(answerB.status, repeat ? 204 : 200);
        // The second body is checked only for the measurement rows, which list carriages in
        // `stored`.
        if (!repeat && !stored.isEmpty()) {
            const QJsonObject bodyB = QJsonDocument::fromJson(answerB.body).object();
            QCOMPARE(bodyB.value(QStringLiteral("status")).toObject().value(QStringLiteral("error_code")).toInt(), 0);
        }

        // Every listed carriage must hold exactly 2 measurements; for the repeated DUP3 upload
        // that shows the rows were stored once, not twice.
        for (const QString &crgNum : stored.split(QLatin1Char(','), Qt::SkipEmptyParts))
            QCOMPARE(m_server.count(QStringLiteral("measures"), QStringLiteral("crg_num = '%1'").arg(crgNum)), 2);
    }
};

QTEST_GUILESS_MAIN(tst_WearDuplicates)
#include "tst_wearduplicates.moc"
