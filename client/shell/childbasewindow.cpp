/*
 * Keeps the tag, relays title changes as a signal carrying the window, and refuses to close while
 * one of its server calls runs.
 */
#include "client/shell/childbasewindow.h"

#include "client/shell/messages.h"
#include "client/shell/servercallguard.h"

#include <QCloseEvent>

namespace Axl::Client {

ChildBaseWindow::ChildBaseWindow(int tag, QWidget *parent)
    : QMainWindow(parent)
    , m_tag(tag)
{
    setWindowTitle(QStringLiteral("ChildBaseWindow"));
    // qOverload picks QWidget's signal, hidden by the class's same-named one.
    connect(this, qOverload<const QString &>(&QWidget::windowTitleChanged), this,
            [this](const QString &) { emit windowTitleChanged(this); });
}

void ChildBaseWindow::closeEvent(QCloseEvent *event)
{
    if (ServerCallGuard::isBusy(this)) {
        event->ignore();
        showWarningTo(ServerCallGuard::busyText(), this);
        return;
    }
    emit signalCloseWindow(this);
    QMainWindow::closeEvent(event);
}

} // namespace Axl::Client
