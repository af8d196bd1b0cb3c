#pragma once

// Shared by the session and authentication tests: requests made from raw
// bytes, answers captured from a real loopback socket, and a database
// manager on a scratch database.

#include "lib/http/httplistenersettings.h"
#include "lib/http/httprequest.h"
#include "lib/http/httpresponse.h"
#include "lib/restdb/databasemanager.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "common/socketpair.h"
#include "common/testsupport.h"

namespace SessionTest {

// A complete request parsed from `raw`.
inline std::unique_ptr<Axl::Http::HttpRequest> makeRequest(const QByteArray &raw)
{
    static const Axl::Http::HttpListenerSettings settings;
    auto request = std::make_unique<Axl::Http::HttpRequest>(settings);
    QBuffer buffer;
    buffer.setData(raw);
    buffer.open(QIODevice::ReadOnly);
    for (int i = 0; i < 1000 && request->getStatus() != Axl::Http::HttpRequest::complete
                    && request->getStatus() != Axl::Http::HttpRequest::abort;
         ++i)
        request->readFromSocket(&buffer);
    return request;
}

// A request with the given method, path, extra header lines and body.
inline std::unique_ptr<Axl::Http::HttpRequest> makeRequest(const QByteArray &method, const QByteArray &path,
                                                           const QList<QByteArray> &headers = {},
                                                           const QByteArray &body = QByteArray())
{
    QByteArray raw = method + ' ' + path + " HTTP/1.1\r\nHost: localhost:8080\r\n";
    for (const QByteArray &h : headers)
        raw += h + "\r\n";
    if (!body.isEmpty())
        raw += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    raw += "\r\n" + body;
    return makeRequest(raw);
}

// One answer as the client received it.
struct Answer
{
    int status = 0;
    QByteArray reason;
    QList<QPair<QByteArray, QByteArray>> headers; // names lower-cased, in order
    QByteArray body;

    QByteArray header(const QByteArray &name) const
    {
        for (const auto &h : headers)
            if (h.first == name.toLower())
                return h.second;
        return QByteArray();
    }
    QList<QByteArray> headerValues(const QByteArray &name) const
    {
        QList<QByteArray> values;
        for (const auto &h : headers)
            if (h.first == name.toLower())
                values.append(h.second);
        return values;
    }
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// An HttpResponse over a real loopback connection, and the bytes its peer
// receives.
class ResponseCapture
{
public:
    ResponseCapture()
    {
        m_sockets.open();
        m_serverSide = m_sockets.peer();
        m_response = std::make_unique<Axl::Http::HttpResponse>(m_serverSide);
    }

    Axl::Http::HttpResponse &response() { return *m_response; }
    // The two ends of the connection, for tests that also send the request over it.
    QTcpSocket &client() { return m_sockets.client(); }
    QTcpSocket *serverSide() { return m_serverSide; }

    // Ends the answer (as the connection handler does) and reads it.
    Answer finish()
    {
        if (!m_response->hasSentLastPart())
            m_response->write(QByteArray(), true);
        m_serverSide->flush();
        QByteArray raw;
        QElapsedTimer timer;
        timer.start();
        Answer answer;
        while (timer.elapsed() < 10000) {
            m_serverSide->waitForBytesWritten(50);
            client().waitForReadyRead(50);
            raw += client().readAll();
            if (parse(raw, answer))
                return answer;
        }
        QTest::qFail("incomplete answer", __FILE__, __LINE__);
        return answer;
    }

private:
    static bool parse(const QByteArray &raw, Answer &answer)
    {
        const int headEnd = raw.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return false;
        const QList<QByteArray> lines = raw.left(headEnd).split('\n');
        answer = Answer();
        const QByteArray statusLine = lines.value(0).trimmed();
        const QList<QByteArray> statusParts = statusLine.split(' ');
        answer.status = statusParts.value(1).toInt();
        answer.reason = statusLine.mid(statusLine.indexOf(' ', statusLine.indexOf(' ') + 1) + 1);
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const int colon = line.indexOf(':');
            answer.headers.append({line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
        }
        const QByteArray rest = raw.mid(headEnd + 4);
        if (answer.header("transfer-encoding").toLower() == "chunked") {
            QByteArray body;
            int pos = 0;
            while (true) {
                const int lineEnd = rest.indexOf("\r\n", pos);
                if (lineEnd < 0)
                    return false;
                bool ok = false;
                const int size = rest.mid(pos, lineEnd - pos).trimmed().toInt(&ok, 16);
                if (!ok)
                    return false;
                if (size == 0) {
                    answer.body = body;
                    return rest.indexOf("\r\n", lineEnd + 2) >= 0;
                }
                if (rest.size() < lineEnd + 2 + size + 2)
                    return false;
                body += rest.mid(lineEnd + 2, size);
                pos = lineEnd + 2 + size + 2;
            }
        }
        const int length = answer.header("content-length").toInt();
        if (rest.size() < length)
            return false;
        answer.body = rest.left(length);
        return true;
    }

    Axl::Test::SocketPair m_sockets;
    QTcpSocket *m_serverSide = nullptr;
    std::unique_ptr<Axl::Http::HttpResponse> m_response;
};

// An INI file beside the test with the [database] group of `db` and the
// extra text `extra` (more groups or keys).
inline QString writeIni(const QTemporaryDir &dir, const Axl::Test::ScratchDatabase &db, const QByteArray &extra)
{
    const QString path = dir.filePath(QStringLiteral("axleon-server.ini"));
    // Trust authentication: any password does, but the group needs one.
    QString group = db.iniGroup();
    group.replace(QStringLiteral("PASSWORD=\n"), QStringLiteral("PASSWORD=trust\n"));
    Axl::Test::writeFile(path, group.toUtf8() + "\n" + extra);
    return path;
}

// A DataBaseManager initialised on the scratch database.
struct DbFixture
{
    explicit DbFixture(const QString &iniPath)
        : settings(iniPath, QSettings::IniFormat), manager(&settings)
    {
        manager.setSearchPath(QStringLiteral("axl, pg_temp"));
        ok = manager.init(QStringLiteral("axl"), QStringLiteral("1.0.0.18"), error);
    }
    QSettings settings;
    Axl::RestDb::DataBaseManager manager;
    bool ok = false;
    QString error;
};

} // namespace SessionTest
