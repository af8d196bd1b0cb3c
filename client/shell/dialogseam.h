#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

class QWidget;

namespace Axl::Client {

// What a message box is about to ask or tell.
enum class MessageKind {
    Critical,
    Information,
    Warning,
    Question,            // Yes / No
    QuestionYesNoCancel, // Yes / No / Cancel
    About                // the About box (rich text)
};

struct MessageRequest
{
    MessageKind kind = MessageKind::Information;
    QWidget *parent = nullptr;
    QString title;
    QString text;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

enum class FileDialogKind { OpenFile, SaveFile, ExistingDirectory };

struct FileDialogRequest
{
    FileDialogKind kind = FileDialogKind::OpenFile;
    QWidget *parent = nullptr;
    QString caption;
    QString directory;
    QString filter;
};

// The one place through which the client shows message boxes and file
// dialogs. By default it shows the real, modal ones; a test installs an
// answerer instead and answers them directly, without a screen or timer.
namespace DialogSeam {

// Returns the button chosen (for boxes with one button: QMessageBox::Ok).
using MessageAnswerer = std::function<QMessageBox::StandardButton(const MessageRequest &)>;
// Returns the chosen path, or an empty text for Cancel.
using FileAnswerer = std::function<QString(const FileDialogRequest &)>;

// An empty function restores the real dialogs.
void setMessageAnswerer(MessageAnswerer answerer);
void setFileAnswerer(FileAnswerer answerer);

QMessageBox::StandardButton showMessage(const MessageRequest &request);
QString askFileName(const FileDialogRequest &request);

} // namespace DialogSeam

// File dialogs of the client, through the seam.
QString getOpenFileName(QWidget *parent, const QString &caption, const QString &directory,
                        const QString &filter);
QString getSaveFileName(QWidget *parent, const QString &caption, const QString &directory,
                        const QString &filter);
QString getExistingDirectory(QWidget *parent, const QString &caption, const QString &directory);

} // namespace Axl::Client
