/*
 * Runs PostgreSQL statements and COPY FROM STDIN straight on the libpq connection behind a Qt SQL
 * database, and builds the tab-separated text-format lines that COPY reads. The constructor takes
 * the PGconn out of the driver handle. exec and copy send their work asynchronously and then drain
 * every pending result through finish, so no result is left queued on the connection. Failures are
 * reported as the SQLSTATE plus the primary message. The static appenders each add one field to a
 * line, and separate puts a tab in front of every field except the first of a row.
 */
#include "modules/wear/copyupload.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QVariant>

#include <libpq-fe.h>

#include <charconv>
#include <cmath>

namespace Axl::Wear {

namespace {

// The header keeps the handle untyped, since it does not include libpq; this gives it back its
// libpq type.
PGconn *connectionOf(void *handle)
{
    return static_cast<PGconn *>(handle);
}

// With no result, for example when a send fails before any result exists, the connection's last
// message is used instead, trimmed of its trailing newline, and the code part is left empty:
// "[DBERRCODE()] message".
QString errorOf(PGresult *result, PGconn *connection)
{
    const char *state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    const char *primary = result ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    const QString message = primary ? QString::fromUtf8(primary)
                                    : QString::fromUtf8(PQerrorMessage(connection)).trimmed();
    return QStringLiteral("[DBERRCODE(%1)] %2").arg(QString::fromLatin1(state ? state : ""), message);
}

// libpq takes no new command until PQgetResult has returned null, so every result is read and
// cleared; only the first result with an unexpected status sets `error`.
bool finish(PGconn *connection, ExecStatusType expected, QString &error)
{
    bool ok = true;
    while (PGresult *result = PQgetResult(connection)) {
        if (ok && PQresultStatus(result) != expected) {
            error = errorOf(result, connection);
            ok = false;
        }
        PQclear(result);
    }
    return ok;
}

} // namespace

// A driver without a handle, or a closed database, leaves m_connection null, so isAvailable()
// reports false.
CopyUpload::CopyUpload(const QSqlDatabase &db)
{
    if (!db.driver() || !db.isOpen())
        return;
    const QVariant handle = db.driver()->handle();
    // The QPSQL driver hands out its connection as a QVariant whose type name is "PGconn*";
    // handles of any other driver are ignored.
    if (handle.isValid() && qstrcmp(handle.typeName(), "PGconn*") == 0)
        m_connection = *static_cast<PGconn *const *>(handle.data());
}

bool CopyUpload::exec(const QString &sql, QString &error)
{
    PGconn *connection = connectionOf(m_connection);
    // One call may carry several statements separated by semicolons; finish then requires every
    // one of their results to be COMMAND_OK.
    if (!PQsendQuery(connection, sql.toUtf8().constData())) {
        error = errorOf(nullptr, connection);
        return false;
    }
    return finish(connection, PGRES_COMMAND_OK, error);
}

bool CopyUpload::exec(const QString &sql, const QByteArray &parameter, QString &error)
{
    PGconn *connection = connectionOf(m_connection);
    const char *values[1] = {parameter.constData()};
    // Null type, length and format arrays send the single value as text and let the server infer
    // the type of $1.
    if (!PQsendQueryParams(connection, sql.toUtf8().constData(), 1, nullptr, values, nullptr, nullptr, 0)) {
        error = errorOf(nullptr, connection);
        return false;
    }
    return finish(connection, PGRES_COMMAND_OK, error);
}

bool CopyUpload::copy(const QString &target, const QByteArray &data, QString &error)
{
    PGconn *connection = connectionOf(m_connection);
    // The target goes into the statement unquoted, so it may be a table name followed by a column
    // list.
    const QByteArray sql = QStringLiteral("copy %1 from stdin").arg(target).toUtf8();
    PGresult *start = PQexec(connection, sql.constData());
    if (PQresultStatus(start) != PGRES_COPY_IN) {
        error = errorOf(start, connection);
        PQclear(start);
        // finish only drains whatever may remain; it replaces the start's message only if a later
        // result also fails.
        finish(connection, PGRES_COMMAND_OK, error);
        return false;
    }
    PQclear(start);
    // Data goes in pieces of 1 MiB (1048576 bytes), so 2.5 MiB goes as 1, 1 and 0.5 MiB; the first
    // failed send stops the loop.
    constexpr int kChunk = 1 << 20;
    bool sent = true;
    for (int offset = 0; sent && offset < data.size(); offset += kChunk)
        sent = PQputCopyData(connection, data.constData() + offset, qMin(kChunk, data.size() - offset)) == 1;
    // Ending with an error message makes the server abort the COPY, so finish then reports the
    // failure of the copy.
    if (PQputCopyEnd(connection, sent ? nullptr : "send failed") != 1) {
        error = errorOf(nullptr, connection);
        finish(connection, PGRES_COMMAND_OK, error);
        return false;
    }
    return finish(connection, PGRES_COMMAND_OK, error);
}

void CopyUpload::separate(QByteArray &line)
{
    // A line that is empty or ends in '\n' is at the start of a row, so one buffer can hold many
    // rows as long as the caller adds '\n' after each row's last field.
    if (!line.isEmpty() && !line.endsWith('\n'))
        line += '\t';
}

void CopyUpload::appendText(QByteArray &line, const QString &text)
{
    separate(line);
    const QChar *chars = text.constData();
    const int size = text.size();
    // Stops at the first character that is non-ASCII or needs an escape, so "ab\tc" takes the slow
    // path because of its tab.
    bool plain = true;
    for (int i = 0; i < size && plain; ++i) {
        const ushort c = chars[i].unicode();
        plain = c < 0x80 && c != '\\' && c != '\t' && c != '\n' && c != '\r';
    }
    if (plain) {
        // ASCII without anything to escape: the characters are the bytes.
        const int at = line.size();
        line.resize(at + size);
        char *out = line.data() + at;
        for (int i = 0; i < size; ++i)
            out[i] = char(chars[i].unicode());
        return;
    }
    // Only backslash, tab, newline and carriage return are escaped, and runs of unchanged bytes
    // are copied with one append each; UTF-8 continuation bytes never equal these ASCII values, so
    // multibyte characters pass through untouched.
    const QByteArray utf8 = text.toUtf8();
    int from = 0;
    for (int i = 0; i < utf8.size(); ++i) {
        const char *escape = nullptr;
        switch (utf8.at(i)) {
        case '\\': escape = "\\\\"; break;
        case '\t': escape = "\\t"; break;
        case '\n': escape = "\\n"; break;
        case '\r': escape = "\\r"; break;
        default: continue;
        }
        line.append(utf8.constData() + from, i - from);
        line.append(escape, 2);
        from = i + 1;
    }
    line.append(utf8.constData() + from, utf8.size() - from);
}

void CopyUpload::appendRaw(QByteArray &line, const char *text, int size)
{
    separate(line);
    line.append(text, size);
}

void CopyUpload::appendNull(QByteArray &line)
{
    separate(line);
    // \N is COPY's NULL marker, which is why appendText doubles backslashes: the text "\N" is
    // written as "\\N".
    line += "\\N";
}

void CopyUpload::appendInt(QByteArray &line, qint64 value)
{
    separate(line);
    // 24 bytes hold the longest qint64, "-9223372036854775808", which has 20 characters.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    line.append(buffer, int(result.ptr - buffer));
}

void CopyUpload::appendDouble(QByteArray &line, double value)
{
    if (!std::isfinite(value)) {
        appendNull(line);
        return;
    }
    separate(line);
    char buffer[32];
    // The shortest form is much cheaper to make; where it is plain decimal
    // with at most six significant digits it is also the six-digit form.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    // Significant digits are counted from the first non-zero digit: "0.0125" gives 3, while
    // "1234567" gives 7 and is redone as "1.23457e+06"; any exponent also forces the redo.
    int digits = 0;
    bool plain = true;
    bool leading = true;
    for (const char *p = buffer; p < result.ptr && plain; ++p) {
        if (*p == 'e')
            plain = false;
        else if (*p >= '1' && *p <= '9')
            leading = false;
        if (!leading && *p >= '0' && *p <= '9')
            ++digits;
    }
    if (!plain || digits > 6)
        result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    line.append(buffer, int(result.ptr - buffer));
}

} // namespace Axl::Wear
