#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QtGlobal>

namespace Axl::Http {

// The variables a thread carries for its log lines (name -> text).
using LogVariables = QHash<QString, QString>;

// One log record: the message with its source, its time and the variables of
// the thread that created it. Rendered through a line template whose
// placeholders are {msg}, {timestamp}, {typeNr}, {type}, {file}, {function},
// {line}, {thread} and {name} for every variable.
class LogMessage
{
public:
    LogMessage(QtMsgType type, const QString &message, const LogVariables &variables,
               const QString &file = QString(), const QString &function = QString(), int line = 0);

    // The record as one line (with its line end). The template is filled in
    // one pass, so a placeholder inside the message text or a variable stays
    // as it is; control characters of the message and the variables are
    // escaped, so no text can start a line of its own. The timestamp is
    // formatted only when the template asks for it.
    QString toString(const QString &msgFormat, const QString &timestampFormat) const;

    QtMsgType type() const { return m_type; }
    QString message() const { return m_message; }
    QDateTime timestamp() const { return m_timestamp; }
    Qt::HANDLE threadId() const { return m_threadId; }

    // The eight characters wide word of a message type ("DEBUG   ",
    // "WARNING ", "CRITICAL", "FATAL   ", "INFO    "); empty for any other.
    static QString typeWord(QtMsgType type);

    // `text` with every control character written as an escape (\n, \r,
    // \t, \xHH), so it stays on one log line.
    static QString escapeControl(const QString &text);
    // The same for raw bytes from the network: control bytes become \xHH.
    static QByteArray escapeControl(const QByteArray &text);

private:
    QtMsgType m_type;
    QString m_message;
    QString m_file;
    QString m_function;
    int m_line;
    QDateTime m_timestamp;
    Qt::HANDLE m_threadId;
    LogVariables m_variables;
};

} // namespace Axl::Http
