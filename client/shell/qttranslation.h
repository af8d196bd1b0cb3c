#pragma once

#include <QString>

namespace Axl::Client {

// Qt's own texts (the standard buttons of message boxes, the file dialogs
// and their questions, Qt's file error texts) in Russian, as the rest of the
// program: loads "qtbase_ru.qm" from Qt's translations folder (Debian:
// qttranslations5-l10n) and installs it in the application, which owns it.
// The program's own texts are not touched. False, with the reason, when the
// catalogue cannot be loaded; Qt's texts then stay English.
bool installQtTranslation(QString &error);

} // namespace Axl::Client
