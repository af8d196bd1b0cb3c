/*
 * SQL helpers for the PostgreSQL connections. They run and prepare statements and turn failures
 * into coded error texts, check connections and versions, convert between Qt, JSON and SQL values,
 * and parse database change notifications. DbQuery adds to QSqlQuery a column lookup that ignores
 * case, a refusal of text parameters containing NUL, and leases of prepared statements.
 * DbUtils::prepare() lends a query a statement kept per thread and per connection, and the query
 * gives it back when it is prepared again or destroyed. A connection enters the cache through
 * keepPreparedStatements() and leaves it through forgetPreparedStatements() before it closes.
 */
#include "lib/restdb/dbutils.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLocale>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlRecord>
#include <QStringList>
#include <QThreadStorage>
#include <QUuid>

#include <cmath>
#include <limits>

namespace Axl::RestDb {

namespace {

// Fixed texts of the SQL helpers.
const char *const kContext = "DbUtils";
// %1 is the driver's native error code, %2 the server's message.
const char *const kErrorForm = "[DBERRCODE(%1)] %2";
const char *const kNotConnected = "База данных %1 не подключена!";
const char *const kNoVersion = "Невозможно определить версию базы данных.";
const char *const kBadDbVersion = "Недопустимый формат версии базы данных (%1), должна быть X.X.X.X";
const char *const kBadAppVersion = "Недопустимый формат версии приложения (%1), должна быть X.X.X.X";
const char *const kVersionMismatch = "Версия базы данных (%1) не соответствует версии программы (%2)";
const char *const kNoJson = "Json отсутствует в оповещении";
const char *const kJsonTooBig = "Размер Json в оповещении не может превышать 128 Мб";
const char *const kJsonParseError = "При загрузке Json из оповещения обнаружена ошибка: %1";
const char *const kNotAnObject = "Недопустимые данные полученные в оповещении от СУБД.";
const char *const kNoSequenceValue = "Невозможно получить значение для таблицы '%1' для колонки '%2'";
const char *const kUnknownOperation = "Неизвестная операция (%1) над данными в оповещении от СУБД.";
const char *const kNulInText = "Значение параметра %1 содержит символ NUL, недопустимый в тексте.";

// A trivial query that proves an open connection still answers.
const char *const kCheckSql = "select current_date";
// The path is inserted as text rather than bound, because PostgreSQL's SET takes no parameters.
const char *const kSearchPathSql = "set search_path = %1";
// The schema name is inserted into the text; the function's result must have four dot-separated
// parts.
const char *const kVersionSql = "select %1.get_version()";
// pg_get_serial_sequence resolves the bound table and column names and gives null when the column
// has no sequence.
const char *const kNextValueSql = "select nextval(pg_get_serial_sequence(?, ?)) as newid";

// Notification payloads of this many UTF-8 bytes or more are refused.
constexpr qint64 kMaxPayloadSize = 134217728;
// Most statements kept per connection; texts beyond it are prepared per use.
constexpr int kMaxKeptStatements = 256;

QString tr(const char *text)
{
    return QCoreApplication::translate(kContext, text);
}

// Control characters of texts from outside are escaped before they are logged.
QString escapeForLog(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        // Works on UTF-16 units. C0 controls, DEL and C1 controls become \xNN; an escape
        // character, for example, becomes \x1b.
        const ushort u = c.unicode();
        if (u == '\\')
            out += QLatin1String("\\\\");
        else if (u == '\n')
            out += QLatin1String("\\n");
        else if (u == '\r')
            out += QLatin1String("\\r");
        else if (u == '\t')
            out += QLatin1String("\\t");
        else if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0))
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

QString jsonNumberText(const QJsonValue &value)
{
    // Integers up to 64 bits keep every digit; other numbers get the shortest
    // text that reads back as the same double.
    const QVariant variant = value.toVariant();
    // A variant that carries a 64-bit integer is printed from that type, without a round trip
    // through double.
    if (variant.userType() == QMetaType::LongLong)
        return QString::number(variant.toLongLong());
    if (variant.userType() == QMetaType::ULongLong)
        return QString::number(variant.toULongLong());
    const double d = value.toDouble();
    // Whole doubles below 2^53 in magnitude are exact, so they print as plain digits: 1e6 gives
    // 1000000. Fractions and larger values use the shortest round-trip form, so 0.1 gives 0.1.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9007199254740992.0)
        return QString::number(static_cast<qint64>(d));
    return QString::number(d, 'g', QLocale::FloatingPointShortest);
}

QString jsonValueText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double:
        return jsonNumberText(value);
    default:
        // null, arrays and objects carry no single value
        return QStringLiteral("0");
    }
}

} // namespace

