/*
 * Formats log records as text. The constructor stamps each record with the current time and
 * thread. toString() scans the template once from left to right, copying literal text and
 * replacing each {name} with a field of the record or a thread variable. The message and variable
 * values pass through escapeControl(), and a name it does not know is kept verbatim, braces
 * included.
 */
#include "lib/http/logmessage.h"

#include <QThread>

namespace Axl::Http {

namespace {

QString hexByte(ushort code)
{
    // Pads to two lowercase hex digits: code 1 gives \x01 and 0x1b gives \x1b.
    return QStringLiteral("\\x%1").arg(code, 2, 16, QLatin1Char('0'));
}

} // namespace

LogMessage::LogMessage(QtMsgType type, const QString &message, const LogVariables &variables,
                       const QString &file, const QString &function, int line)
    : m_type(type)
    , m_message(message)
    , m_file(file)
    , m_function(function)
    , m_line(line)
    , m_timestamp(QDateTime::currentDateTime())
    , m_threadId(QThread::currentThreadId())
    , m_variables(variables)
{
}

QString LogMessage::typeWord(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return QStringLiteral("DEBUG   ");
    case QtWarningMsg:
        return QStringLiteral("WARNING ");
    case QtCriticalMsg:
        return QStringLiteral("CRITICAL");
    case QtFatalMsg:
        return QStringLiteral("FATAL   ");
    case QtInfoMsg:
        return QStringLiteral("INFO    ");
    }
    // Reached only for a value outside the five types; toString() then treats {type} like a
    // variable name.
    return QString();
}

QByteArray LogMessage::escapeControl(const QByteArray &text)
{
    QByteArray out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // Control bytes and DEL become \xHH; bytes 0x80 and above are copied unchanged, so UTF-8
        // sequences pass through intact.
        if (u < 0x20 || u == 0x7f)
            out += "\\x" + QByteArray::number(u, 16).rightJustified(2, '0');
        else
            out += c;
    }
    return out;
}

QString LogMessage::escapeControl(const QString &text)
{
    auto isControl = [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; };
    // Text without a control character is returned unchanged, skipping the rebuild.
    if (std::none_of(text.cbegin(), text.cend(), isControl))
        return text;
    QString out;
    out.reserve(text.size() + 16);
    for (const QChar c : text) {
        if (!isControl(c)) {
            out += c;
            continue;
        }
        switch (c.unicode()) {
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        default:
            out += hexByte(c.unicode());
        }
    }
    return out;
}

QString LogMessage::toString(const QString &msgFormat, const QString &timestampFormat) const
{
    QString out;
    out.reserve(msgFormat.size() + m_message.size() + 48);
    const int size = msgFormat.size();
    int pos = 0;
    while (pos < size) {
        // Without an opening brace, or without a closing brace after it, the rest of the template
        // is literal text.
        const int open = msgFormat.indexOf(QLatin1Char('{'), pos);
        if (open < 0) {
            out += QStringView(msgFormat).mid(pos);
            break;
        }
        const int close = msgFormat.indexOf(QLatin1Char('}'), open + 1);
        if (close < 0) {
            out += QStringView(msgFormat).mid(pos);
            break;
        }
        out += QStringView(msgFormat).mid(pos, open - pos);
        const QStringView name = QStringView(msgFormat).mid(open + 1, close - open - 1);
        // A "{" inside the name starts the placeholder anew: "{{msg}" keeps
        // the first brace.
        const int inner = name.lastIndexOf(QLatin1Char('{'));
        if (inner >= 0) {
            out += QStringView(msgFormat).mid(open, inner + 1);
            // For the template "a{{msg}", open is 1, close is 6, name is "{msg" and inner is 0;
            // "{" is copied, pos moves to 2, and the next pass replaces {msg}.
            pos = open + inner + 1;
            continue;
        }
        pos = close + 1;

        if (name == QLatin1String("msg")) {
            out += escapeControl(m_message);
        } else if (name == QLatin1String("timestamp")) {
            // The timestamp format is applied only here, when the template names {timestamp}.
            out += m_timestamp.toString(timestampFormat);
        } else if (name == QLatin1String("typeNr")) {
            out += QString::number(int(m_type));
        } else if (name == QLatin1String("type") && !typeWord(m_type).isEmpty()) {
            out += typeWord(m_type);
        } else if (name == QLatin1String("file")) {
            out += m_file;
        } else if (name == QLatin1String("function")) {
            out += m_function;
        } else if (name == QLatin1String("line")) {
            out += QString::number(m_line);
        } else if (name == QLatin1String("thread")) {
            // The thread handle is printed as a pointer value.
            out += QString::asprintf("%p", static_cast<void *>(m_threadId));
        } else {
            // Any other name is looked up among the record's variables; a missing one leaves the
            // placeholder as written, so {user} stays {user}.
            const auto it = m_variables.constFind(name.toString());
            if (it != m_variables.constEnd())
                out += escapeControl(it.value());
            else
                out += QStringView(msgFormat).mid(open, close - open + 1);
        }
    }
    // Every rendered record ends with exactly one line feed.
    out += QLatin1Char('\n');
    return out;
}

} // namespace Axl::Http
