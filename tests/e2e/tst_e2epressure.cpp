// A running axleon-server under pressure from outside: a client that sends
// without reading, plain and over TLS, and a burst of connections beyond the
// process's descriptor limit.
#include "serverprocess.h"

#include "common/testsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSslSocket>
#include <QTcpSocket>
#include <QtTest>

#include <memory>
#include <vector>

using namespace Axl::Test;

namespace {

// Resident memory of a process in KiB, from /proc; -1 when it is gone.
qint64 residentKib(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Bytes of the files in `folder` and below, and of the files a process
// holds open there: a temporary file may have no name in the folder.
qint64 folderBytes(const QString &folder, qint64 pid)
{
    qint64 bytes = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        bytes += it.fileInfo().size();
    }
    QDirIterator fds(QStringLiteral("/proc/%1/fd").arg(pid), QDir::Files | QDir::System);
    while (fds.hasNext()) {
        const QString fd = fds.next();
        const QString target = QFile::symLinkTarget(fd);
        if (target.startsWith(folder + QLatin1Char('/')) && target.endsWith(QLatin1String(" (deleted)")))
            bytes += QFileInfo(fd).size();
    }
    return bytes;
}

} // namespace

class TstE2ePressure : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ScratchDatabase> m_db;
    QTemporaryDir m_certDir;

