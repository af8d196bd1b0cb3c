/*
 * Loads Qt's own Russian catalogue from Qt's translations path and installs it in the running
 * application, reporting the reason through error when it cannot.
 */
#include "client/shell/qttranslation.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

namespace Axl::Client {

namespace {

const char *const kQtCatalogue = "qtbase_ru";

} // namespace

bool installQtTranslation(QString &error)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) {
        error = QStringLiteral("no application object to install Qt's translation in");
        return false;
    }
    const QString folder = QLibraryInfo::location(QLibraryInfo::TranslationsPath);
    // The translator is parented to the application, so it lives as long as the installed
    // translation; after a failed load it is deleted at once instead.
    auto *translator = new QTranslator(app);
    if (!translator->load(QLatin1String(kQtCatalogue), folder)) {
        delete translator;
        error = QStringLiteral("%1.qm not found or not readable in %2 (package qttranslations5-l10n)")
                    .arg(QLatin1String(kQtCatalogue), QDir::toNativeSeparators(folder));
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}

} // namespace Axl::Client
