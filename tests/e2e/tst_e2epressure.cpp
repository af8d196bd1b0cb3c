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
    // Reads /proc/<pid>/status, which fails to open once the process is gone. For a line such as
    // "VmRSS:   12345 kB", mid(6) and trimmed give "12345 kB", and the first space-separated field
    // gives 12345.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    // Also reached when the status file has no VmRSS line.
    return -1;
}

// The temporary files of a process in `folder` and below: those named
// there, and those it holds open after their names were removed.
struct SpoolUse
{
    // Counts named files and removed-but-open files together.
    int files = 0;
    // The sum of their sizes in bytes.
    qint64 bytes = 0;
};

// The directory walk recurses and includes hidden and system entries. The second pass lists the
// process's open descriptors and keeps those whose link target lies under the folder and ends in "
// (deleted)", the way /proc shows an unlinked file. A file that still has a name is seen only by
// the walk, since its link target has no such suffix.
SpoolUse spoolUse(const QString &folder, qint64 pid)
{
    SpoolUse use;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++use.files;
        use.bytes += it.fileInfo().size();
    }
    QDirIterator fds(QStringLiteral("/proc/%1/fd").arg(pid), QDir::Files | QDir::System);
    while (fds.hasNext()) {
        const QString fd = fds.next();
        const QString target = QFile::symLinkTarget(fd);
        // The added '/' keeps a sibling folder that shares a prefix, such as /tmp/ab next to
        // /tmp/a, from matching.
        if (target.startsWith(folder + QLatin1Char('/')) && target.endsWith(QLatin1String(" (deleted)"))) {
            ++use.files;
            // QFileInfo follows the descriptor's symlink, so this gives the size of the removed
            // file itself.
            use.bytes += QFileInfo(fd).size();
        }
    }
    return use;
}

// Only the byte total, for the single-field test that compares sizes.
qint64 folderBytes(const QString &folder, qint64 pid)
{
    return spoolUse(folder, pid).bytes;
}

// The head of a multipart request of `bodySize` bytes.
QByteArray multipartHead(const QByteArray &method, const QByteArray &path, const QByteArray &session,
                         qint64 bodySize)
{
    // `session` must be empty or a complete header line ending in CRLF. Content-Length announces
    // the full body, so the server can judge the request on its head alone, while the body is
    // written separately.
    return method + " " + path + " HTTP/1.1\r\nHost: localhost\r\n" + session
        + "Content-Type: multipart/form-data; boundary=B\r\nContent-Length: " + QByteArray::number(bodySize)
        + "\r\n\r\n";
}

} // namespace

// Servers under load from clients in the same process. The scratch database and a self-signed
// certificate are made once in initTestCase. The admission table shares one server across all of
// its rows, and cleanupTestCase stops it.
class TstE2ePressure : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ScratchDatabase> m_db;
    // Receives key.pem and cert.pem from the openssl run in initTestCase; only the TLS row uses
    // them.
    QTemporaryDir m_certDir;
    // The server of the upload admission table, started by its first row.
    QTemporaryDir m_uploadTmp;
    // Null until the first admission row runs, and set once after that.
    std::unique_ptr<ServerProcess> m_uploadServer;
    // The Auth-Token header of the 'loader' login.
    QByteArray m_token;
    // Only the "sessionid=value" pair of the login's Set-Cookie, ready to send back in a Cookie
    // header.
    QByteArray m_cookie;

    // A server whose temporary files go to `tmp` and that takes multipart
    // bodies of up to 256 MiB, so that only the admission keeps one out.
    bool startSpoolingServer(ServerProcess &server, const QTemporaryDir &tmp)
    {
        // No database group is set through baseOptions here; the group is copied directly from
        // m_db.
        ServerOptions options;
        options.databaseGroup = m_db->iniGroup();
        options.listenerKeys = QStringLiteral("maxMultiPartSize=268435456\n");
        // Temporary files the server makes through TMPDIR land in tmp, where spoolUse looks for
        // them.
        options.environment.insert(QStringLiteral("TMPDIR"), tmp.path());
        return server.start(options);
    }

