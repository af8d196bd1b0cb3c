// A text holding a NUL is refused by every wear route that binds text, and
// the refusal leaves nothing behind: the next request on the same
// keep-alive connection (so the same handler thread, database connection
// and kept statements) is served as if the refused one had never come.

#include "wearfixture.h"

#include "common/httptestclient.h"

using namespace WearTest;
using Axl::Test::HttpTestClient;

namespace {

// The NUL sits between two ordinary letters, so the text is three characters long ('x', U+0000,
// 'y') and is neither empty nor made only of NULs.
const QString kNul = QStringLiteral("x") + QChar(0) + QStringLiteral("y");

// Puts the given fields under an "arguments" key, the envelope every JSON body in these tests
// uses; compact output keeps the body on one line.
QByteArray jsonBody(const QJsonObject &arguments)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("arguments"), arguments}}).toJson(QJsonDocument::Compact);
}

} // namespace

class tst_WearNulText : public QObject
{
    Q_OBJECT

    WearServer m_server;
    // Auth-Token header values keyed by user name, filled once in initTestCase; QHash::value gives
    // an empty token for a name that is not a key, so raw() then sends the request without a
    // usable token.
    QHash<QString, QByteArray> m_tokens;
    // Id of the single session uploaded in initTestCase. The edit rows put it into their bodies,
    // which works because QtTest runs initTestCase before any data function.
    qint64 m_sessionId = -1;

    // Only builds the request bytes, without sending them, so the test can push several requests
    // down one client connection that it keeps open itself.
    QByteArray raw(const QByteArray &method, const QByteArray &path, const QByteArray &body, const QString &user) const
    {
        return rawRequest(method, path, m_tokens.value(user), "application/json", body);
    }

private slots:
    void initTestCase()
    {
        AXL_REQUIRE_DATABASE();
        QString error;
        // As run-local runs it: each handler thread keeps its connection
        // and its prepared statements between requests.
        QVERIFY2(m_server.start(error, QStringLiteral("wearnultext"), QStringLiteral("keepDbConnection=true\n")),
                 qPrintable(error));
        // One user per role the rows need: publisher for the carriage action, loader for session
        // edits, viewer for the GET routes.
        for (const QString &user : {QStringLiteral("loader"), QStringLiteral("publisher"), QStringLiteral("viewer")}) {
            const HttpTestResponse login = Axl::Test::httpRequest(m_server.port(), "PUT", "/api/login", {},
                                                                  Axl::Test::loginBody(user, QStringLiteral("pw")));
            m_tokens.insert(user, login.header("Auth-Token"));
            // An empty token means the login failed; the login reply body is printed as the
            // failure message.
            QVERIFY2(!m_tokens.value(user).isEmpty(), login.body.constData());
        }
        // One session holding one accepted and one rejected measurement of carriage K1, so every
        // clean request below has a carriage, its measurements and a session file name to find.
        const LoadSession session(-1, at(QStringLiteral("2026.03.01 10:20:30")), QStringLiteral("k.csv"), QString());
        QList<Measure *> measures = {measure(QStringLiteral("K1"), QStringLiteral("2026.01.02 10:00:00"))};
        QList<ErrMeasure *> bad = {errMeasure(QStringLiteral("K1"), QStringLiteral("2026.01.03 10:00:00"))};
        m_sessionId = m_server.uploadSession(session, measures, bad);
        // The lists hold raw pointers, so they are freed once the upload has been sent.
        qDeleteAll(measures);
        qDeleteAll(bad);
        QVERIFY(m_sessionId > 0);
    }

    void cleanupTestCase()
    {
        if (m_server.process().isRunning())
            QCOMPARE(m_server.stop(), 0);
    }

    void refusedNulLeavesTheConnectionClean_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("refusedPath");
        QTest::addColumn<QByteArray>("refusedBody");
        QTest::addColumn<QByteArray>("cleanPath");
        QTest::addColumn<QByteArray>("cleanBody");

