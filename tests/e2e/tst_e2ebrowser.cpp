// A real browser loads a page from the server's document root; the page's
// script asks the server for its version and shows it.
#include "serverprocess.h"

#include "common/testsupport.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace Axl::Test;

// Needs both a scratch database and a chromium binary on PATH, and skips rather than fails when
// either is missing.
class TstE2eBrowser : public QObject
{
    Q_OBJECT

private slots:
    void pageShowsTheServerVersion()
    {
        AXL_REQUIRE_DATABASE();
        const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
        if (chromium.isEmpty())
            QSKIP("chromium is not installed");

        ScratchDatabase db(QStringLiteral("e2ebrowser"));
        QVERIFY2(db.isValid(), qPrintable(db.error()));
        ServerOptions options;
        options.databaseGroup = db.iniGroup();
        ServerProcess server;
        QVERIFY2(server.start(options), server.output().constData());
        // The page goes into the document root after start-up and before the browser is launched.
        // Its script writes "version=" plus data.server_version into the paragraph, or "failed …"
        // when the fetch throws, so the dumped DOM shows which happened.
        QVERIFY(writeFile(QDir(server.docRoot()).filePath(QStringLiteral("index.html")),
                          "<!DOCTYPE html><html><head><meta charset=\"UTF-8\"><title>Axleon</title></head><body>\n"
                          "<p id=\"version\">pending</p>\n"
                          "<script>\n"
                          "fetch('/api/version').then(r => r.json()).then(reply => {\n"
                          "  document.getElementById('version').textContent =\n"
                          "    'version=' + reply.data.server_version;\n"
                          "}).catch(e => { document.getElementById('version').textContent = 'failed ' + e; });\n"
                          "</script></body></html>\n"));

        QTemporaryDir profile;
        QProcess browser;
        browser.setProcessChannelMode(QProcess::SeparateChannels);
        // --dump-dom prints the final DOM to stdout, and --virtual-time-budget gives the page's
        // script up to 10 s of virtual time to finish the fetch before that dump. The temporary
        // user-data folder keeps runs independent of each other.
        browser.start(chromium, {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"),
                                 QStringLiteral("--disable-gpu"), QStringLiteral("--disable-quic"),
                                 QStringLiteral("--no-first-run"), QStringLiteral("--disable-background-networking"),
                                 QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
                                 QStringLiteral("--virtual-time-budget=10000"),
                                 QStringLiteral("--user-data-dir=%1").arg(profile.path()), QStringLiteral("--dump-dom"),
                                 QStringLiteral("http://127.0.0.1:%1/index.html").arg(server.port())});
        QVERIFY(browser.waitForStarted(10000));
        // A browser still running after 120 s is killed and reaped before the test fails, so it
        // does not outlive the test.
        if (!browser.waitForFinished(120000)) {
            browser.kill();
            browser.waitForFinished(5000);
            QFAIL("chromium did not finish");
        }
        const QByteArray dom = browser.readAllStandardOutput();
        // On failure the message carries the DOM and the last 2000 bytes of the browser's stderr.
        QVERIFY2(dom.contains("version=1.0.0.18"), (dom + browser.readAllStandardError().right(2000)).constData());
    }
};

// No widgets are needed here, because the browser runs as a separate headless process.
QTEST_GUILESS_MAIN(TstE2eBrowser)
#include "tst_e2ebrowser.moc"