// One statement kept prepared on a connection; lent to one query at a time.
struct DbPreparedStatement
{
    // Copies of a QSqlQuery share one prepared result, so the query a lender is assigned from
    // stays prepared while it is lent.
    QSqlQuery query;
    // A lent statement is not handed out again; a second query with the same text prepares its
    // own.
    bool lent = false;
};

namespace {

// The statements kept on the calling thread, by connection name. Only
// connections registered by keepPreparedStatements() are in it, and they
// are forgotten before they close, so no kept query outlives its driver.
using StatementTable = QHash<QString, std::shared_ptr<DbPreparedStatement>>;
using ConnectionTable = QHash<QString, StatementTable>;

// One table per thread, because a connection may be used only from its own thread. QThreadStorage
// deletes the table when the thread ends.
QThreadStorage<ConnectionTable *> &keptStatements()
{
    static QThreadStorage<ConnectionTable *> storage;
    return storage;
}

ConnectionTable &connectionTable()
{
    // Created on first use on each thread.
    if (!keptStatements().hasLocalData())
        keptStatements().setLocalData(new ConnectionTable);
    return *keptStatements().localData();
}

} // namespace

// ---------------------------------------------------------------- DbQuery

DbQuery::DbQuery(const QSqlDatabase &db)
    : QSqlQuery(db)
    , m_connectionName(db.connectionName())
{
}

DbQuery::~DbQuery()
{
    releaseStatement();
}

void DbQuery::releaseStatement()
{
    if (!m_lease)
        return;
    // Keep the statement, drop the rows.
    finish();
    if (m_unsentValues) {
        // QSqlQuery places the next positional value after these until a
        // run resets it: whoever took the statement next would run with
        // them. Nobody gets it again; the next use of the text prepares anew.
        ConnectionTable &connections = connectionTable();
        auto table = connections.find(m_connectionName);
        if (table != connections.end()) {
            for (auto it = table->begin(); it != table->end(); ++it) {
                if (it.value() == m_lease) {
                    table->erase(it);
                    break;
                }
            }
        }
    }
    // Only the lease is given back; an entry still in the table can be lent again.
    m_lease->lent = false;
    // This drops the query's share; a statement that is no longer in the table is freed with its
    // last share.
    m_lease.reset();
}

void DbQuery::addBindValue(const QVariant &value, QSql::ParamType type)
{
    // Marks values as bound but not yet sent; releaseStatement() reads this flag.
    m_unsentValues = true;
    QSqlQuery::addBindValue(value, type);
}

void DbQuery::bindValue(const QString &placeholder, const QVariant &value, QSql::ParamType type)
{
    m_unsentValues = true;
    QSqlQuery::bindValue(placeholder, value, type);
}

void DbQuery::bindValue(int position, const QVariant &value, QSql::ParamType type)
{
    m_unsentValues = true;
    QSqlQuery::bindValue(position, value, type);
}

bool DbQuery::refuseNulText()
{
    m_refusal.clear();
    const QVariantList values = boundValues().values();
    // values() and keys() of the same map walk it in the same order, so index i pairs a value with
    // its placeholder name.
    const QStringList names = boundValues().keys();
    for (int i = 0; i < values.size(); ++i) {
        const QVariant &value = values.at(i);
        // PostgreSQL text cannot hold a NUL character, so such a value is refused before anything
        // is sent. Values of other types are not checked.
        if (value.userType() == QMetaType::QString && value.toString().contains(QChar(0))) {
            m_refusal = tr(kNulInText).arg(names.value(i));
            return true;
        }
    }
    return false;
}

bool DbQuery::exec(const QString &query)
{
    // A direct text run binds nothing, so the old refusal is cleared and DbUtils::exec reports the
    // driver's error.
    m_refusal.clear();
    const bool ok = QSqlQuery::exec(query);
    // The index is rebuilt after every run, failed or not, so value(name) matches the current
    // result's columns.
    rebuildIndex();
    return ok;
}