private slots:
    void initTestCase()
    {
        AXL_REQUIRE_DATABASE();
        m_db = std::make_unique<ScratchDatabase>(QStringLiteral("e2epressure"));
        QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
        QProcess openssl;
        openssl.setWorkingDirectory(m_certDir.path());
        openssl.start(QStringLiteral("openssl"),
                      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=localhost",
                       "-keyout", "key.pem", "-out", "cert.pem"});
        QVERIFY(openssl.waitForFinished(60000));
        QCOMPARE(openssl.exitCode(), 0);
    }

    void clientThatNeverReadsCannotGrowTheServer_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::newRow("plain") << false;
        QTest::newRow("TLS") << true;
    }

    void clientThatNeverReadsCannotGrowTheServer()
    {
        QFETCH(bool, tls);
        ServerOptions options;
        options.databaseGroup = m_db->iniGroup();
        if (tls) {
            options.listenerKeys = QStringLiteral("sslKeyFile=%1\nsslCertFile=%2\n")
                                       .arg(QDir(m_certDir.path()).filePath(QStringLiteral("key.pem")),
                                            QDir(m_certDir.path()).filePath(QStringLiteral("cert.pem")));
        }
        ServerProcess server;
        QVERIFY2(server.start(options), (server.output() + server.log()).constData());
        QVERIFY(writeFile(QDir(server.docRoot()).filePath(QStringLiteral("big.bin")), QByteArray(64 << 20, 'b')));
        const qint64 pid = server.process().processId();
        const qint64 idle = residentKib(pid);
        QVERIFY(idle > 0);

        std::unique_ptr<QTcpSocket> socket;
        if (tls) {
            auto *ssl = new QSslSocket;
            ssl->setPeerVerifyMode(QSslSocket::VerifyNone);
            ssl->connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.port());
            socket.reset(ssl);
            QVERIFY(ssl->waitForEncrypted(10000));
        } else {
            socket = std::make_unique<QTcpSocket>();
            socket->connectToHost(QStringLiteral("127.0.0.1"), server.port());
            QVERIFY(socket->waitForConnected(10000));
        }
        // Take almost nothing of the answer, so it backs up in the server.
        socket->setReadBufferSize(4096);
        socket->write("GET /big.bin HTTP/1.1\r\nHost: localhost\r\n\r\n");

        // Keep sending for ten seconds, as fast as the server takes it,
        // without reading.
        const QByteArray junk(1 << 20, 'j');
        qint64 sent = 0;
        qint64 peak = idle;
        QElapsedTimer clock;
        QElapsedTimer sample;
        clock.start();
        sample.start();
        while (clock.elapsed() < 10000 && socket->state() == QAbstractSocket::ConnectedState) {
            while (socket->bytesToWrite() < (4 << 20)) {
                socket->write(junk);
                sent += junk.size();
            }
            socket->waitForBytesWritten(20);
            if (sample.elapsed() >= 50) {
                peak = qMax(peak, residentKib(pid));
                sample.restart();
            }
        }
        peak = qMax(peak, residentKib(pid));
        // A generous fixed bound: without flow control the server grew by
        // gigabytes in this time.
        QVERIFY2(peak - idle < 200 * 1024,
                 qPrintable(QStringLiteral("idle %1 KiB, peak %2 KiB, %3 bytes offered").arg(idle).arg(peak).arg(sent)));
        socket->abort();
        QCOMPARE(httpRequest(server.port(), "GET", "/api/version").status, tls ? 0 : 200);
        QCOMPARE(server.stop(), 0);
    }

    // A large form field sent to a module route without a session is
    // refused on its head: the server neither holds it in memory nor
    // spools it, and goes on serving.
    void largeUploadWithoutSessionIsRefusedBeforeItsBody()
    {
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        ServerOptions options;
        options.databaseGroup = m_db->iniGroup();
        options.listenerKeys = QStringLiteral("maxMultiPartSize=268435456\n");
        options.environment.insert(QStringLiteral("TMPDIR"), tmp.path());
        ServerProcess server;
        QVERIFY2(server.start(options), (server.output() + server.log()).constData());
        const qint64 pid = server.process().processId();
        const qint64 idle = residentKib(pid);
        QVERIFY(idle > 0);

        const qint64 fieldSize = qint64(150) << 20;
        const QByteArray preamble = "--B\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\n";
        const QByteArray closing = "\r\n--B--\r\n";
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), server.port());
        QVERIFY(socket.waitForConnected(10000));
        socket.write("POST /api/tst/upload HTTP/1.1\r\nHost: localhost\r\n"
                     "Content-Type: multipart/form-data; boundary=B\r\nContent-Length: "
                     + QByteArray::number(preamble.size() + fieldSize + closing.size()) + "\r\n\r\n" + preamble);

        // Send the whole field as fast as the server takes it, and wait for
        // the answer; the server may answer and drop the rest unread.
        const QByteArray chunk(1 << 20, 'a');
        qint64 left = fieldSize;
        bool closed = false;
        QByteArray received;
        qint64 peak = idle;
        qint64 spooled = 0;
        QElapsedTimer sample;
        sample.start();
        const auto answered = [&received] { return received.contains("\r\n\r\n"); };
        QVERIFY(waitUntil([&] {
            while (socket.state() == QAbstractSocket::ConnectedState && !closed && socket.bytesToWrite() < (4 << 20)) {
                if (left > 0) {
                    socket.write(chunk.constData(), qMin<qint64>(left, chunk.size()));
                    left -= qMin<qint64>(left, chunk.size());
                } else {
                    socket.write(closing);
                    closed = true;
                }
            }
            if (socket.state() == QAbstractSocket::ConnectedState)
                socket.waitForBytesWritten(20);
            received += socket.readAll();
            if (sample.elapsed() >= 50) {
                peak = qMax(peak, residentKib(pid));
                spooled = qMax(spooled, folderBytes(tmp.path(), pid));
                sample.restart();
            }
            const bool sent = closed && socket.bytesToWrite() == 0;
            return answered() && (sent || socket.state() != QAbstractSocket::ConnectedState);
        }, 300000));
        peak = qMax(peak, residentKib(pid));
        qInfo("server RSS idle %lld KiB, peak %lld KiB, growth %lld KiB; temporary folder peak %lld bytes; "
              "%lld of %lld field bytes sent",
              idle, peak, peak - idle, spooled, fieldSize - left, fieldSize);
        QVERIFY2(received.startsWith("HTTP/1.1 501 "), received.left(200).constData());
        QVERIFY2(peak - idle < 64 * 1024, qPrintable(QStringLiteral("RSS grew by %1 KiB").arg(peak - idle)));
        QCOMPARE(spooled, qint64(0));
        socket.abort();
        QCOMPARE(httpRequest(server.port(), "GET", "/api/version").status, 200);
        QCOMPARE(server.stop(), 0);
    }

    void listenerSurvivesRunningOutOfDescriptors()
    {
        ServerOptions options;
        options.databaseGroup = m_db->iniGroup();
        options.listenerKeys = QStringLiteral("maxThreads=400\nreadTimeout=60000\n");
        options.launcher = QStringList{QStringLiteral("prlimit"), QStringLiteral("--nofile=160:160"), QStringLiteral("--")};
        ServerProcess server;
        QVERIFY2(server.start(options), (server.output() + server.log()).constData());

        // More connections than the server has descriptors left, each with
        // a request begun, so none of them is idle.
        std::vector<std::unique_ptr<QTcpSocket>> burst;
        for (int i = 0; i < 250; ++i) {
            burst.push_back(std::make_unique<QTcpSocket>());
            burst.back()->connectToHost(QStringLiteral("127.0.0.1"), server.port());
            QVERIFY(burst.back()->waitForConnected(10000));
            burst.back()->write("GET /api/version HTTP/1.1\r\n");
            burst.back()->flush();
        }
        QVERIFY(waitUntil([&]() {
            int closed = 0;
            for (auto &socket : burst) {
                socket->waitForReadyRead(0);
                closed += socket->state() != QAbstractSocket::ConnectedState;
            }
            return closed > 0;
        }));
        QVERIFY(server.isRunning());
        burst.clear();

        // Released: the listener takes new connections again.
        QVERIFY(waitUntil([&]() { return httpRequest(server.port(), "GET", "/api/version", {}, {}, 2000).status == 200; },
                          60000));
        QCOMPARE(server.stop(), 0);
    }
};

QTEST_GUILESS_MAIN(TstE2ePressure)
#include "tst_e2epressure.moc"