private slots:
    // Stops the shared upload server only if an admission row started it, and expects it to exit
    // with 0.
    void cleanupTestCase()
    {
        if (m_uploadServer)
            QCOMPARE(m_uploadServer->stop(), 0);
    }

    void initTestCase()
    {
        AXL_REQUIRE_DATABASE();
        m_db = std::make_unique<ScratchDatabase>(QStringLiteral("e2epressure"));
        QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
        QProcess openssl;
        openssl.setWorkingDirectory(m_certDir.path());
        // Makes a self-signed 2048-bit RSA certificate for CN=localhost with an unencrypted key
        // (-nodes), in the working directory m_certDir.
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
        // 64 << 20 is 67108864 bytes, far more than the client will ever read of the answer.
        QVERIFY(writeFile(QDir(server.docRoot()).filePath(QStringLiteral("big.bin")), QByteArray(64 << 20, 'b')));
        const qint64 pid = server.process().processId();
        // The baseline RSS is taken before any client connects; growth is measured against it.
        const qint64 idle = residentKib(pid);
        QVERIFY(idle > 0);

        std::unique_ptr<QTcpSocket> socket;
        if (tls) {
            auto *ssl = new QSslSocket;
            // The certificate is self-signed, so verification is switched off.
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
        // The loop tops the socket's queue up to 4 MiB, 1 MiB at a time. waitForBytesWritten(20)
        // pushes data out, and RSS is sampled every 50 ms. It ends after 10 s, or earlier if the
        // server drops the connection.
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
        // A plain request sent after the abort. The plain server must answer 200, and the TLS row
        // expects status 0 from its TLS-only port. Either way the server has to stop with code 0.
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
        ServerProcess server;
        QVERIFY2(startSpoolingServer(server, tmp), (server.output() + server.log()).constData());
        const qint64 pid = server.process().processId();
        const qint64 idle = residentKib(pid);
        QVERIFY(idle > 0);

        // 150 << 20 is 157286400 bytes.
        const qint64 fieldSize = qint64(150) << 20;
        const QByteArray preamble = "--B\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\n";
        const QByteArray closing = "\r\n--B--\r\n";
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), server.port());
        QVERIFY(socket.waitForConnected(10000));
        // No session header is sent. Content-Length counts the preamble, the field and the
        // closing, so the head already declares the whole 150 MiB.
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
            // Keeps at most 4 MiB queued. When the field is exhausted, the closing boundary is
            // written once and writing stops.
            while (socket.state() == QAbstractSocket::ConnectedState && !closed && socket.bytesToWrite() < (4 << 20)) {
                if (left > 0) {
                    socket.write(chunk.constData(), qMin<qint64>(left, chunk.size()));
                    left -= qMin<qint64>(left, chunk.size());
                } else {
                    socket.write(closing);
                    closed = true;
                }
            }
            // The server may close right after answering, so the wait is made only while still
            // connected.
            if (socket.state() == QAbstractSocket::ConnectedState)
                socket.waitForBytesWritten(20);
            received += socket.readAll();
            if (sample.elapsed() >= 50) {
                peak = qMax(peak, residentKib(pid));
                spooled = qMax(spooled, folderBytes(tmp.path(), pid));
                sample.restart();
            }
            // The test finishes once the answer's head is in and either the whole body went out or
            // the server closed the connection.
            const bool sent = closed && socket.bytesToWrite() == 0;
            return answered() && (sent || socket.state() != QAbstractSocket::ConnectedState);
        }, 300000));
        peak = qMax(peak, residentKib(pid));
        qInfo("server RSS idle %lld KiB, peak %lld KiB, growth %lld KiB; temporary folder peak %lld bytes; "
              "%lld of %lld field bytes sent",
              idle, peak, peak - idle, spooled, fieldSize - left, fieldSize);
        // 501 is what the admission table expects for a module route without a session.
        QVERIFY2(received.startsWith("HTTP/1.1 501 "), received.left(200).constData());
        // 64 MiB is well under the 150 MiB field, so holding the field in memory would exceed the
        // bound.
        QVERIFY2(peak - idle < 64 * 1024, qPrintable(QStringLiteral("RSS grew by %1 KiB").arg(peak - idle)));
        // The maximum over all samples must be zero, so not one byte was ever spooled.
        QCOMPARE(spooled, qint64(0));
        socket.abort();
        QCOMPARE(httpRequest(server.port(), "GET", "/api/version").status, 200);
        QCOMPARE(server.stop(), 0);
    }

    // Eight clients at once, none logged in, each sending 150 form fields of
    // just under 1 MiB to a path that takes no upload: each is refused on its
    // head, and the server neither holds nor spools the fields.
    void largeBodiesToPathsWithoutUploadsAreRefusedOnTheirHead()
    {
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        ServerProcess server;
        QVERIFY2(startSpoolingServer(server, tmp), (server.output() + server.log()).constData());
        const qint64 pid = server.process().processId();
        const qint64 idle = residentKib(pid);
        QVERIFY(idle > 0);

        // Each field is 49 bytes of part header, 1048320 bytes of data and a CRLF, 1048371 bytes
        // in all, just under 1 MiB. Across 150 fields and 8 clients that is about 1.2 GB offered.
        const int fields = 150;
        const QByteArray field = "--B\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\n"
                                 + QByteArray((1 << 20) - 256, 'a') + "\r\n";
        const QByteArray closing = "--B--\r\n";
        // State for one connection. It is held through unique_ptr because a QTcpSocket cannot move
        // when the vector grows.
        struct Client
        {
            QTcpSocket socket;
            int fieldsSent = 0;
            bool allSent = false;
            QByteArray received;
        };
        std::vector<std::unique_ptr<Client>> clients;
        for (int i = 0; i < 8; ++i) {
            clients.push_back(std::make_unique<Client>());
            QTcpSocket &socket = clients.back()->socket;
            socket.connectToHost(QStringLiteral("127.0.0.1"), server.port());
            QVERIFY(socket.waitForConnected(10000));
            // Clients 0 to 5 POST to /index.html and clients 6 and 7 PUT to /api/login, all
            // without a session. Each head declares 150 fields plus the closing.
            socket.write(multipartHead(i < 6 ? "POST" : "PUT", i < 6 ? "/index.html" : "/api/login", QByteArray(),
                                       fields * qint64(field.size()) + closing.size()));
        }

        // Each client sends as fast as the server takes it, until its answer
        // comes or its body is out.
        qint64 peak = idle;
        SpoolUse spooled;
        QElapsedTimer sample;
        sample.start();
        const auto answered = [](const Client &c) { return c.received.contains("\r\n\r\n"); };
        QVERIFY(waitUntil([&] {
            bool done = true;
            for (auto &client : clients) {
                QTcpSocket &socket = client->socket;
                client->received += socket.readAll();
                // A client stops being fed once it is answered, has sent everything or has been
                // disconnected.
                while (!answered(*client) && !client->allSent && socket.state() == QAbstractSocket::ConnectedState
                       && socket.bytesToWrite() < (4 << 20)) {
                    if (client->fieldsSent < fields) {
                        socket.write(field);
                        ++client->fieldsSent;
                    } else {
                        socket.write(closing);
                        client->allSent = true;
                    }
                }
                // Done only when every client has its answer head.
                done = done && answered(*client);
            }
            // A last sample is also taken on the final pass, so the state at the end is counted.
            if (sample.elapsed() >= 50 || done) {
                peak = qMax(peak, residentKib(pid));
                const SpoolUse now = spoolUse(tmp.path(), pid);
                spooled.files = qMax(spooled.files, now.files);
                spooled.bytes = qMax(spooled.bytes, now.bytes);
                sample.restart();
            }
            return done;
        }, 300000));
        int fieldsSent = 0;
        for (const auto &client : clients)
            fieldsSent += client->fieldsSent;
        qInfo("server RSS idle %lld KiB, peak %lld KiB, growth %lld KiB; temporary files peak %d, %lld bytes; "
              "%d of %d fields sent",
              idle, peak, peak - idle, spooled.files, spooled.bytes, fieldsSent, 8 * fields);
        for (const auto &client : clients)
            QVERIFY2(client->received.startsWith("HTTP/1.1 413 "), client->received.left(200).constData());
        QVERIFY2(peak - idle < 64 * 1024, qPrintable(QStringLiteral("RSS grew by %1 KiB").arg(peak - idle)));
        // Files rather than bytes are compared, so even an empty temporary file at any sample
        // fails the test.
        QCOMPARE(spooled.files, 0);
        // Destroying the clients closes all eight sockets before the final request.
        clients.clear();
        QCOMPARE(httpRequest(server.port(), "GET", "/api/version").status, 200);
        QCOMPARE(server.stop(), 0);
    }

    // A body larger than a plain request may be is taken only by a route of
    // a module, on a path spelled as the module's routes are, for a
    // logged-in session; anything else is answered on its head and the
    // connection closed, the body neither waited for nor spooled.
    void largeBodyIsAdmittedOnlyForAModuleRouteWithASession_data()
    {
        // Only a module route reached with a live session answers 200. A module route with no
        // session or an unknown token answers 501. Every other path, method or spelling answers
        // 413.
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QString>("session"); // "", "token", "cookie" or "stale"
        QTest::addColumn<int>("status");

        QTest::newRow("static file") << QByteArray("POST") << QByteArray("/index.html") << "" << 413;
        QTest::newRow("static file, logged in") << QByteArray("POST") << QByteArray("/index.html") << "token" << 413;
        QTest::newRow("unknown path") << QByteArray("POST") << QByteArray("/nowhere") << "" << 413;
        QTest::newRow("login") << QByteArray("PUT") << QByteArray("/api/login") << "" << 413;
        QTest::newRow("logout, logged in") << QByteArray("PUT") << QByteArray("/api/logout") << "cookie" << 413;
        QTest::newRow("version") << QByteArray("GET") << QByteArray("/api/version") << "" << 413;
        QTest::newRow("statistics") << QByteArray("GET") << QByteArray("/stat") << "" << 413;
        QTest::newRow("statistics clear, logged in") << QByteArray("PUT") << QByteArray("/stat/clear") << "token" << 413;
        QTest::newRow("preflight of an upload route")
            << QByteArray("OPTIONS") << QByteArray("/api/tst/multipart") << "token" << 413;
        QTest::newRow("no module there") << QByteArray("POST") << QByteArray("/api/nowhere/multipart") << "token" << 413;
        QTest::newRow("no such route of the module")
            << QByteArray("POST") << QByteArray("/api/tst/nowhere") << "token" << 413;
        QTest::newRow("route without that method")
            << QByteArray("PATCH") << QByteArray("/api/tst/multipart") << "token" << 413;
        QTest::newRow("double slash in front")
            << QByteArray("POST") << QByteArray("//api/tst/multipart") << "token" << 413;
        QTest::newRow("double slash inside")
            << QByteArray("POST") << QByteArray("/api/tst//multipart") << "token" << 413;
        QTest::newRow("dot segment") << QByteArray("POST") << QByteArray("/api/tst/./multipart") << "token" << 413;
        QTest::newRow("dot-dot segment")
            << QByteArray("POST") << QByteArray("/api/tst/../tst/multipart") << "token" << 413;
        QTest::newRow("dot-dot out of the module")
            << QByteArray("POST") << QByteArray("/api/tst/../../index.html") << "" << 413;
        QTest::newRow("percent-encoded letter")
            << QByteArray("POST") << QByteArray("/api/%74st/multipart") << "token" << 413;
        QTest::newRow("percent-encoded slash")
            << QByteArray("POST") << QByteArray("/api/tst%2Fmultipart") << "token" << 413;
        QTest::newRow("upper-case prefix") << QByteArray("POST") << QByteArray("/API/tst/multipart") << "token" << 413;
        QTest::newRow("upper-case module") << QByteArray("POST") << QByteArray("/api/TST/multipart") << "token" << 413;
        QTest::newRow("module route without a session")
            << QByteArray("POST") << QByteArray("/api/tst/multipart") << "" << 501;
        QTest::newRow("module route with an unknown token")
            << QByteArray("POST") << QByteArray("/api/tst/multipart") << "stale" << 501;
        QTest::newRow("module route, token") << QByteArray("POST") << QByteArray("/api/tst/multipart") << "token" << 200;
        QTest::newRow("module route, cookie") << QByteArray("PUT") << QByteArray("/api/tst/multipart") << "cookie" << 200;
        QTest::newRow("module route with an encoded query")
            << QByteArray("POST") << QByteArray("/api/tst/multipart?note=%41+b") << "token" << 200;
    }

    // The rows run in order against one server. Each row's spool check counts everything that has
    // accumulated in m_uploadTmp since the first row.
    void largeBodyIsAdmittedOnlyForAModuleRouteWithASession()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(QString, session);
        QFETCH(int, status);
        // The first row inserts 'loader', starts the shared server and logs in. Later rows reuse
        // the token and cookie it obtained.
        if (!m_uploadServer) {
            QVERIFY(m_uploadTmp.isValid());
            QVERIFY(m_db->exec(QStringLiteral("insert into axl.users (usr_login, usr_last_name, usr_first_name, "
                                              "usr_hash) values ('loader', 'Тестов', 'Тест', '%1')")
                                   .arg(QString::fromLatin1(clientHash(QStringLiteral("loader"), QStringLiteral("pw"))))));
            ServerOptions options;
            options.databaseGroup = m_db->iniGroup();
            options.environment.insert(QStringLiteral("TMPDIR"), m_uploadTmp.path());
            m_uploadServer = std::make_unique<ServerProcess>();
            QVERIFY2(m_uploadServer->start(options), (m_uploadServer->output() + m_uploadServer->log()).constData());
            // A login derives a key from the password: slow in a sanitizer build on a busy machine.
            const HttpTestResponse login = httpRequest(m_uploadServer->port(), "PUT", "/api/login", {},
                                                       loginBody(QStringLiteral("loader"), QStringLiteral("pw")), 120000);
            m_token = login.header("Auth-Token");
            for (const auto &header : login.headers) {
                // Everything from the first ';' on, the cookie attributes, is cut off. If there is
                // no ';', indexOf returns -1 and left(-1) keeps the whole value.
                if (header.first.compare("Set-Cookie", Qt::CaseInsensitive) == 0 && header.second.startsWith("sessionid="))
                    m_cookie = header.second.left(header.second.indexOf(';'));
            }
        }
        // If the first row's login failed, this check fails every row.
        QVERIFY2(!m_token.isEmpty() && !m_cookie.isEmpty(), "no login");
        const qint64 pid = m_uploadServer->process().processId();

        QByteArray sessionHeader;
        if (session == QLatin1String("token"))
            sessionHeader = "Auth-Token: " + m_token + "\r\n";
        else if (session == QLatin1String("cookie"))
            sessionHeader = "Cookie: " + m_cookie + "\r\n";
        else if (session == QLatin1String("stale"))
            sessionHeader = "Auth-Token: " + QByteArray(m_token.size(), '0') + "\r\n";
        // A file part well over the plain-body limit (16000 bytes).
        const QByteArray body = "--B\r\nContent-Disposition: form-data; name=\"data.xml\"; filename=\"data.xml\"\r\n"
                                "Content-Type: text/xml; charset=UTF-8\r\n\r\n"
                                + QByteArray(64 << 10, 'x') + "\r\n--B--\r\n";

        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), m_uploadServer->port());
        QVERIFY(socket.waitForConnected(10000));
        // Only an upload that is to be taken sends its body; the others wait
        // for the answer to their head.
        socket.write(multipartHead(method, path, sessionHeader, body.size()) + (status == 200 ? body : QByteArray()));
        QByteArray received;
        // A refusal is its head alone; the module's answer ends its chunks.
        const auto answered = [&] {
            return received.contains(status == 200 ? QByteArray("\r\n0\r\n\r\n") : QByteArray("\r\n\r\n"));
        };
        // The wait's result is not checked; the status-line check below reports a missing answer.
        waitUntil([&] {
            received += socket.readAll();
            return answered() || socket.state() != QAbstractSocket::ConnectedState;
        }, 20000);
        received += socket.readAll();
        // The status line must carry the row's code. The message falls back to "no answer" when
        // nothing arrived.
        QVERIFY2(received.startsWith("HTTP/1.1 " + QByteArray::number(status) + " "),
                 received.isEmpty() ? "no answer" : received.left(300).constData());
        if (status == 200) {
            // The name in the body shows the module's multipart handler produced the answer.
            QVERIFY2(received.contains("executeMultipart"), received.left(600).constData());
            return;
        }
        // A refusal must both announce Connection: close and then actually close.
        QVERIFY(received.contains("\r\nConnection: close\r\n"));
        QVERIFY2(waitUntil([&] { return socket.state() != QAbstractSocket::ConnectedState; }, 20000),
                 "the server kept the connection open");
        // Nothing may sit in the shared temporary folder, whether by name or as an open removed
        // file.
        QCOMPARE(spoolUse(m_uploadTmp.path(), pid).files, 0);
    }

    void listenerSurvivesRunningOutOfDescriptors()
    {
        ServerOptions options;
        options.databaseGroup = m_db->iniGroup();
        // maxThreads=400 is far above the descriptor limit set below, so descriptors are what run
        // out.
        options.listenerKeys = QStringLiteral("maxThreads=400\nreadTimeout=60000\n");
        // prlimit sets the soft and hard open-file limit of the server process to 160; "--" ends
        // prlimit's own options.
        options.launcher = QStringList{QStringLiteral("prlimit"), QStringLiteral("--nofile=160:160"), QStringLiteral("--")};
        ServerProcess server;
        QVERIFY2(server.start(options), (server.output() + server.log()).constData());

        // More connections than the server has descriptors left, each with
        // a request begun, so none of them is idle.
        std::vector<std::unique_ptr<QTcpSocket>> burst;
        // 250 connections is more than the 160 descriptors the server may hold.
        for (int i = 0; i < 250; ++i) {
            burst.push_back(std::make_unique<QTcpSocket>());
            burst.back()->connectToHost(QStringLiteral("127.0.0.1"), server.port());
            QVERIFY(burst.back()->waitForConnected(10000));
            // Only the request line is sent and the headers never end, so every request stays
            // unfinished.
            burst.back()->write("GET /api/version HTTP/1.1\r\n");
            burst.back()->flush();
        }
        QVERIFY(waitUntil([&]() {
            int closed = 0;
            for (auto &socket : burst) {
                // A zero timeout lets each socket process pending events, so a close by the server
                // shows up in state().
                socket->waitForReadyRead(0);
                closed += socket->state() != QAbstractSocket::ConnectedState;
            }
            // At least one connection dropped by the server shows the limit was reached, and the
            // isRunning check below shows the process survived it.
            return closed > 0;
        }));
        QVERIFY(server.isRunning());
        // Closing all 250 sockets frees the server's descriptors.
        burst.clear();

        // Released: the listener takes new connections again.
        QVERIFY(waitUntil([&]() { return httpRequest(server.port(), "GET", "/api/version", {}, {}, 2000).status == 200; },
                          60000));
        QCOMPARE(server.stop(), 0);
    }
};

QTEST_GUILESS_MAIN(TstE2ePressure)
#include "tst_e2epressure.moc"
