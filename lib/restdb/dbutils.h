#pragma once

#include <QHash>
#include <QJsonValue>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <memory>

class QDate;
class QDateTime;
class QSqlDatabase;
class QUuid;

namespace Axl::RestDb {

struct DbPreparedStatement;

// A query whose values can also be read by column name, ignoring case. The
// name index is rebuilt from the current record after every execution.
//
// On a connection of DataBaseManager, DbUtils::prepare lends the query the
// connection's statement prepared earlier for the same text, so a statement
// is prepared once per connection and each later use costs one round trip;
// the query gives it back when it goes.
//
// A bound text value holding a NUL character is refused before anything is
// sent (the driver would cut the statement there); DbUtils::exec reports it.
// A kept statement bound but not run (refused, or left before its run) is
// not given back, as its values would shift those of its next use: it is
// dropped, and a refused query is prepared afresh, as if never bound.
class DbQuery : public QSqlQuery
{
public:
    explicit DbQuery(const QSqlDatabase &db);
    ~DbQuery();

    DbQuery(const DbQuery &) = delete;
    DbQuery &operator=(const DbQuery &) = delete;

    // The binding calls of QSqlQuery, noting that values wait for a run.
    void addBindValue(const QVariant &value, QSql::ParamType type = QSql::In);
    void bindValue(const QString &placeholder, const QVariant &value, QSql::ParamType type = QSql::In);
    void bindValue(int position, const QVariant &value, QSql::ParamType type = QSql::In);

    // Runs the text, or the prepared statement, then rebuilds the name index
    // whether or not the run succeeded.
    bool exec(const QString &query);
    bool exec();

    using QSqlQuery::value;
    // The value of the named column in the current row; an invalid QVariant
    // when the last run had no such column.
    QVariant value(const QString &name) const;

    // Why the last exec() was refused before it reached the database;
    // empty when it was sent.
    QString refusal() const { return m_refusal; }

private:
    friend class DbUtils;
    void rebuildIndex();
    bool refuseNulText();
    // Ends the lease of a kept statement: given back when its values were
    // run, dropped from the connection's statements otherwise.
    void releaseStatement();

    QHash<QString, int> m_columns;
    QString m_connectionName;
    std::shared_ptr<DbPreparedStatement> m_lease;
    QString m_refusal;
    bool m_unsentValues = false;
};

// Operation codes of a database notification payload.
enum DbNotifyOperation {
    DbNotifyInsert = 0,
    DbNotifyUpdate = 1,
    DbNotifyDelete = 2
};

// Stateless SQL helpers. Failures give false and fill `error`, which is left
// untouched on success. Database failures read "[DBERRCODE(<sqlstate>)] <text>".
class DbUtils
{
public:
    DbUtils() = delete;

    static bool exec(DbQuery &query, QString &error);
    static bool exec(const QString &sql, QSqlQuery &query, QString &error);
    static bool exec(const QString &sql, DbQuery &query, QString &error);
    static bool prepare(QSqlQuery &query, const QString &sql, QString &error);
    // The same; on a connection that keeps its statements, the statement
    // prepared earlier for this text is reused.
    static bool prepare(DbQuery &query, const QString &sql, QString &error);

    // Statements of `db` are kept for reuse from now on; DataBaseManager
    // does this for the connections it opens. Each thread keeps its own.
    static void keepPreparedStatements(const QSqlDatabase &db);
    // Drops the kept statements of `db` (before it closes or goes away).
    static void forgetPreparedStatements(const QSqlDatabase &db);
    // Statements kept for `db` on the calling thread.
    static int preparedStatementCount(const QSqlDatabase &db);

    static bool open(QSqlDatabase &db, QString &error);
    static bool checkConnection(const QSqlDatabase &db, QString &error);
    static bool isConnected(const QSqlDatabase &db);
    static bool setSearchPath(const QSqlDatabase &db, const QString &path, QString &error);

    // Runs "select <schema>.get_version()" and compares the answer with the
    // program version.
    static bool checkVersion(const QString &schema, const QString &programVersion,
                             const QSqlDatabase &db, QString &error);
    // Both versions have four dot-separated parts; major and minor must match.
    static bool compareVersions(const QString &dbVersion, const QString &programVersion,
                                QString &error);

    // The value as an SQL literal of the connection's driver; "null" for a
    // null value and for an empty text.
    static QString formatValue(const QVariant &value, const QSqlDatabase &db);

    static QJsonValue toJsonValue(const QDateTime &value);
    static QJsonValue toJsonValue(const QString &value);
    static QJsonValue toJsonValue(const QUuid &value);
    static QString uuidToString(const QUuid &value, bool withoutBraces);

    // Conversions of the request modules. Missing values: JSON null for an
    // invalid date and for the integer -1; -1 for a JSON value that is not
    // a number and for a null or non-numeric variant; a null text for JSON
    // null.
    static QJsonValue toJsonValue(const QDate &value);      // "yyyy-MM-dd"
    static QJsonValue toJsonValue(double value);
    static QJsonValue toJsonValue(int value);
    static QString toString(const QDateTime &value, const QString &format);
    // The text of a JSON string without surrounding white space; empty for
    // other values.
    static QString toString(const QJsonValue &value);
    static QDateTime toDateTime(const QJsonValue &value);  // ISO 8601 text
    static int toInt(const QJsonValue &value);
    static int toInt(const QVariant &value);

    // The next value of the serial column `column` of `table`. Both names
    // come from the calling code, never from a request.
    static bool nextSequenceValue(const QSqlDatabase &db, const QString &table,
                                  const QString &column, qint64 &id, QString &error);

    // The database error of a query in the one text form of the system.
    static QString errorText(const QSqlQuery &query);
};

// Reads the JSON payload of a database notification: the object name, the
// operation code (DbNotifyOperation) and the other members as texts. A
// payload that cannot be read is logged and gives false.
bool parseDbNotification(QString &objectName, int &operation,
                         QHash<QString, QString> &fields, const QVariant &payload);

} // namespace Axl::RestDb
