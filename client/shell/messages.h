#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

namespace Axl::Client {

// The client's main window: the default parent of message boxes and of the
// login dialog. Null until the program has created it.
QWidget *mainWindow();
void setMainWindow(QWidget *window);

// Title of every message box of the client.
QString messageTitle();

// Modal message boxes titled "Внимание". Before showing, each restores the
// application's override cursor (one level), so a box raised during a
// command shows the normal cursor. Texts are shown as plain text.
void showCritical(const QString &text);
void showCriticalTo(const QString &text, QWidget *parent);
void showInformation(const QString &text);
void showInformationTo(const QString &text, QWidget *parent);
void showWarning(const QString &text);
void showWarningTo(const QString &text, QWidget *parent);

// Yes / No question, Yes the default; true exactly when Yes is chosen.
// A null parent means the main window.
bool askQuestion(const QString &text, QWidget *parent);
// Yes / No / Cancel question with the given default; the button chosen.
QMessageBox::StandardButton askQuestionYesNoCancel(const QString &text, QWidget *parent,
                                                   QMessageBox::StandardButton defaultButton);

// The About box: the one box whose text is rich text.
void showAbout(QWidget *parent, const QString &title, const QString &text);

} // namespace Axl::Client
