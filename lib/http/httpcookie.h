#pragma once

#include <QByteArray>
#include <QList>

namespace Axl::Http {

// One cookie: renders the value of a "Set-Cookie" header and parses one.
class HttpCookie
{
public:
    HttpCookie();
    HttpCookie(const QByteArray &name, const QByteArray &value, int maxAge,
               const QByteArray &path = QByteArray(), const QByteArray &comment = QByteArray(),
               const QByteArray &domain = QByteArray(), bool secure = false,
               bool httpOnly = false, const QByteArray &sameSite = QByteArray());
    // Parses a Set-Cookie value.
    explicit HttpCookie(const QByteArray &source);

    QByteArray getName() const;
    QByteArray getValue() const;

    // The Set-Cookie value: name=value and the attributes that are set.
    QByteArray toByteArray() const;

    // True when a field holds CR, LF or NUL, which would split the header
    // block the cookie is written into.
    bool hasLineBreakOrNul() const;

    // Splits at ";" outside double quotes; the quotes are dropped, parts are
    // trimmed and empty parts left out.
    static QList<QByteArray> splitCSV(const QByteArray &source);

private:
    QByteArray m_name;
    QByteArray m_value;
    QByteArray m_comment;
    QByteArray m_domain;
    QByteArray m_sameSite;
    int m_maxAge = 0;
    QByteArray m_path;
    bool m_secure = false;
    bool m_httpOnly = false;
    int m_version = 1;
};

} // namespace Axl::Http
