#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class QSqlDatabase;

// Bulk load through COPY on the connection's own libpq handle: rows in
// PostgreSQL's text format go into a temporary staging table that lives
// until the end of the current transaction, from which one statement moves
// them on.
namespace Axl::Wear {

class CopyUpload
{
public:
    explicit CopyUpload(const QSqlDatabase &db);

    // Whether the connection is a PostgreSQL connection that offers its
    // libpq handle.
    bool isAvailable() const { return m_connection != nullptr; }

    // Runs statements that return no rows; false with "[DBERRCODE(...)] ..."
    // in `error`.
    bool exec(const QString &sql, QString &error);
    // One statement with one bound text parameter ($1).
    bool exec(const QString &sql, const QByteArray &parameter, QString &error);
    // COPY <target> FROM STDIN with `data` (text format, complete lines).
    bool copy(const QString &target, const QByteArray &data, QString &error);

    // Appenders of one text-format field (tab before all but the first
    // field of a line).
    static void appendText(QByteArray &line, const QString &text);
    static void appendNull(QByteArray &line);
    static void appendInt(QByteArray &line, qint64 value);
    // Six significant digits; NULL for NaN and infinities.
    static void appendDouble(QByteArray &line, double value);
    // The text as it stands (no escapes needed).
    static void appendRaw(QByteArray &line, const char *text, int size);
    static void separate(QByteArray &line);

private:
    void *m_connection = nullptr;
};

} // namespace Axl::Wear
