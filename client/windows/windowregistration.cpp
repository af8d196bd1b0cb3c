#include "client/windows/windowregistration.h"

#include "client/shell/childbasewindow.h"
#include "client/shell/windowfactory.h"

namespace Axl::Client {

void registerWorkingWindows(WindowFactory &factory)
{
    // One line per working window, for example:
    //   factory.registerCreator(CarriagesWindowTag, [] { return new CarriageListWindow; });
    Q_UNUSED(factory);
}

} // namespace Axl::Client
