#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

// Test support shared by every test area: the throw-away PostgreSQL cluster
// that scripts/test starts, scratch databases made from the schema template,
// free loopback ports and small file helpers.
namespace Axl::Test {

struct DbParams {
    QString host;
    int port = 5432;
    QString user;
    QString password;
    QString database;
};

// True when scripts/test (or the caller) has exported AXL_TEST_PGHOST etc.
bool haveDatabase();

// Parameters of the cluster's template database "axleon_template", which
// holds db/schema.sql and db/seed.sql. Never write into it: tests take a
// ScratchDatabase.
DbParams templateParams();

// A database of its own for one test, created from the schema template and
// dropped again in the destructor. Use one per test case that writes.
class ScratchDatabase
{
public:
    explicit ScratchDatabase(const QString &tag = QString());
    ~ScratchDatabase();
    ScratchDatabase(const ScratchDatabase &) = delete;
    ScratchDatabase &operator=(const ScratchDatabase &) = delete;

    bool isValid() const { return m_valid; }
    QString error() const { return m_error; }
    DbParams params() const { return m_params; }

    // Opens a QPSQL connection on this database under `connectionName`
    // (removed again by the destructor).
    QSqlDatabase open(const QString &connectionName);

    // Runs one statement as the cluster's superuser on this database;
    // returns false and fills error() on failure.
    bool exec(const QString &sql);

    // Writes a [database] INI group for this database.
    QString iniGroup() const;

private:
    DbParams m_params;
    bool m_valid = false;
    QString m_error;
    QStringList m_connections;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
quint16 freeTcpPort();

// Writes `text` to `path` (creating folders); false on failure.
bool writeFile(const QString &path, const QByteArray &text);

} // namespace Axl::Test

// Skips the current test function when no database cluster is available.
#define AXL_REQUIRE_DATABASE()                                                   \
    do {                                                                         \
        if (!Axl::Test::haveDatabase())                                          \
            QSKIP("no test database (run through scripts/test)");               \
    } while (false)
