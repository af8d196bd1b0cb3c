/*
 * Data-driven tests of HttpCookie: rendering a cookie as Set-Cookie text, parsing such text back,
 * splitting text at semicolons outside quotes, and spotting line breaks or NUL bytes in any field.
 * Each `_data` slot fills a table, and QtTest runs the slot of the same name without the suffix
 * once per row, fetching the columns by name. The parsing test registers the warnings it expects
 * before it builds the cookie, so that any warning it did not expect fails the row.
 */
#include "lib/http/httpcookie.h"

#include <QtTest>

// Lets HttpCookie be used as a column type in QTest::addColumn and QFETCH.
Q_DECLARE_METATYPE(Axl::Http::HttpCookie)

using namespace Axl::Http;

namespace {

// Builds the form that expected log lines show for a value: the first 8 hex digits of its SHA-256
// hash. For example, the row with a second cookie expects `digest("secret")` in the log and never
// the raw value.
QString digest(const QByteArray &value)
{
    return "<sha256 " + QCryptographicHash::hash(value, QCryptographicHash::Sha256).toHex().left(8) + ">";
}

} // namespace

class tst_HttpCookie : public QObject
{
    Q_OBJECT

private slots:
    void rendersSetCookieValues_data()
    {
        QTest::addColumn<HttpCookie>("cookie");
        QTest::addColumn<QByteArray>("rendered");
        // Every expected rendering ends with `Version=1`. A max-age of 0 and empty texts are left
        // out, while a negative max-age is kept.
        QTest::newRow("name and value only") << HttpCookie("sid", "abc", 0) << QByteArray("sid=abc; Version=1");
        QTest::newRow("default cookie") << HttpCookie() << QByteArray("=; Version=1");
        // The output order is fixed (Comment, Domain, Max-Age, Path, Secure, HttpOnly, SameSite,
        // Version), whatever order the constructor takes them in.
        QTest::newRow("every attribute")
            << HttpCookie("sessionid", "v", 3600, "/", "c", "example.org", true, true, "Strict")
            << QByteArray("sessionid=v; Comment=c; Domain=example.org; Max-Age=3600; Path=/; Secure; HttpOnly;"
                          " SameSite=Strict; Version=1");
        QTest::newRow("max-age 0 and empty texts left out")
            << HttpCookie("language", "ru", 0, "/", "", "", false, true, "")
            << QByteArray("language=ru; Path=/; HttpOnly; Version=1");
        QTest::newRow("negative max-age kept") << HttpCookie("a", "", -1) << QByteArray("a=; Max-Age=-1; Version=1");
    }

    void rendersSetCookieValues()
    {
        QFETCH(HttpCookie, cookie);
        QFETCH(QByteArray, rendered);
        QCOMPARE(cookie.toByteArray(), rendered);
    }

    void parsesSetCookieValues_data()
    {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("rendered");
        QTest::addColumn<QStringList>("warnings");
        QTest::newRow("every attribute")
            << QByteArray("sessionid=abc; Comment=c; Domain=d.org; Max-Age=60; Path=/; Secure; HttpOnly;"
                          " SameSite=Lax; Version=1")
            << QByteArray("sessionid") << QByteArray("abc")
            << QByteArray("sessionid=abc; Comment=c; Domain=d.org; Max-Age=60; Path=/; Secure; HttpOnly;"
                          " SameSite=Lax; Version=1")
            << QStringList();
        // Attributes before the name still apply. The quoted value loses its quotes but keeps its
        // semicolon. `Secure=no` still sets Secure, a non-numeric Max-Age is dropped, and
        // `Version=x` renders as 0.
        QTest::newRow("attributes before the name, quoted value")
            << QByteArray("Path=/x;  a = \"1;2\" ; Secure=no; Max-Age=abc; Version=x")
            << QByteArray("a") << QByteArray("1;2") << QByteArray("a=1;2; Path=/x; Secure; Version=0")
            << QStringList();
        // Attribute names match only in their exact case. The lower-case ones count as unknown and
        // are logged, and the valueless one gets an empty digest part.
        QTest::newRow("attributes in small letters")
            << QByteArray("sid=1; path=/; httponly")
            << QByteArray("sid") << QByteArray("1") << QByteArray("sid=1; Version=1")
            << QStringList{"HttpCookie: Ignoring unknown path=" + digest("/"), "HttpCookie: Ignoring unknown httponly="};
        QTest::newRow("a second cookie is logged without its value")
            << QByteArray("sid=1; sessionid=secret") << QByteArray("sid") << QByteArray("1")
            << QByteArray("sid=1; Version=1")
            << QStringList{"HttpCookie: Ignoring unknown sessionid=" + digest("secret")};
        // A lone `Path=x` is taken as the Path attribute, so name and value stay empty.
        QTest::newRow("cookie named like an attribute")
            << QByteArray("Path=x") << QByteArray() << QByteArray() << QByteArray("=; Path=x; Version=1")
            << QStringList();
        // The control byte in the unknown name is logged as a `\x01` escape, not as raw.
        QTest::newRow("control characters escaped in the log")
            << QByteArray("a=1; b\x01=2") << QByteArray("a") << QByteArray("1") << QByteArray("a=1; Version=1")
            << QStringList{"HttpCookie: Ignoring unknown b\\x01=" + digest("2")};
    }

