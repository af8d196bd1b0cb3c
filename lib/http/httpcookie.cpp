/*
 * Parses and renders the value of a cookie header. The source constructor splits the text with
 * splitCSV, then sorts each part into a known attribute or into the cookie's name and value. Any
 * further unknown part is logged, with its value reduced to a digest. toByteArray writes the
 * fields back in a fixed order and leaves out empty or unset attributes except Version.
 * hasLineBreakOrNul lets a caller check the fields before the text goes into a header block.
 */
#include "lib/http/httpcookie.h"
#include "lib/http/logmessage.h"

#include <QCryptographicHash>
#include <QtGlobal>

namespace Axl::Http {

namespace {

bool hasBreak(const QByteArray &field)
{
    for (char c : field) {
        if (c == '\r' || c == '\n' || c == '\0')
            return true;
    }
    return false;
}

// A value that may be a session id or token is logged as a short digest.
QByteArray digest(const QByteArray &value)
{
    // An empty value is logged as empty. Any other value shows only the first 8 hex digits of its
    // SHA-256.
    if (value.isEmpty())
        return value;
    return "<sha256 " + QCryptographicHash::hash(value, QCryptographicHash::Sha256).toHex().left(8) + ">";
}

} // namespace

HttpCookie::HttpCookie() = default;

HttpCookie::HttpCookie(const QByteArray &name, const QByteArray &value, int maxAge,
                       const QByteArray &path, const QByteArray &comment, const QByteArray &domain,
                       bool secure, bool httpOnly, const QByteArray &sameSite)
    : m_name(name),
      m_value(value),
      m_comment(comment),
      m_domain(domain),
      m_sameSite(sameSite),
      m_maxAge(maxAge),
      m_path(path),
      m_secure(secure),
      m_httpOnly(httpOnly)
{
}

HttpCookie::HttpCookie(const QByteArray &source)
{
    const QList<QByteArray> parts = splitCSV(source);
    // Only the first part that is not a known attribute becomes the name and value; later ones are
    // logged and dropped.
    bool named = false;
    for (const QByteArray &part : parts) {
        QByteArray name;
        QByteArray value;
        // The split is at the first '=' only, so a value may itself contain '='. A part without
        // '=' is a bare name with an empty value, as Secure and HttpOnly are.
        const int eq = part.indexOf('=');
        if (eq >= 0) {
            name = part.left(eq).trimmed();
            value = part.mid(eq + 1).trimmed();
        } else {
            name = part.trimmed();
        }

        // Attribute names match case-sensitively. Example: "sid=abc; Path=/; Secure" gives name
        // sid, value abc, path / and secure true.
        if (name == "Comment")
            m_comment = value;
        else if (name == "Domain")
            m_domain = value;
        else if (name == "Max-Age")
            m_maxAge = value.toInt();
        else if (name == "Path")
            m_path = value;
        else if (name == "Secure")
            m_secure = true;
        else if (name == "HttpOnly")
            m_httpOnly = true;
        else if (name == "SameSite")
            m_sameSite = value;
        else if (name == "Version")
            m_version = value.toInt();
        else if (!named) {
            named = true;
            m_name = name;
            m_value = value;
        } else {
            qWarning("HttpCookie: Ignoring unknown %s=%s", LogMessage::escapeControl(name).constData(),
                     digest(value).constData());
        }
    }
}

QByteArray HttpCookie::getName() const
{
    return m_name;
}

QByteArray HttpCookie::getValue() const
{
    return m_value;
}

QByteArray HttpCookie::toByteArray() const
{
    QByteArray out;
    out.reserve(m_name.size() + m_value.size() + 64);
    out += m_name;
    out += '=';
    out += m_value;
    if (!m_comment.isEmpty())
        out += "; Comment=" + m_comment;
    if (!m_domain.isEmpty())
        out += "; Domain=" + m_domain;
    // A Max-Age of 0 counts as unset. Example: name sid, value x, maxAge 3600 and path / give
    // "sid=x; Max-Age=3600; Path=/; Version=1".
    if (m_maxAge != 0)
        out += "; Max-Age=" + QByteArray::number(m_maxAge);
    if (!m_path.isEmpty())
        out += "; Path=" + m_path;
    if (m_secure)
        out += "; Secure";
    if (m_httpOnly)
        out += "; HttpOnly";
    if (!m_sameSite.isEmpty())
        out += "; SameSite=" + m_sameSite;
    // Version is always written; it is 1 unless the parsed text set another number.
    out += "; Version=" + QByteArray::number(m_version);
    return out;
}

bool HttpCookie::hasLineBreakOrNul() const
{
    return hasBreak(m_name) || hasBreak(m_value) || hasBreak(m_comment) || hasBreak(m_domain)
        || hasBreak(m_sameSite) || hasBreak(m_path);
}

QList<QByteArray> HttpCookie::splitCSV(const QByteArray &source)
{
    QList<QByteArray> parts;
    QByteArray buffer;
    bool inQuotes = false;
    const auto keep = [&parts](const QByteArray &part) {
        const QByteArray trimmed = part.trimmed();
        if (!trimmed.isEmpty())
            parts.append(trimmed);
    };
    for (char c : source) {
        // Each double quote toggles quoting and is not copied, so a ';' inside quotes stays in its
        // part: a="x;y"; b gives the parts a=x;y and b.
        if (c == '"') {
            inQuotes = !inQuotes;
        } else if (c == ';' && !inQuotes) {
            keep(buffer);
            buffer.clear();
        } else {
            buffer += c;
        }
    }
    keep(buffer);
    return parts;
}

} // namespace Axl::Http
