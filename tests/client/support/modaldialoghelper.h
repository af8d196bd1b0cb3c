#pragma once

#include <QObject>
#include <QPointer>
#include <QQueue>

#include <functional>

class QDialog;

namespace Axl::Test {

// Answers modal dialogs that do not go through the dialog seam (the login
// dialog, a real message box): each modal dialog shown while the helper
// lives gets the next queued handler, run from the dialog's own event loop
// (a posted call, no timer). The handler fills fields and accepts or
// rejects the dialog. A modal dialog without a handler is rejected and
// counted, so a test never hangs on it.
class ModalDialogHelper : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<void(QDialog *dialog)>;

    ModalDialogHelper();
    ~ModalDialogHelper() override;

    void expect(Handler handler) { m_handlers.enqueue(std::move(handler)); }
    int pending() const { return m_handlers.size(); }
    int handled() const { return m_handled; }
    int unexpected() const { return m_unexpected; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QQueue<Handler> m_handlers;
    int m_handled = 0;
    int m_unexpected = 0;
};

} // namespace Axl::Test
