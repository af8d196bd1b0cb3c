/*
 * Routes every way of closing an editor dialog (close button, Escape, Cancel, reject()) through
 * one check, mayClose. A running server call of the dialog refuses the close with a warning;
 * otherwise confirmClose asks about unsaved changes and may call the subclass's saveData.
 * closeEvent sets m_closeConfirmed around the base close, so the reject that close triggers passes
 * straight through instead of asking a second time.
 */
#include "client/shell/editordialog.h"

#include "client/shell/messages.h"
#include "client/shell/servercallguard.h"

#include <QCloseEvent>
#include <QPointer>

namespace Axl::Client {

EditorDialog::EditorDialog(QWidget *parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
}

bool EditorDialog::confirmClose()
{
    if (!isModified())
        return true;
    const QMessageBox::StandardButton answer = askQuestionYesNoCancel(
        tr("Данные были изменены, но не сохранены.\nСохранить изменения?"), this, QMessageBox::Yes);
    switch (answer) {
    case QMessageBox::Yes:
        // The dialog closes only if the save succeeds; a failed save keeps it open.
        return saveData();
    case QMessageBox::Cancel:
        return false;
    default:
        return true;
    }
}

// A running server call of the dialog keeps it open; otherwise the usual
// confirmation.
bool EditorDialog::mayClose()
{
    if (ServerCallGuard::isBusy(this)) {
        showWarningTo(ServerCallGuard::busyText(), this);
        return false;
    }
    // The question box runs its own event loop, in which the dialog may be deleted; the QPointer
    // makes a deleted dialog report false.
    QPointer<EditorDialog> self(this);
    const bool confirmed = confirmClose();
    return self && confirmed;
}

bool EditorDialog::beginCall(const ServerCallGuard &call)
{
    if (call.isActive())
        return true;
    showWarningTo(ServerCallGuard::busyText(), this);
    return false;
}

void EditorDialog::reject()
{
    if (m_closeConfirmed) {
        // closeEvent has asked already and hands over to QDialog's close.
        QDialog::reject();
        return;
    }
    if (!mayClose())
        return;
    QDialog::reject();
}

void EditorDialog::closeEvent(QCloseEvent *event)
{
    if (!isVisible()) {
        event->accept();
        return;
    }
    if (!mayClose()) {
        event->ignore();
        return;
    }
    m_closeConfirmed = true;
    QDialog::closeEvent(event); // rejects the dialog
    m_closeConfirmed = false;
}

} // namespace Axl::Client
