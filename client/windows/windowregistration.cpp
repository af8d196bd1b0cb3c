/*
 * Maps each working window tag to a function that builds that list window, so the factory can
 * create a window from its tag alone. Each creator returns a new window with no parent.
 */
#include "client/windows/windowregistration.h"

#include "client/shell/childbasewindow.h"
#include "client/shell/windowfactory.h"
#include "client/windows/carriagelistwindow.h"
#include "client/windows/crgmeasurelistwindow.h"
#include "client/windows/loadsessionslistwindow.h"
#include "client/windows/restoremsrlistwindow.h"
#include "client/windows/userslistwindow.h"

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

ChildBaseWindow *createUsersListWindow()
{
    return new UsersListWindow;
}

ChildBaseWindow *createCarriageListWindow()
{
    return new CarriageListWindow;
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
    factory.registerCreator(UsersWindowTag, createUsersListWindow);
    factory.registerCreator(CarriagesWindowTag, createCarriageListWindow);
    factory.registerCreator(RestoreMeasuresWindowTag, createRestoreMsrListWindow);
}

} // namespace Axl::Client
