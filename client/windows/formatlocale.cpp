/*
 * Builds the shared Russian locale without group separators once, as a function-local static that
 * C++ initialises exactly once, even across threads.
 */
#include "client/windows/formatlocale.h"

#include <QLocale>

namespace Axl::Client {

const QLocale &formatLocale()
{
    static const QLocale locale = [] {
        QLocale russian(QLocale::Russian, QLocale::AnyCountry);
        russian.setNumberOptions(QLocale::OmitGroupSeparator);
        return russian;
    }();
    return locale;
}

} // namespace Axl::Client
