/*
 * Routes every message box and file dialog of the client through two replaceable answerer
 * functions. When an answerer is set, it receives the request, its return value is the result, and
 * no window is shown; when it is empty, the request opens a UxMessageBox or QFileDialog of the
 * requested kind. The free functions at the end only pack their arguments into a request and go
 * the same way.
 */
#include "client/shell/dialogseam.h"

#include "client/shell/uxmessagebox.h"

#include <QFileDialog>
#include <QPointer>

namespace Axl::Client {

namespace {

// The answerers are function-local statics, built on first call and empty until a setter fills
// them.
DialogSeam::MessageAnswerer &messageAnswerer()
{
    static DialogSeam::MessageAnswerer answerer;
    return answerer;
}

DialogSeam::FileAnswerer &fileAnswerer()
{
    static DialogSeam::FileAnswerer answerer;
    return answerer;
}

QMessageBox::StandardButton runQuestion(const MessageRequest &request, QMessageBox::StandardButtons buttons)
{
    // The result is exec()'s value cast to a standard button, with the request's default button
    // preselected.
    UxMessageBox box(QStringLiteral(":question-icon"), request.title, request.text, buttons, request.parent);
    box.setDefaultButton(request.defaultButton);
    const int answer = box.exec();
    return static_cast<QMessageBox::StandardButton>(answer);
}

} // namespace

namespace DialogSeam {

void setMessageAnswerer(MessageAnswerer answerer)
{
    // Passing an empty function brings the real dialogs back, since the checks below test the
    // stored function.
    messageAnswerer() = std::move(answerer);
}

void setFileAnswerer(FileAnswerer answerer)
{
    fileAnswerer() = std::move(answerer);
}

QMessageBox::StandardButton showMessage(const MessageRequest &request)
{
    if (messageAnswerer())
        return messageAnswerer()(request);

    switch (request.kind) {
    // Boxes that only inform always report Ok; just the question kinds return the pressed button.
    case MessageKind::Critical:
        UxMessageBox::critical(request.parent, request.title, request.text);
        return QMessageBox::Ok;
    case MessageKind::Information:
        UxMessageBox::information(request.parent, request.title, request.text);
        return QMessageBox::Ok;
    case MessageKind::Warning:
        UxMessageBox::warning(request.parent, request.title, request.text);
        return QMessageBox::Ok;
    case MessageKind::Question:
        return runQuestion(request, QMessageBox::Yes | QMessageBox::No);
    case MessageKind::QuestionYesNoCancel:
        return runQuestion(request, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    case MessageKind::About:
        QMessageBox::about(request.parent, request.title, request.text);
        return QMessageBox::Ok;
    }
    // Reached only for a kind outside the enumeration.
    return QMessageBox::NoButton;
}

QString askFileName(const FileDialogRequest &request)
{
    if (fileAnswerer())
        return fileAnswerer()(request);

    switch (request.kind) {
    case FileDialogKind::OpenFile:
        return QFileDialog::getOpenFileName(request.parent, request.caption, request.directory,
                                            request.filter);
    case FileDialogKind::SaveFile:
        return QFileDialog::getSaveFileName(request.parent, request.caption, request.directory,
                                            request.filter);
    case FileDialogKind::ExistingDirectory:
        // The directory picker takes no filter and leaves symbolic links unresolved.
        return QFileDialog::getExistingDirectory(request.parent, request.caption, request.directory,
                                                 QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    }
    return QString();
}

} // namespace DialogSeam

QString getOpenFileName(QWidget *parent, const QString &caption, const QString &directory,
                        const QString &filter)
{
    return DialogSeam::askFileName({FileDialogKind::OpenFile, parent, caption, directory, filter});
}

QString getSaveFileName(QWidget *parent, const QString &caption, const QString &directory,
                        const QString &filter)
{
    return DialogSeam::askFileName({FileDialogKind::SaveFile, parent, caption, directory, filter});
}

QString getExistingDirectory(QWidget *parent, const QString &caption, const QString &directory)
{
    return DialogSeam::askFileName({FileDialogKind::ExistingDirectory, parent, caption, directory, QString()});
}

} // namespace Axl::Client
