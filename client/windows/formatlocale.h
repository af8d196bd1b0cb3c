#pragma once

#include <QLocale>

namespace Axl::Client {

// The one locale every table model, viewer and export formats numbers and
// dates with: Russian (decimal comma), no group separators. Created once;
// the application's default locale is never touched, so what a cell shows
// does not depend on which window was opened first or on the system.
const QLocale &formatLocale();

} // namespace Axl::Client
