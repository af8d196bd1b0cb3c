/*
 * Provides the database and file plumbing the tests share. Connection parameters come from
 * AXL_TEST_PG* environment variables, with loopback defaults. ScratchDatabase copies the template
 * into a uniquely named database over a short-lived admin connection, opens QPSQL connections on
 * it for the test, and drops it when destroyed. Before the drop it closes and removes every
 * connection it opened, and it only drops a database its own constructor created. Free ports and
 * file writing are standalone helpers.
 */
#include "common/testsupport.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QThread>
#include <QRegularExpression>
#include <QUuid>

namespace Axl::Test {

namespace {

// An unset variable and an empty one both yield the fallback.
QString env(const char *name, const QString &fallback = QString())
{
    const QByteArray value = qgetenv(name);
    return value.isEmpty() ? fallback : QString::fromLocal8Bit(value);
}

bool runAdmin(const DbParams &params, const QString &database, const QString &sql, QString *error)
{
    // A unique connection name stops concurrent admin connections from replacing each other in
    // Qt's connection registry.
    const QString name = QStringLiteral("axl_test_admin_") + QUuid::createUuid().toString(QUuid::Id128);
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(params.host);
        db.setPort(params.port);
        db.setUserName(params.user);
        db.setPassword(params.password);
        db.setDatabaseName(database);
        // On failure the driver's text goes to `error` and `ok` stays false; `error` is written
        // without a null check, so callers must pass a valid pointer.
        if (!db.open()) {
            *error = db.lastError().text();
        } else {
            QSqlQuery query(db);
            ok = query.exec(sql);
            if (!ok)
                *error = query.lastError().text();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

} // namespace

bool haveDatabase()
{
    return !qEnvironmentVariableIsEmpty("AXL_TEST_PGHOST");
}

DbParams templateParams()
{
    DbParams params;
    params.host = env("AXL_TEST_PGHOST", QStringLiteral("127.0.0.1"));
    // A non-numeric AXL_TEST_PGPORT converts to 0.
    params.port = env("AXL_TEST_PGPORT", QStringLiteral("5432")).toInt();
    params.user = env("AXL_TEST_PGUSER", QStringLiteral("postgres"));
    params.password = env("AXL_TEST_PGPASSWORD");
    params.database = env("AXL_TEST_PGDATABASE", QStringLiteral("axleon_template"));
    return params;
}

ScratchDatabase::ScratchDatabase(const QString &tag)
{
    if (!haveDatabase()) {
        m_error = QStringLiteral("no test database");
        return;
    }
    // Shared by every ScratchDatabase in the process, so two built with the same tag still get
    // different names.
    static QAtomicInt counter;
    const DbParams base = templateParams();
    m_params = base;
    QString prefix = tag.isEmpty() ? QCoreApplication::applicationName() : tag;
    // Example: tag "E2E-Browser" is lowered to "e2e-browser" and becomes "e2e_browser"; with pid
    // 4242 and counter 0 the name is t_e2e_browser_4242_0. The prefix is cut to 30 characters.
    prefix = prefix.toLower().replace(QRegularExpression(QStringLiteral("[^a-z0-9_]")), QStringLiteral("_")).left(30);
    m_params.database = QStringLiteral("t_%1_%2_%3")
                            .arg(prefix)
                            .arg(QCoreApplication::applicationPid())
                            .arg(counter.fetchAndAddRelaxed(1));
    // Two CREATE DATABASE from one template at the same moment may collide;
    // try a few times.
    for (int attempt = 0; attempt < 20; ++attempt) {
        // The admin connection goes to the postgres database, because PostgreSQL refuses to copy a
        // template while a session is connected to it.
        if (runAdmin(base, QStringLiteral("postgres"),
                     QStringLiteral("create database \"%1\" template \"%2\"").arg(m_params.database, base.database),
                     &m_error)) {
            m_valid = true;
            m_error.clear();
            return;
        }
        // The pause grows from 100 ms to 1050 ms on the twentieth try, about 11.5 s in all. If
        // every attempt fails, m_error keeps the text of the last failure.
        QThread::msleep(100 + 50 * attempt);
    }
}

ScratchDatabase::~ScratchDatabase()
{
    // The test's own sessions are closed and unregistered first; WITH (FORCE) then ends any
    // sessions that remain elsewhere.
    for (const QString &name : qAsConst(m_connections)) {
        {
            QSqlDatabase db = QSqlDatabase::database(name, false);
            if (db.isValid())
                db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
    if (!m_valid)
        return;
    QString error;
    // Connects with the template parameters to the postgres database, since a database cannot be
    // dropped from inside itself; the error is ignored.
    runAdmin(templateParams(), QStringLiteral("postgres"),
             QStringLiteral("drop database if exists \"%1\" with (force)").arg(m_params.database), &error);
}

QSqlDatabase ScratchDatabase::open(const QString &connectionName)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connectionName);
    db.setHostName(m_params.host);
    db.setPort(m_params.port);
    db.setUserName(m_params.user);
    db.setPassword(m_params.password);
    db.setDatabaseName(m_params.database);
    // The name is recorded even when open fails, so the destructor still removes it. The handle is
    // returned either way, and the caller checks isOpen.
    if (!db.open())
        m_error = db.lastError().text();
    m_connections << connectionName;
    return db;
}

bool ScratchDatabase::exec(const QString &sql)
{
    // Uses a fresh admin connection to this scratch database, not the connections handed out by
    // open.
    return runAdmin(m_params, m_params.database, sql, &m_error);
}

QString ScratchDatabase::iniGroup() const
{
    return QStringLiteral("[database]\nLOGIN=%1\nPASSWORD=%2\nHOSTNAME=%3\nPORT=%4\nDATABASE=%5\n")
        .arg(m_params.user, m_params.password, m_params.host)
        .arg(m_params.port)
        .arg(m_params.database);
}

quint16 freeTcpPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = server.serverPort();
    // Returns 0 when nothing could listen; the port is free again as soon as this server closes.
    server.close();
    return port;
}

bool writeFile(const QString &path, const QByteArray &text)
{
    // Parent folders are created first; a failed mkpath shows up as the open failing.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // A short write counts as a failure.
    return file.write(text) == text.size();
}

} // namespace Axl::Test
