/*
 * Installs itself as an event filter on the whole application while it lives and, on the Show
 * event of each modal dialog, posts the next queued handler to run once the dialog's own event
 * loop turns; with no handler queued it counts the dialog and posts a reject instead. The Show
 * event always goes on.
 */
#include "support/modaldialoghelper.h"

#include <QCoreApplication>
#include <QDialog>
#include <QEvent>

namespace Axl::Test {

ModalDialogHelper::ModalDialogHelper()
{
    QCoreApplication::instance()->installEventFilter(this);
}

ModalDialogHelper::~ModalDialogHelper()
{
    QCoreApplication::instance()->removeEventFilter(this);
}

bool ModalDialogHelper::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Show)
        return false;
    auto *dialog = qobject_cast<QDialog *>(watched);
    if (!dialog || (!dialog->isModal() && dialog->windowModality() == Qt::NonModal))
        return false;

    // The QPointer makes the posted call do nothing if the dialog is deleted first.
    QPointer<QDialog> target(dialog);
    if (m_handlers.isEmpty()) {
        ++m_unexpected;
        QMetaObject::invokeMethod(this, [target] { if (target) target->reject(); }, Qt::QueuedConnection);
        return false;
    }
    Handler handler = m_handlers.dequeue();
    QMetaObject::invokeMethod(this, [this, target, handler] {
        if (!target)
            return;
        ++m_handled;
        handler(target);
    }, Qt::QueuedConnection);
    return false;
}

} // namespace Axl::Test
