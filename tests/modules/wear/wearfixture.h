/*
 * Starts an axleon-server process with only the wear plug-in loaded, on a fresh scratch database.
 * It seeds three users who differ only in their module right, logs each one in, and keeps their
 * tokens so a test can send any request as any of them. Free helpers build filled Measure and
 * ErrMeasure records, serialise them to XML and wrap them in the three-part upload form.
 * WearServer::request and its wrappers parse every answer into a Reply. start must succeed before
 * the request, upload, scalar and count methods are used, because they read the database, process
 * and tokens that start fills in.
 */
#pragma once

// A running axleon-server with the wear plug-in on a scratch database, the
// users of the route rights, and the record and request helpers the wear
// tests share.

#include "common/testsupport.h"
#include "e2e/serverprocess.h"
#include "lib/wear/errmeasure.h"
#include "lib/wear/loadsession.h"
#include "lib/wear/measure.h"
#include "lib/wear/measurexml.h"
#include "lib/wear/uploadform.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <QUrl>
#include <QtTest>

#include <memory>

namespace WearTest {

using Axl::Test::HttpTestResponse;
using Axl::Wear::ErrMeasure;
using Axl::Wear::LoadSession;
using Axl::Wear::Measure;

// Text in any other form than "yyyy.MM.dd HH:mm:ss" gives an invalid QDateTime rather than an
// error.
inline QDateTime at(const QString &text)
{
    return QDateTime::fromString(text, QStringLiteral("yyyy.MM.dd HH:mm:ss"));
}

// A measurement with every field filled; `seed` varies the values.
inline Measure *measure(const QString &crgNum, const QString &time, int seed = 1)
{
    // The caller owns the returned object. For seed 2 the mileage is 1002 and the speed is 42;
    // value 0 is 30 + 1.0 + 0 = 31.0, and value 3 is 31.75.
    auto *m = new Measure;
    m->setCrgNum(crgNum);
    m->setTime(at(time));
    m->setName(QStringLiteral("Участок %1").arg(seed));
    m->setStartCode(QStringLiteral("S%1").arg(seed));
    m->setStopCode(QStringLiteral("E%1").arg(seed));
    m->setRailWay(QStringLiteral("Октябрьская"));
    m->setVervalue(QStringLiteral("0.95"));
    m->setMileage(1000 + seed);
    m->setUncertain(QStringLiteral("U%1").arg(seed));
    m->setSpeed(40 + seed);
    for (int i = 0; i < Axl::Wear::kWearValueCount; ++i)
        m->setValue(i, 30.0 + seed * 0.5 + i * 0.25);
    return m;
}

inline ErrMeasure *errMeasure(const QString &crgNum, const QString &time, int seed = 1)
{
    // The temporary Measure is deleted when this returns, after its fields have been copied; the
    // caller owns the returned ErrMeasure.
    std::unique_ptr<Measure> m(measure(crgNum, time, seed));
    auto *e = new ErrMeasure;
    Axl::Wear::copyMeasureToErrMeasure(*m, *e);
    return e;
}

inline QByteArray measuresXml(const LoadSession &session, const QList<Measure *> &measures)
{
    QByteArray out;
    Axl::Wear::writeSessionXml(session, measures, out);
    return out;
}

inline QByteArray errMeasuresXml(const LoadSession &session, const QList<ErrMeasure *> &measures)
{
    QByteArray out;
    Axl::Wear::writeErrMeasuresXml(session, measures, out);
    return out;
}

// The bytes of a request to a wear route, for tests that send it over a
// connection of their own; a body goes with its type and length.
inline QByteArray rawRequest(const QByteArray &method, const QByteArray &path, const QByteArray &token,
                             const QByteArray &contentType = QByteArray(), const QByteArray &body = QByteArray())
{
    // The path is always put under /api/ldm. Content-Type and Content-Length are added only for a
    // non-empty body, and the blank line that ends the headers is always written.
    QByteArray text = method + " /api/ldm" + path + " HTTP/1.1\r\nHost: localhost\r\nAuth-Token: " + token + "\r\n";
    if (!body.isEmpty())
        text += "Content-Type: " + contentType + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

// The three parts of a load-session upload.
inline QVector<Axl::Wear::UploadPart> uploadParts(const QByteArray &measures, const QByteArray &bad,
                                                  const QString &fileName = QStringLiteral("data.csv"))
{
    // The order is arguments, good measures, then bad measures, each under its module-defined part
    // name; 1234 is passed to uploadArguments together with the file name.
    return {{QString::fromLatin1(Axl::Wear::kArgumentsPart), Axl::Wear::uploadArguments(fileName, 1234)},
            {QString::fromLatin1(Axl::Wear::kMeasuresPart), measures},
            {QString::fromLatin1(Axl::Wear::kBadMeasuresPart), bad}};
}

// Pairs the raw HTTP answer with its body parsed as a JSON object. A body that is not a JSON
// object leaves json empty, so every accessor then returns its default.
struct Reply
{
    HttpTestResponse raw;
    QJsonObject json;

    int status() const { return raw.status; }
    // This needs both HTTP 200 and an error_code of 0. A 200 answer with no status object also
    // counts as ok, because a missing error_code reads as 0.
    bool ok() const { return raw.status == 200 && json.value(QStringLiteral("status")).toObject().value(QStringLiteral("error_code")).toInt() == 0; }
    QString error() const { return json.value(QStringLiteral("status")).toObject().value(QStringLiteral("error_message")).toString(); }
    QString detail() const { return json.value(QStringLiteral("status")).toObject().value(QStringLiteral("error_message_detail")).toString(); }
    QJsonValue data() const { return json.value(QStringLiteral("data")); }
    int totalRows() const { return json.value(QStringLiteral("status")).toObject().value(QStringLiteral("total_rows")).toInt(); }
};

class WearServer
{
public:
    // Users: "loader" (program module 5), "publisher" (2), "viewer" (none).
    // `databaseKeys`: more keys of [database] ("key=value\n").
    bool start(QString &error, const QString &tag = QStringLiteral("wear"), const QString &databaseKeys = QString())
    {
        // A new scratch database is made on every start, named after the tag, so each suite begins
        // from an empty schema.
        m_db = std::make_unique<Axl::Test::ScratchDatabase>(tag);
        if (!m_db->isValid()) {
            error = m_db->error();
            return false;
        }
        const QList<QPair<QString, int>> users = {{QStringLiteral("loader"), 5},
                                                  {QStringLiteral("publisher"), 2},
                                                  {QStringLiteral("viewer"), 0}};
        for (const auto &user : users) {
            // Each password hash is clientHash of the login and "pw", the same pair used for the
            // logins below. A right row is inserted only for a non-zero module, so viewer has no
            // rights. The first failing insert stops start and reports the database error.
            if (!m_db->exec(QStringLiteral("insert into axl.users (usr_login, usr_last_name, usr_first_name, usr_hash) "
                                           "values ('%1', 'Тестов', 'Тест', '%2')")
                                .arg(user.first, QString::fromLatin1(Axl::Test::clientHash(user.first, QStringLiteral("pw")))))
                || (user.second && !m_db->exec(QStringLiteral("insert into axl.user_rights (usr_login, pmd_id) values ('%1', %2)")
                                                   .arg(user.first).arg(user.second)))) {
                error = m_db->error();
                return false;
            }
        }
        Axl::Test::ServerOptions options;
        // The extra keys are appended as raw text to the group, so each must end with a newline.
        options.databaseGroup = m_db->iniGroup() + databaseKeys;
        options.withModule = false;
        options.moduleFiles = QStringList{QStringLiteral(AXL_WEARMODULE_FILE)};
        // The multipart limit is raised so that large upload bodies are not refused by the
        // listener.
        options.listenerKeys = QStringLiteral("maxMultiPartSize=100000000\n");
        if (!m_server.start(options)) {
            // On failure, the server's console output and its log both go into the error text.
            error = QString::fromUtf8(m_server.output() + m_server.log());
            return false;
        }
        // Every seeded user logs in through the real login route. An answer without an Auth-Token
        // header fails start and reports the body.
        for (const auto &user : users) {
            const HttpTestResponse reply = Axl::Test::httpRequest(m_server.port(), "PUT", "/api/login", {},
                                                                  Axl::Test::loginBody(user.first, QStringLiteral("pw")));
            m_tokens.insert(user.first, reply.header("Auth-Token"));
            if (m_tokens.value(user.first).isEmpty()) {
                error = QStringLiteral("login of %1 failed: %2").arg(user.first, QString::fromUtf8(reply.body));
                return false;
            }
        }
        return true;
    }

    int stop() { return m_server.stop(); }

    Axl::Test::ScratchDatabase &db() { return *m_db; }
    Axl::Test::ServerProcess &process() { return m_server; }
    quint16 port() const { return m_server.port(); }

    Reply request(const QByteArray &method, const QByteArray &path, const QByteArray &body = QByteArray(),
                  const QString &user = QStringLiteral("loader"),
                  QList<QPair<QByteArray, QByteArray>> headers = {})
    {
        // headers is taken by value, so the caller's list is left unchanged. An unknown user name
        // sends an empty token. The 120000 ms timeout allows for slow uploads.
        headers.append({"Auth-Token", m_tokens.value(user)});
        Reply reply;
        reply.raw = Axl::Test::httpRequest(m_server.port(), method, "/api/ldm" + path, headers, body, 120000);
        reply.json = QJsonDocument::fromJson(reply.raw.body).object();
        return reply;
    }

    // Reads default to viewer, the user without rights, while writes default to loader.
    Reply get(const QByteArray &path, const QString &user = QStringLiteral("viewer"))
    {
        return request("GET", path, QByteArray(), user);
    }

    Reply json(const QByteArray &method, const QByteArray &path, const QJsonObject &arguments,
               const QString &user = QStringLiteral("loader"))
    {
        // The route expects its parameters wrapped in an "arguments" object, sent as compact JSON.
        const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("arguments"), arguments}}).toJson(QJsonDocument::Compact);
        return request(method, path, body, user, {{"Content-Type", "application/json"}});
    }

    Reply upload(const QVector<Axl::Wear::UploadPart> &parts, const QString &user = QStringLiteral("loader"))
    {
        // This is a fixed boundary; encodeUploadForm and the Content-Type header must both use the
        // same value.
        const QByteArray boundary = "axleonWearTestBoundary7MA4YWxk";
        return request("POST", "/loadsession/add", Axl::Wear::encodeUploadForm(parts, boundary), user,
                       {{"Content-Type", Axl::Wear::uploadContentType(boundary)}});
    }

    // Uploads the records as one session; the stored id, or -1.
    qint64 uploadSession(const LoadSession &session, const QList<Measure *> &measures,
                         const QList<ErrMeasure *> &bad = {})
    {
        const Reply reply = upload(uploadParts(measuresXml(session, measures), errMeasuresXml(session, bad)));
        if (!reply.ok()) {
            qWarning("upload failed: %s", qPrintable(reply.error()));
            return -1;
        }
        // JSON numbers arrive as doubles and are cast back to an integer; a reply without lds_id
        // gives 0, not -1.
        return qint64(reply.data().toObject().value(QStringLiteral("lds_id")).toDouble());
    }

    // The first column of the first row of a query as text ("" without a row).
    QString scalar(const QString &sql)
    {
        const QString name = QStringLiteral("wearfixture");
        // The named connection is opened on the first call and reused after that; it is separate
        // from the server's own connections.
        QSqlQuery query(QSqlDatabase::contains(name) ? QSqlDatabase::database(name) : m_db->open(name));
        if (!query.exec(sql) || !query.next())
            return QString();
        return query.value(0).toString();
    }
    int count(const QString &table, const QString &where = QStringLiteral("true"))
    {
        // The table and the condition are pasted into the SQL as text. A failed query gives an
        // empty string, which converts to 0.
        return scalar(QStringLiteral("select count(*) from axl.%1 where %2").arg(table, where)).toInt();
    }

private:
    std::unique_ptr<Axl::Test::ScratchDatabase> m_db;
    Axl::Test::ServerProcess m_server;
    QHash<QString, QByteArray> m_tokens;
};

} // namespace WearTest