bool DbQuery::exec()
{
    if (refuseNulText()) {
        m_columns.clear();
        // Nothing was sent, so the values are still bound. The kept
        // statement is dropped and this query prepared afresh: the next
        // binding starts at the first value again.
        const QString text = lastQuery();
        releaseStatement();
        QSqlQuery::prepare(text);
        m_unsentValues = false;
        return false;
    }
    // The run starts the next binding at the first value again, also when
    // it fails.
    m_unsentValues = false;
    const bool ok = QSqlQuery::exec();
    rebuildIndex();
    return ok;
}

QVariant DbQuery::value(const QString &name) const
{
    // Names are compared in upper case, so "id" and "ID" find the same column; an unknown name
    // gives an invalid QVariant.
    const auto it = m_columns.constFind(name.toUpper());
    if (it == m_columns.constEnd())
        return QVariant();
    return QSqlQuery::value(it.value());
}

void DbQuery::rebuildIndex()
{
    m_columns.clear();
    const QSqlRecord rec = record();
    // When two columns share a name, the later one wins.
    for (int i = 0; i < rec.count(); ++i)
        m_columns.insert(rec.fieldName(i).toUpper(), i);
}

// ---------------------------------------------------------------- DbUtils

QString DbUtils::errorText(const QSqlQuery &query)
{
    const QSqlError err = query.lastError();
    return tr(kErrorForm).arg(err.nativeErrorCode(), err.databaseText());
}

bool DbUtils::exec(DbQuery &query, QString &error)
{
    if (query.exec())
        return true;
    // A NUL refusal is reported with its own text, because the driver raised no error for it.
    error = query.refusal().isEmpty() ? errorText(query) : query.refusal();
    // Escaped so that control characters in the message cannot break the log line.
    qDebug("DbUtils::exec(): %s", qPrintable(escapeForLog(error)));
    return false;
}

bool DbUtils::exec(const QString &sql, QSqlQuery &query, QString &error)
{
    if (query.exec(sql))
        return true;
    error = errorText(query);
    qDebug("DbUtils::exec(): %s", qPrintable(escapeForLog(error)));
    return false;
}

bool DbUtils::exec(const QString &sql, DbQuery &query, QString &error)
{
    if (query.exec(sql))
        return true;
    error = errorText(query);
    qDebug("DbUtils::exec(): %s", qPrintable(escapeForLog(error)));
    return false;
}

bool DbUtils::prepare(QSqlQuery &query, const QString &sql, QString &error)
{
    if (query.prepare(sql))
        return true;
    error = errorText(query);
    qDebug("DbUtils::prepare(): %s", qPrintable(escapeForLog(error)));
    return false;
}

bool DbUtils::prepare(DbQuery &query, const QString &sql, QString &error)
{
    // Any earlier lease is given back and the binding state reset before a new text is taken.
    query.releaseStatement();
    query.m_unsentValues = false;
    ConnectionTable &connections = connectionTable();
    const QString connection = query.m_connectionName;
    auto table = connections.find(connection);
    // A query with no connection name, or on a connection that was never registered for keeping,
    // is prepared in the plain way.
    if (connection.isEmpty() || table == connections.end())
        return prepare(static_cast<QSqlQuery &>(query), sql, error);

    auto kept = table->constFind(sql);
    if (kept != table->constEnd() && !kept.value()->lent) {
        // Share the prepared statement; the query gives it back when it goes.
        static_cast<QSqlQuery &>(query) = kept.value()->query;
        kept.value()->lent = true;
        query.m_lease = kept.value();
        return true;
    }
    // A fresh prepare happens when the text is not kept, when the kept statement is lent out, or
    // when the table is full.
    if (!prepare(static_cast<QSqlQuery &>(query), sql, error))
        return false;
    // Only a text not yet kept is added. Example: with 256 texts kept, a 257th is prepared on this
    // query alone and goes with it.
    if (kept == table->constEnd() && table->size() < kMaxKeptStatements) {
        auto statement = std::make_shared<DbPreparedStatement>();
        statement->query = query;
        statement->lent = true;
        table->insert(sql, statement);
        query.m_lease = statement;
    }
    return true;
}

void DbUtils::keepPreparedStatements(const QSqlDatabase &db)
{
    const QString name = db.connectionName();
    // Registering a connection twice keeps its existing table.
    if (!name.isEmpty() && !connectionTable().contains(name))
        connectionTable().insert(name, StatementTable());
}