        // Refused and clean bodies differ only in the carriage number, so any difference in the
        // outcome comes from the NUL alone.
        const auto publish = [](const QString &number) {
            return jsonBody({{QStringLiteral("crg_num"), number}, {QStringLiteral("crg_is_pub"), true}});
        };
        QTest::newRow("publish a carriage") << "publisher" << QByteArray("PUT") << QByteArray("/carriage/action")
                                            << publish(kNul) << QByteArray("/carriage/action") << publish("K1");
        const auto edit = [this](const QString &note) {
            // JSON numbers are doubles; a session id stays exact this way up to 2^53.
            return jsonBody({{QStringLiteral("lds_id"), double(m_sessionId)},
                             {QStringLiteral("lds_time"), QStringLiteral("2026.06.01 12:30:45")},
                             {QStringLiteral("lds_filename"), QStringLiteral("k.csv")},
                             {QStringLiteral("lds_note"), note}});
        };
        QTest::newRow("edit a session's note") << "loader" << QByteArray("POST") << QByteArray("/loadsession/edit")
                                               << edit(kNul) << QByteArray("/loadsession/edit") << edit("note");
        const auto editName = [this](const QString &name) {
            return jsonBody({{QStringLiteral("lds_id"), double(m_sessionId)},
                             {QStringLiteral("lds_time"), QStringLiteral("2026.06.01 12:30:45")},
                             {QStringLiteral("lds_filename"), name}});
        };
        QTest::newRow("edit a session's file name")
            << "loader" << QByteArray("POST") << QByteArray("/loadsession/edit") << editName(kNul)
            << QByteArray("/loadsession/edit") << editName("k.csv");
        // %00 is the URL-encoded NUL. GET rows carry it in the path or the query instead of a
        // body, so their refused body column stays empty.
        QTest::newRow("measurements of a carriage") << "viewer" << QByteArray("GET") << QByteArray("/carriage/x%00y")
                                                    << QByteArray() << QByteArray("/carriage/K1") << QByteArray();
        QTest::newRow("rejected measurements of a carriage")
            << "viewer" << QByteArray("GET") << QByteArray("/carriage/x%00y/errmeasure") << QByteArray()
            << QByteArray("/carriage/K1/errmeasure") << QByteArray();
        QTest::newRow("prognosis values of a carriage")
            << "viewer" << QByteArray("GET") << QByteArray("/carriage/x%00y/prognozvalue") << QByteArray()
            << QByteArray("/carriage/K1/prognozvalue") << QByteArray();
        // Cut just before the value, so that the NUL value and the clean value can each be
        // appended to the same filter.
        const QByteArray carriageFilter = "/carriage?filterfield=crg_num&filtertype[crg_num]=eq&filtervalue[crg_num]=";
        QTest::newRow("carriage list filter") << "viewer" << QByteArray("GET") << carriageFilter + "x%00y"
                                              << QByteArray() << carriageFilter + "K1" << QByteArray();
        const QByteArray sessionFilter =
            "/loadsession?filterfield=lds_filename&filtertype[lds_filename]=eq&filtervalue[lds_filename]=";
        QTest::newRow("session list filter") << "viewer" << QByteArray("GET") << sessionFilter + "x%00y"
                                             << QByteArray() << sessionFilter + "k.csv" << QByteArray();
    }

    void refusedNulLeavesTheConnectionClean()
    {
        QFETCH(QString, user);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, refusedPath);
        QFETCH(QByteArray, refusedBody);
        QFETCH(QByteArray, cleanPath);
        QFETCH(QByteArray, cleanBody);

        // A fresh client per row. The refused request and the clean ones travel over this single
        // TCP connection, which puts them on the same handler thread.
        HttpTestClient client;
        QVERIFY(client.connectTo(m_server.port()));
        HttpTestResponse refused;
        client.send(raw(method, refusedPath, refusedBody, user));
        QVERIFY(client.waitForResponse(refused, 30000));
        // Refusals still come back with HTTP 200; whether a request was refused shows only in the
        // JSON body.
        QCOMPARE(refused.status, 200);
        // A NUL in a JSON text is refused; one in the URL finds nothing.
        const QJsonObject refusedReply = QJsonDocument::fromJson(refused.body).object();
        // An empty refused body marks a GET row. Such rows must return an empty data array, while
        // rows with a body must carry a nonzero status.error_code.
        if (refusedBody.isEmpty())
            QVERIFY2(refusedReply.value(QStringLiteral("data")).toArray().isEmpty(), refused.body.constData());
        else
            QVERIFY2(refusedReply.value(QStringLiteral("status")).toObject().value(QStringLiteral("error_code")).toInt() != 0,
                     refused.body.constData());

        // Twice: a leftover would shift the values of every later use.
        for (int i = 0; i < 2; ++i) {
            HttpTestResponse clean;
            client.send(raw(method, cleanPath, cleanBody, user));
            QVERIFY(client.waitForResponse(clean, 30000));
            // The server must keep the connection open after the refusal; if it closed, the clean
            // request would not be testing the same thread and statements.
            QVERIFY(!client.isClosed());
            QCOMPARE(clean.status, 200);
            const QJsonObject status =
                QJsonDocument::fromJson(clean.body).object().value(QStringLiteral("status")).toObject();
            // An error_code of 0 is taken as success; the body is printed when it is not.
            QVERIFY2(status.value(QStringLiteral("error_code")).toInt() == 0, clean.body.constData());
        }
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(tst_WearNulText)
#include "tst_wearnultext.moc"
