#include "client/shell/clientsettings.h"
#include "client/shell/mainwindow.h"
#include "client/shell/messages.h"
#include "client/shell/qttranslation.h"
#include "client/shell/resources.h"
#include "client/shell/windowfactory.h"
#include "client/windows/windowregistration.h"

#include <QApplication>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QTextCodec>

#include <memory>

int main(int argc, char *argv[])
{
    using namespace Axl::Client;

    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    QCoreApplication::setApplicationName(clientApplicationName());
    QCoreApplication::setOrganizationName(clientOrganizationName());
    QCoreApplication::setApplicationVersion(clientApplicationVersion());
    initClientResources();
    registerWorkingWindows(windowFactory());

    auto app = std::make_unique<QApplication>(argc, argv);
    // Qt's own texts (standard buttons, file dialogs, file errors) in Russian
    // like the rest of the program; without the catalogue they stay English.
    QString translationError;
    if (!installQtTranslation(translationError))
        qWarning("%s", qPrintable(translationError));
    // Plastique where the platform has it (qt5-style-plugins), the default
    // style otherwise.
    if (QStyle *style = QStyleFactory::create(QStringLiteral("plastique")))
        QApplication::setStyle(style);

    auto window = std::make_unique<MainWindow>();
    setMainWindow(window.get());

    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const int width = static_cast<int>(screen.width() * 0.75);
    const int height = static_cast<int>(screen.height() * 0.75);
    window->resize(width, height);
    window->move(static_cast<int>((screen.width() - width) * 0.5), static_cast<int>((screen.height() - height) * 0.5));
    window->show();

    const int code = QApplication::exec();
    window.reset(); // logs out
    setMainWindow(nullptr);
    app.reset();
    return code;
}