void DbUtils::forgetPreparedStatements(const QSqlDatabase &db)
{
    // A thread that never kept statements has nothing to forget; testing hasLocalData() avoids
    // creating a table here.
    if (!keptStatements().hasLocalData())
        return;
    ConnectionTable &connections = connectionTable();
    auto table = connections.find(db.connectionName());
    if (table == connections.end())
        return;
    // Deallocated while the connection still stands.
    StatementTable statements;
    statements.swap(*table);
    connections.erase(table);
    // A statement still lent to a live query survives through that query's share until the query
    // releases it.
    statements.clear();
}

int DbUtils::preparedStatementCount(const QSqlDatabase &db)
{
    if (!keptStatements().hasLocalData())
        return 0;
    return connectionTable().value(db.connectionName()).size();
}

bool DbUtils::open(QSqlDatabase &db, QString &error)
{
    if (db.open())
        return true;
    // Only the server's text is returned, without the native error code.
    error = db.lastError().databaseText();
    return false;
}

bool DbUtils::checkConnection(const QSqlDatabase &db, QString &error)
{
    if (!db.isOpen()) {
        error = tr(kNotConnected).arg(db.databaseName());
        return false;
    }
    QSqlQuery query(db);
    if (!exec(QLatin1String(kCheckSql), query, error))
        return false;
    // True only when the probe returned a row.
    return query.next();
}

bool DbUtils::isConnected(const QSqlDatabase &db)
{
    QString error;
    return checkConnection(db, error);
}

bool DbUtils::setSearchPath(const QSqlDatabase &db, const QString &path, QString &error)
{
    QSqlQuery query(db);
    return exec(QString::fromLatin1(kSearchPathSql).arg(path), query, error);
}

bool DbUtils::checkVersion(const QString &schema, const QString &programVersion,
                           const QSqlDatabase &db, QString &error)
{
    QSqlQuery query(db);
    if (!exec(QString::fromLatin1(kVersionSql).arg(schema), query, error))
        return false;
    // No row, a null value and an empty value all count as an unknown version.
    const QString dbVersion = query.next() ? query.value(0).toString() : QString();
    if (dbVersion.isEmpty()) {
        error = tr(kNoVersion);
        return false;
    }
    return compareVersions(dbVersion, programVersion, error);
}

bool DbUtils::compareVersions(const QString &dbVersion, const QString &programVersion,
                              QString &error)
{
    const QStringList db = dbVersion.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    const QStringList app = programVersion.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    if (db.size() != 4) {
        error = tr(kBadDbVersion).arg(dbVersion);
        return false;
    }
    if (app.size() != 4) {
        error = tr(kBadAppVersion).arg(programVersion);
        return false;
    }
    if (db.at(0) != app.at(0) || db.at(1) != app.at(1)) {
        error = tr(kVersionMismatch).arg(dbVersion, programVersion);
        return false;
    }
    return true;
}

QString DbUtils::formatValue(const QVariant &value, const QSqlDatabase &db)
{
    if (value.isNull())
        return QStringLiteral("null");
    // An empty string is written as SQL null, the same as a null value.
    if (value.userType() == QMetaType::QString && value.toString().isEmpty())
        return QStringLiteral("null");
    QSqlField field(QStringLiteral("tmp_fld"), value.type());
    field.setValue(value);
    // The driver turns the value into an SQL literal, quoted and escaped; false leaves the
    // whitespace of strings as it is.
    return db.driver()->formatValue(field, false);
}

QJsonValue DbUtils::toJsonValue(const QDateTime &value)
{
    if (value.isNull())
        return QJsonValue(QJsonValue::Null);
    return QJsonValue(value.toString(Qt::ISODate));
}

QJsonValue DbUtils::toJsonValue(const QString &value)
{
    if (value.isEmpty())
        return QJsonValue(QJsonValue::Null);
    return QJsonValue(value);
}

QJsonValue DbUtils::toJsonValue(const QUuid &value)
{
    if (value.isNull())
        return QJsonValue(QJsonValue::Null);
    return QJsonValue(value.toString(QUuid::WithoutBraces));
}

QString DbUtils::uuidToString(const QUuid &value, bool withoutBraces)
{
    if (value.isNull())
        return QString();
    return value.toString(withoutBraces ? QUuid::WithoutBraces : QUuid::WithBraces);
}

