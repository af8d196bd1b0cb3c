// The spline smoothing stand-in as the prognosis meets it: both paths, the
// answer's length, smoothing and interpolation, and its 400 answers.

#include "lib/http/blockinghttpclient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QtTest>

#include <cmath>

namespace {

const char kScript[] = AXL_SOURCE_DIR "/tools/spline-service/spline-service";

} // namespace

class tst_SplineService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void answersEveryDayOfTheGrid_data();
    void answersEveryDayOfTheGrid();
    void refusesBadInput_data();
    void refusesBadInput();
    void neverAnswersNonFiniteNumbers();

private:
    Axl::Http::BlockingHttpReply put(const QByteArray &path, const QByteArray &body);

    // Started in initTestCase and stopped in cleanupTestCase; its standard output carries the line
    // that gives the port.
    QProcess m_service;
    quint16 m_port = 0;
    std::unique_ptr<Axl::Http::BlockingHttpClient> m_client;
};

// Port 0 lets the script pick a free port and report it on its first output line; m_port and
// m_client, which put() uses, are set only here.
void tst_SplineService::initTestCase()
{
    if (!QFile::exists(QStringLiteral("/usr/bin/python3")))
        QSKIP("no /usr/bin/python3");
    // Standard error goes straight to the test's own error output, so only standard output is read
    // for the listening line.
    m_service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_service.start(QStringLiteral("/usr/bin/python3"), {QString::fromUtf8(kScript), QStringLiteral("0")});
    QVERIFY(m_service.waitForStarted());
    // Waits, up to 60000 ms at a time, until a whole line is buffered; reading a partial line
    // could cut the port short.
    while (!m_service.canReadLine())
        QVERIFY2(m_service.waitForReadyRead(60000), "the stand-in did not say where it listens");
    const QByteArray line = m_service.readLine().trimmed();
    QVERIFY2(line.startsWith("listening on 127.0.0.1:"), line.constData());
    m_port = quint16(line.mid(line.lastIndexOf(':') + 1).toUInt());
    QVERIFY(m_port > 0);
    m_client = std::make_unique<Axl::Http::BlockingHttpClient>();
}

void tst_SplineService::cleanupTestCase()
{
    // The client goes first, so nothing talks to the server while it stops.
    m_client.reset();
    if (m_service.state() != QProcess::NotRunning) {
        // terminate asks the script to exit; kill is used only if it is still running 10 s later.
        m_service.terminate();
        if (!m_service.waitForFinished(10000))
            m_service.kill();
    }
}

Axl::Http::BlockingHttpReply tst_SplineService::put(const QByteArray &path, const QByteArray &body)
{
    // The path is appended as given, so "//math/spline" reaches the server with both slashes.
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port) + QString::fromLatin1(path)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    return m_client->send("PUT", request, body, 60000);
}

// The expected length is one value per day from 0 to the last xp: a last xp of 20 gives 21 values,
// 9 gives 10 and 729 gives 730.
void tst_SplineService::answersEveryDayOfTheGrid_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("throughPoints");

    // The server's path starts with two slashes; its body is indented.
    QTest::newRow("double slash, indented, smoothing")
        << QByteArray("//math/spline")
        << QByteArray("{\n    \"xp\": [\n        0,\n        3,\n        7,\n        8,\n        20\n    ],\n"
                      "    \"yp\": [\n        30.5,\n        30.1,\n        29.9,\n        29.7,\n        29.0\n    ]\n}\n")
        << 21 << false;
    QTest::newRow("single slash, four points: natural spline through them")
        << QByteArray("/math/spline") << QByteArray(R"({"xp":[0,2,5,9],"yp":[1,3,2,4]})") << 10 << true;
    QTest::newRow("two years of days")
        << QByteArray("/math/spline") << QByteArray(R"({"xp":[0,100,250,400,729],"yp":[30,29,28.5,27,26]})") << 730 << false;
}

