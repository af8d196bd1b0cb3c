/*
 * Returns the client's fixed identity strings; only the organisation name is translated, and the
 * system version comes from a build macro without which compilation stops.
 */
#include "client/shell/clientsettings.h"

#include <QCoreApplication>

#ifndef AXL_SYSTEM_VERSION
#error "AXL_SYSTEM_VERSION is set by the build (the project version)"
#endif

namespace Axl::Client {

QString clientOrganizationName()
{
    return QCoreApplication::translate("Client", "Ostrel");
}

QString clientApplicationName()
{
    return QStringLiteral("Axleon");
}

QString clientApplicationVersion()
{
    return QStringLiteral("1.0.0.1");
}

QString systemVersion()
{
    return QStringLiteral(AXL_SYSTEM_VERSION);
}

} // namespace Axl::Client
