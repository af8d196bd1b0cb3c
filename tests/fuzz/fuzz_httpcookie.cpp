// Parses arbitrary bytes as a Set-Cookie value and splits them as a cookie
// header, checking what every caller relies on.
#include "lib/http/httpcookie.h"

#include <QtGlobal>

#include <cstdint>
#include <cstdlib>

using Axl::Http::HttpCookie;

namespace {

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray source(reinterpret_cast<const char *>(data), int(size));

    const QList<QByteArray> parts = HttpCookie::splitCSV(source);
    int kept = 0;
    for (const QByteArray &part : parts) {
        // Parts are trimmed, never empty and carry no quote.
        if (part.isEmpty() || isBlank(part.front()) || isBlank(part.back()) || part.contains('"'))
            std::abort();
        kept += part.size();
    }
    if (kept > source.size())
        std::abort();

    const HttpCookie cookie(source);
    const QByteArray rendered = cookie.toByteArray();
    if (!rendered.startsWith(cookie.getName() + "=" + cookie.getValue()) || !rendered.contains("; Version="))
        std::abort();
    // What the cookie renders parses back to the same name and value, unless
    // they hold text the splitter takes apart.
    const HttpCookie again(rendered);
    const auto plain = [](const QByteArray &text) { return !text.contains(';') && !text.contains('"'); };
    if (plain(cookie.getName()) && plain(cookie.getValue()) && !cookie.getName().contains('=')
        && (again.getName() != cookie.getName() || again.getValue() != cookie.getValue()))
        std::abort();
    // Once rendered and parsed, no field holds a separator any more: from then
    // on rendering and parsing are each other's inverse.
    const QByteArray twice = again.toByteArray();
    if (HttpCookie(twice).toByteArray() != twice)
        std::abort();
    (void)cookie.hasLineBreakOrNul();
    return 0;
}
