/*
 * Routes every message box of the client through DialogSeam::showMessage. Each helper fills a
 * MessageRequest with its kind, the text, the shared title and a parent. When the given parent is
 * null, the main window registered by setMainWindow is used instead. The override cursor is popped
 * one level before each box except the About box. The main window is held in a QPointer, so it
 * reads back as null once that widget is destroyed.
 */
#include "client/shell/messages.h"

#include "client/shell/dialogseam.h"

#include <QApplication>
#include <QCoreApplication>
#include <QPointer>
#include <QWidget>

namespace Axl::Client {

namespace {

QPointer<QWidget> &mainWindowPointer()
{
    // A function-local static, so the pointer exists on first use whatever the order of static
    // initialisation.
    static QPointer<QWidget> window;
    return window;
}

void restoreOverrideCursor()
{
    // With no override cursor set there is nothing to pop. Only the topmost level is removed, so
    // any outer busy cursors stay on the stack.
    if (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
}

QMessageBox::StandardButton show(MessageKind kind, const QString &text, QWidget *parent,
                                 QMessageBox::StandardButton defaultButton = QMessageBox::NoButton)
{
    restoreOverrideCursor();
    MessageRequest request;
    request.kind = kind;
    request.parent = parent ? parent : mainWindow();
    request.title = messageTitle();
    request.text = text;
    request.defaultButton = defaultButton;
    return DialogSeam::showMessage(request);
}

} // namespace

QWidget *mainWindow()
{
    return mainWindowPointer().data();
}

void setMainWindow(QWidget *window)
{
    mainWindowPointer() = window;
}

QString messageTitle()
{
    return QCoreApplication::translate("MessageBox", "Внимание");
}

void showCritical(const QString &text)
{
    show(MessageKind::Critical, text, mainWindow());
}

void showCriticalTo(const QString &text, QWidget *parent)
{
    show(MessageKind::Critical, text, parent);
}

void showInformation(const QString &text)
{
    show(MessageKind::Information, text, mainWindow());
}

void showInformationTo(const QString &text, QWidget *parent)
{
    show(MessageKind::Information, text, parent);
}

void showWarning(const QString &text)
{
    show(MessageKind::Warning, text, mainWindow());
}

void showWarningTo(const QString &text, QWidget *parent)
{
    show(MessageKind::Warning, text, parent);
}

bool askQuestion(const QString &text, QWidget *parent)
{
    // Yes is made the default button; any other button returned gives false.
    return show(MessageKind::Question, text, parent, QMessageBox::Yes) == QMessageBox::Yes;
}

QMessageBox::StandardButton askQuestionYesNoCancel(const QString &text, QWidget *parent,
                                                   QMessageBox::StandardButton defaultButton)
{
    return show(MessageKind::QuestionYesNoCancel, text, parent, defaultButton);
}

void showAbout(QWidget *parent, const QString &title, const QString &text)
{
    MessageRequest request;
    request.kind = MessageKind::About;
    request.parent = parent ? parent : mainWindow();
    request.title = title;
    request.text = text;
    DialogSeam::showMessage(request);
}

} // namespace Axl::Client
