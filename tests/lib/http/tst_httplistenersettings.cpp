/*
 * Checks how HttpListenerSettings is filled from the listener group of an INI file. Each test
 * writes a small INI into a temporary folder, opens it with QSettings and enters the group
 * whatever the case of its name. It then reads the values, either through fromSettings or through
 * read, which also reports an error. The tests cover the defaults for absent keys, keys spelled in
 * any case, a relative file name resolved against the INI folder, the cap on the request size in
 * force, and the refusal of out-of-range values with an error that names the group and the key.
 */
#include "lib/http/httplistenersettings.h"
#include "lib/http/settingsgroup.h"

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "common/testsupport.h"

using namespace Axl::Http;

class tst_HttpListenerSettings : public QObject
{
    Q_OBJECT

    static HttpListenerSettings read(const QTemporaryDir &dir, const QByteArray &ini)
    {
        const QString path = dir.filePath(QStringLiteral("server.ini"));
        if (!Axl::Test::writeFile(path, ini))
            return HttpListenerSettings();
        QSettings settings(path, QSettings::IniFormat);
        beginGroupIgnoreCase(settings, QStringLiteral("listener"));
        return HttpListenerSettings::fromSettings(settings);
    }

private slots:
    void takesDefaultsForMissingKeys()
    {
        QTemporaryDir dir;
        // The group holds only an unknown key, so every value read is a default; below the cap
        // effectiveMaxRequestSize equals maxRequestSize.
        const HttpListenerSettings s = read(dir, "[listener]\nunrelated=1\n");
        QCOMPARE(s.host, QString());
        QCOMPARE(s.port, 0);
        QCOMPARE(s.readTimeout, 10000);
        QCOMPARE(s.maxThreads, 100);
        QCOMPARE(s.minThreads, 1);
        QCOMPARE(s.cleanupInterval, 1000);
        QCOMPARE(s.sslKeyFile, QString());
        QCOMPARE(s.sslCertFile, QString());
        QCOMPARE(s.maxRequestSize, 16000);
        QCOMPARE(s.maxMultiPartSize, 1000000);
        QCOMPARE(s.effectiveMaxRequestSize(), 16000);
    }

    void readsKeysInAnyCase()
    {
        QTemporaryDir dir;
        const HttpListenerSettings s = read(dir,
            "[Listener]\nHOST=127.0.0.1\nPort=8080\nreadtimeout=500\nMAXTHREADS=7\nminthreads=2\n"
            "CleanupInterval=50\nsslkeyfile=ssl/key.pem\nSSLCERTFILE=/etc/cert.pem\n"
            "MaxRequestSize=9000000\nmaxmultipartsize=4096\n");
        QCOMPARE(s.host, QStringLiteral("127.0.0.1"));
        QCOMPARE(s.port, 8080);
        QCOMPARE(s.readTimeout, 500);
        QCOMPARE(s.maxThreads, 7);
        QCOMPARE(s.minThreads, 2);
        QCOMPARE(s.cleanupInterval, 50);
        // A relative file name is taken from the INI file's folder.
        QCOMPARE(s.sslKeyFile, QDir(dir.path()).absoluteFilePath(QStringLiteral("ssl/key.pem")));
        QCOMPARE(s.sslCertFile, QStringLiteral("/etc/cert.pem"));
        QCOMPARE(s.maxRequestSize, 9000000);
        // The 9000000 read is kept as given, but the limit in force is capped at 2097152 bytes,
        // that is 2 × 1024 × 1024.
        QCOMPARE(s.effectiveMaxRequestSize(), 2097152);
        QCOMPARE(s.maxMultiPartSize, 4096);
    }

    // Each row adds one bad line after a valid port line and names the key that the error must
    // mention.
    void refusesValuesOutOfRange_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("key");
        // 3000000000 is above the largest 32-bit int, 2147483647, so it cannot be held without
        // wrapping.
        QTest::newRow("multipart size beyond an int") << QByteArray("maxMultiPartSize=3000000000") << "maxMultiPartSize";
        QTest::newRow("request size not a number") << QByteArray("maxRequestSize=16k") << "maxRequestSize";
        QTest::newRow("request size zero") << QByteArray("MAXREQUESTSIZE=0") << "maxRequestSize";
        QTest::newRow("port beyond 65535") << QByteArray("port=70000") << "port";
        QTest::newRow("no handler at all") << QByteArray("maxThreads=0") << "maxThreads";
        QTest::newRow("negative time-out") << QByteArray("readTimeout=-1") << "readTimeout";
    }

    void refusesValuesOutOfRange()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, key);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("server.ini"));
        // The valid port line comes first, so only the row's own line is out of range.
        QVERIFY(Axl::Test::writeFile(path, "[Listener]\nport=8080\n" + line + "\n"));
        QSettings settings(path, QSettings::IniFormat);
        QVERIFY(beginGroupIgnoreCase(settings, QStringLiteral("listener")));
        HttpListenerSettings values;
        QString error;
        QVERIFY(!HttpListenerSettings::read(settings, values, error));
        // The message must carry the group as [Listener] and the key followed by an opening
        // parenthesis; if it does not, the message itself is printed as the failure text.
        QVERIFY2(error.contains(QStringLiteral("[Listener]")) && error.contains(key + QLatin1Char('(')),
                 qPrintable(error));
        // What the listener would enforce stays a sound default, never a
        // wrapped or zero value.
        QVERIFY(values.maxMultiPartSize > 0 && values.effectiveMaxRequestSize() > 0 && values.maxThreads > 0);
    }
};

QTEST_GUILESS_MAIN(tst_HttpListenerSettings)
#include "tst_httplistenersettings.moc"