    void parsesSetCookieValues()
    {
        QFETCH(QByteArray, source);
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, rendered);
        QFETCH(QStringList, warnings);
        // Expected warnings must be registered before the constructor logs them; a registered
        // warning that never comes also fails the row.
        for (const QString &warning : warnings)
            QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
        const HttpCookie cookie(source);
        QCOMPARE(cookie.getName(), name);
        QCOMPARE(cookie.getValue(), value);
        QCOMPARE(cookie.toByteArray(), rendered);
    }

    void splitsAtSemicolonsOutsideQuotes_data()
    {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QList<QByteArray>>("parts");
        // Parts are trimmed and stripped of quotes, empty parts are dropped, and an unterminated
        // quote runs to the end of the text.
        QTest::newRow("quoted semicolon") << QByteArray("a=1; b=\"x;y\"") << QList<QByteArray>{"a=1", "b=x;y"};
        QTest::newRow("empty parts dropped") << QByteArray(" ; a ;;  ; b; ") << QList<QByteArray>{"a", "b"};
        QTest::newRow("empty") << QByteArray() << QList<QByteArray>();
        QTest::newRow("unterminated quote") << QByteArray("a=\"1;2") << QList<QByteArray>{"a=1;2"};
        QTest::newRow("quotes inside") << QByteArray("a=x\"\"y;b") << QList<QByteArray>{"a=xy", "b"};
    }

    void splitsAtSemicolonsOutsideQuotes()
    {
        QFETCH(QByteArray, source);
        QFETCH(QList<QByteArray>, parts);
        QCOMPARE(HttpCookie::splitCSV(source), parts);
    }

    void detectsLineBreaksInAnyField_data()
    {
        QTest::addColumn<HttpCookie>("cookie");
        QTest::addColumn<bool>("broken");
        QTest::newRow("clean") << HttpCookie("a", "b", 1, "/", "c", "d", true, true, "Lax") << false;
        QTest::newRow("name") << HttpCookie("a\r\nX: y", "b", 0) << true;
        QTest::newRow("value") << HttpCookie("a", "b\n", 0) << true;
        QTest::newRow("path") << HttpCookie("a", "b", 0, "/\r") << true;
        // The explicit length keeps the NUL byte, which a plain literal would end at.
        QTest::newRow("comment") << HttpCookie("a", "b", 0, "/", QByteArray("c\0", 2)) << true;
        QTest::newRow("domain") << HttpCookie("a", "b", 0, "/", "", "d\n") << true;
        QTest::newRow("samesite") << HttpCookie("a", "b", 0, "/", "", "", false, false, "Lax\r\n") << true;
    }

    void detectsLineBreaksInAnyField()
    {
        QFETCH(HttpCookie, cookie);
        QFETCH(bool, broken);
        QCOMPARE(cookie.hasLineBreakOrNul(), broken);
    }
};

// Runs the tests without a GUI application. The moc include is needed because the Q_OBJECT class
// sits in this .cpp file.
QTEST_GUILESS_MAIN(tst_HttpCookie)
#include "tst_httpcookie.moc"