QJsonValue DbUtils::toJsonValue(const QDate &value)
{
    if (!value.isValid())
        return QJsonValue(QJsonValue::Null);
    return QJsonValue(value.toString(Qt::ISODate));
}

QJsonValue DbUtils::toJsonValue(double value)
{
    return QJsonValue(value);
}

QJsonValue DbUtils::toJsonValue(int value)
{
    // -1 marks a missing integer in these helpers; both toInt() overloads give -1 for values they
    // cannot use.
    if (value == -1)
        return QJsonValue(QJsonValue::Null);
    return QJsonValue(value);
}

QString DbUtils::toString(const QDateTime &value, const QString &format)
{
    if (value.isNull())
        return QString();
    return value.toString(format);
}

QString DbUtils::toString(const QJsonValue &value)
{
    if (value.isNull())
        return QString();
    // Not a string: an empty text, told apart from the null text of JSON null.
    if (!value.isString())
        return QString(QLatin1String(""));
    return value.toString().trimmed();
}

QDateTime DbUtils::toDateTime(const QJsonValue &value)
{
    // A value that is not a string, or not ISO text, gives an invalid date-time.
    return QDateTime::fromString(value.toString(), Qt::ISODate);
}

int DbUtils::toInt(const QJsonValue &value)
{
    if (!value.isDouble())
        return -1;
    const double number = value.toDouble();
    // Out of range (or NaN) would not convert.
    if (!(number >= double(std::numeric_limits<int>::min())
          && number <= double(std::numeric_limits<int>::max())))
        return -1;
    // The cast truncates toward zero: 2.9 gives 2, -2.9 gives -2.
    return int(number);
}

int DbUtils::toInt(const QVariant &value)
{
    if (value.isNull())
        return -1;
    bool ok = false;
    const int number = value.toInt(&ok);
    // Null and values that do not convert give -1.
    return ok ? number : -1;
}

bool DbUtils::nextSequenceValue(const QSqlDatabase &db, const QString &table,
                                const QString &column, qint64 &id, QString &error)
{
    // The names are bound as values, so no name can change the statement.
    DbQuery query(db);
    if (!prepare(query, QLatin1String(kNextValueSql), error))
        return false;
    query.addBindValue(table);
    query.addBindValue(column);
    if (!exec(query, error))
        return false;
    // A column without a sequence gives a null value.
    if (!query.next() || query.value(0).isNull()) {
        error = tr(kNoSequenceValue).arg(table, column);
        return false;
    }
    id = query.value(0).toLongLong();
    return true;
}

// ---------------------------------------------------------------- notifications

bool parseDbNotification(QString &objectName, int &operation,
                         QHash<QString, QString> &fields, const QVariant &payload)
{
    // The payload arrives as text and is measured in UTF-8 bytes.
    const QByteArray bytes = payload.toString().toUtf8();
    if (bytes.isEmpty()) {
        qDebug("%s", qPrintable(tr(kNoJson)));
        return false;
    }
    if (bytes.size() >= kMaxPayloadSize) {
        qDebug("%s", qPrintable(tr(kJsonTooBig)));
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        qDebug("%s", qPrintable(tr(kJsonParseError).arg(parseError.errorString())));
        return false;
    }
    if (!doc.isObject()) {
        qDebug("%s", qPrintable(tr(kNotAnObject)));
        return false;
    }
    const QJsonObject object = doc.object();
    // A missing object name gives an empty string, which is not checked.
    objectName = object.value(QLatin1String("object")).toString();
    const QString op = object.value(QLatin1String("operation")).toString();
    if (op == QLatin1String("insert")) {
        operation = DbNotifyInsert;
    } else if (op == QLatin1String("update")) {
        operation = DbNotifyUpdate;
    } else if (op == QLatin1String("delete")) {
        operation = DbNotifyDelete;
    } else {
        qDebug("%s", qPrintable(tr(kUnknownOperation).arg(escapeForLog(op))));
        return false;
    }
    // QJsonObject iterates its members in ascending name order.
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (it.key() == QLatin1String("object") || it.key() == QLatin1String("operation"))
            continue;
        // Each other member becomes text: strings as they are, booleans as true or false, numbers
        // through jsonNumberText(), and null, arrays and objects as "0". Entries already in fields
        // stay unless a member of the same name replaces them.
        fields.insert(it.key(), jsonValueText(it.value()));
    }
    return true;
}

} // namespace Axl::RestDb