void tst_SplineService::answersEveryDayOfTheGrid()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    QFETCH(int, length);
    QFETCH(bool, throughPoints);
    const auto reply = put(path, body);
    // A failure shows both the client's error text and the server's body.
    QVERIFY2(reply.ok(), qPrintable(reply.errorText + QString::fromUtf8(reply.body)));
    QCOMPARE(reply.httpStatus, 200);
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(reply.body, &parseError);
    QCOMPARE(parseError.error, QJsonParseError::NoError);
    QVERIFY(doc.isArray());
    const QJsonArray values = doc.array();
    QCOMPARE(values.size(), length);
    for (const QJsonValue &v : values)
        QVERIFY(v.isDouble());
    // The points are read back from the request body; each xp is used as an index into the answer,
    // so it must be a whole day inside its length.
    const QJsonObject input = QJsonDocument::fromJson(body).object();
    const QJsonArray xp = input.value("xp").toArray();
    const QJsonArray yp = input.value("yp").toArray();
    double worst = 0.0;
    for (int i = 0; i < xp.size(); ++i)
        worst = std::max(worst, std::fabs(values.at(xp.at(i).toInt()).toDouble() - yp.at(i).toDouble()));
    // A curve through the points must meet them to within 1e-9; a smoothed curve only needs to
    // stay within 1.0 of them.
    if (throughPoints)
        QVERIFY(worst < 1e-9);
    else
        QVERIFY2(worst < 1.0, qPrintable(QString::number(worst)));
}

void tst_SplineService::refusesBadInput_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");

    const QByteArray p("/math/spline");
    QTest::newRow("not JSON") << p << QByteArray("xp=1") << 400;
    QTest::newRow("not an object") << p << QByteArray("[1,2]") << 400;
    QTest::newRow("yp missing") << p << QByteArray(R"({"xp":[0,1,2,3]})") << 400;
    QTest::newRow("lengths differ") << p << QByteArray(R"({"xp":[0,1,2,3],"yp":[1,2,3]})") << 400;
    QTest::newRow("not ascending") << p << QByteArray(R"({"xp":[0,2,2,3],"yp":[1,2,3,4]})") << 400;
    QTest::newRow("three points") << p << QByteArray(R"({"xp":[0,1,2],"yp":[1,2,3]})") << 400;
    QTest::newRow("NaN") << p << QByteArray(R"({"xp":[0,1,2,3],"yp":[1,NaN,3,4]})") << 400;
    QTest::newRow("Infinity") << p << QByteArray(R"({"xp":[0,1,2,3],"yp":[1,2,Infinity,4]})") << 400;
    // 1e999 and the 401-digit integer below are valid JSON syntax but lie beyond the largest
    // double.
    QTest::newRow("huge number") << p << QByteArray(R"({"xp":[0,1,2,3],"yp":[1,2,1e999,4]})") << 400;
    const QByteArray beyondFloat = "1" + QByteArray(400, '0');
    QTest::newRow("integer beyond a float") << p << R"({"xp":[0,1,2,3],"yp":[1,2,)" + beyondFloat + ",4]}" << 400;
    QTest::newRow("day beyond a float") << p << R"({"xp":[0,1,2,)" + beyondFloat + R"(],"yp":[1,2,3,4]})" << 400;
    QTest::newRow("text value") << p << QByteArray(R"({"xp":[0,1,2,3],"yp":[1,"2",3,4]})") << 400;
    QTest::newRow("fractional day") << p << QByteArray(R"({"xp":[0,1.5,2,3],"yp":[1,2,3,4]})") << 400;
    QTest::newRow("other path") << QByteArray("/math/other") << QByteArray(R"({"xp":[0,1,2,3],"yp":[1,2,3,4]})") << 404;
}

void tst_SplineService::refusesBadInput()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    const auto reply = put(path, body);
    QVERIFY(!reply.ok());
    QCOMPARE(reply.httpStatus, status);
    // One line of text saying what is wrong.
    QVERIFY(!reply.body.trimmed().isEmpty());
    // With no newline left inside the trimmed body, the refusal is exactly one line.
    QCOMPARE(reply.body.trimmed().count('\n'), 0);
}

// Alternating values near the double limit can make the fitted curve overflow; the answer passes
// only if every number is finite, or if it is a 400 or 500 whose text contains neither NaN nor
// Infinity.
void tst_SplineService::neverAnswersNonFiniteNumbers()
{
    const auto reply = put("/math/spline", R"({"xp":[0,1,2,3,4],"yp":[1e308,-1e308,1e308,-1e308,1e308]})");
    if (reply.ok()) {
        const QJsonDocument doc = QJsonDocument::fromJson(reply.body);
        QVERIFY(doc.isArray());
        for (const QJsonValue &v : doc.array())
            QVERIFY(v.isDouble() && std::isfinite(v.toDouble()));
    } else {
        QVERIFY(reply.httpStatus == 400 || reply.httpStatus == 500);
        QVERIFY(!reply.body.contains("NaN") && !reply.body.contains("Infinity"));
    }
}

QTEST_GUILESS_MAIN(tst_SplineService)
#include "tst_splineservice.moc"
