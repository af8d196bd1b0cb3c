#include "client/windows/windowregistration.h"

#include "client/shell/childbasewindow.h"
#include "client/shell/windowfactory.h"
#include "client/windows/crgmeasurelistwindow.h"
#include "client/windows/loadsessionslistwindow.h"
#include "client/windows/restoremsrlistwindow.h"

namespace Axl::Client {

namespace {

ChildBaseWindow *createLoadSessionsListWindow()
{
    return new LoadSessionsListWindow;
}

ChildBaseWindow *createCrgMeasureListWindow()
{
    return new CrgMeasureListWindow;
}

ChildBaseWindow *createRestoreMsrListWindow()
{
    return new RestoreMsrListWindow;
}

} // namespace

void registerWorkingWindows(WindowFactory &factory)
{
    factory.registerCreator(LoadSessionsWindowTag, createLoadSessionsListWindow);
    factory.registerCreator(CarriageMeasuresWindowTag, createCrgMeasureListWindow);
    factory.registerCreator(RestoreMeasuresWindowTag, createRestoreMsrListWindow);
}

} // namespace Axl::Client
