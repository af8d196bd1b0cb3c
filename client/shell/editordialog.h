#pragma once

#include <QDialog>

namespace Axl::Client {

class ServerCallGuard;

// Base of the editor dialogs. Closing the dialog (its close button, Escape
// or reject()) asks to save unsaved changes first; while a server call of
// the dialog runs it cannot be closed at all.
class EditorDialog : public QDialog
{
    Q_OBJECT

public:
    explicit EditorDialog(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

    // Saves the edited object; shows its own message on failure.
    virtual bool saveData() = 0;
    // True when the fields differ from what was saved or loaded.
    virtual bool isModified() = 0;

    // True when the dialog may close: nothing changed, or the user saved
    // (successfully) or chose to discard the changes.
    bool confirmClose();

public slots:
    // Escape and Cancel buttons land here: through confirmClose as well.
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;
    // True when the guard's call may start; otherwise the dialog's call is
    // still running and the user is told to wait.
    bool beginCall(const ServerCallGuard &call);

private:
    bool mayClose();

    bool m_closeConfirmed = false;
};

} // namespace Axl::Client
