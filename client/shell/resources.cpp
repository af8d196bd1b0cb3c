/*
 * Registers the clienticons resource file with Qt's resource system.
 */
#include "client/shell/resources.h"

#include <QtGlobal>

// Kept outside the namespace, as Q_INIT_RESOURCE requires.
static void initClientIcons()
{
    Q_INIT_RESOURCE(clienticons);
}

namespace Axl::Client {

void initClientResources()
{
    initClientIcons();
}

} // namespace Axl::Client
