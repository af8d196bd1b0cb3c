/*
 * Keeps a toolbar of window commands and per-window toggle buttons, with a hash from each button
 * to its window. addWindow creates a button and connects it to the window's close, title and
 * destruction signals; closing or destroying a window reaches removeButton through buttonOf, and a
 * title change updates the button's text. Button clicks and sub-window activation keep the active
 * window's button the only checked one. The toolbar sits in a scroll area, so a long row of
 * buttons scrolls sideways instead of widening the board.
 */
#include "client/shell/windowsboard.h"

#include "client/shell/childbasewindow.h"

#include <QAction>
#include <QHBoxLayout>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScrollArea>
#include <QToolBar>

namespace Axl::Client {

namespace {
constexpr int kTitleLength = 20;
}

WindowsBoard::WindowsBoard(QWidget *parent)
    : QWidget(parent)
    , m_toolBar(new QToolBar(this))
    , m_scrollArea(new QScrollArea(this))
{
    m_toolBar->setMovable(false);
    m_toolBar->setFloatable(false);
    m_toolBar->setContentsMargins(0, 0, 0, 0);
    m_toolBar->setIconSize(QSize(24, 24));

    addBoardAction(QStringLiteral(":window-close"), &WindowsBoard::signalCloseWindow);
    addBoardAction(QStringLiteral(":window-tile vertical"), &WindowsBoard::signalTileWindows);
    addBoardAction(QStringLiteral(":window-cascade"), &WindowsBoard::signalCascadeWindow);
    addBoardAction(QStringLiteral(":window-next"), &WindowsBoard::signalNextWindow);
    addBoardAction(QStringLiteral(":window-previous"), &WindowsBoard::signalPreviousWindow);
    m_toolBar->addSeparator();

    m_scrollArea->setWidget(m_toolBar);
    m_scrollArea->setWidgetResizable(true);
    m_scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The height is capped at one toolbar row plus one pixel, so the board never grows taller;
    // with the vertical bar off, extra buttons scroll only sideways.
    m_scrollArea->setMaximumHeight(m_toolBar->sizeHint().height() + 1);

    auto *layout = new QHBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    layout->addWidget(m_scrollArea);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
}

QAction *WindowsBoard::addBoardAction(const QString &icon, void (WindowsBoard::*signal)())
{
    auto *action = new QAction(QIcon(icon), QString(), this);
    // Each command button only re-emits one of the board's signals; whatever receives the signal
    // carries out the command.
    connect(action, &QAction::triggered, this, signal);
    m_toolBar->addAction(action);
    return action;
}

QString WindowsBoard::shortTitle(const QString &title)
{
    if (title.size() <= kTitleLength)
        return title;
    // For example, a 25-character title keeps its first 18 characters plus "..", 20 in all.
    return title.left(kTitleLength - 2) + QStringLiteral("..");
}

void WindowsBoard::addWindow(ChildBaseWindow *window)
{
    if (!window)
        return;
    auto *button = new QAction(this);
    button->setCheckable(true);
    button->setToolTip(window->windowTitle());
    button->setText(shortTitle(window->windowTitle()));

    // The new window's button becomes the only checked one.
    m_windows.insert(button, window);
    checkOnly(button);
    m_toolBar->addAction(button);

    connect(button, &QAction::triggered, this, &WindowsBoard::slotButtonClicked);
    connect(window, &ChildBaseWindow::signalCloseWindow, this, &WindowsBoard::slotCloseWindow);
    connect(window, &ChildBaseWindow::windowTitleChanged, this, &WindowsBoard::slotWindowTitleChanged);
    // A window deleted without a close event must not leave its button.
    connect(window, &QObject::destroyed, this, [this](QObject *object) {
        if (QAction *stale = buttonOf(object))
            removeButton(stale);
    });
}

QList<QAction *> WindowsBoard::windowButtons() const
{
    QList<QAction *> buttons;
    // Walking the toolbar's actions gives board order, which the hash lacks; the hash test skips
    // the five command actions and the separator.
    for (QAction *action : m_toolBar->actions()) {
        if (m_windows.contains(action))
            buttons.append(action);
    }
    return buttons;
}

QAction *WindowsBoard::buttonOf(const QObject *window) const
{
    for (auto it = m_windows.constBegin(); it != m_windows.constEnd(); ++it) {
        // A linear search, because the hash is keyed by button, not by window.
        if (static_cast<const QObject *>(it.value()) == window)
            return it.key();
    }
    return nullptr;
}

void WindowsBoard::checkOnly(QAction *button)
{
    for (auto it = m_windows.constBegin(); it != m_windows.constEnd(); ++it)
        it.key()->setChecked(it.key() == button);
}

void WindowsBoard::slotSubWindowActivated(QMdiSubWindow *subWindow)
{
    if (!subWindow)
        return;
    QWidget *widget = subWindow->widget();
    // If the activated sub-window holds a widget with no button, every button ends up unchecked.
    for (auto it = m_windows.constBegin(); it != m_windows.constEnd(); ++it)
        it.key()->setChecked(static_cast<QWidget *>(it.value()) == widget);
}

void WindowsBoard::slotButtonClicked()
{
    // The sender is the triggered button; one not found in the hash gives a null window and is
    // ignored.
    auto *button = qobject_cast<QAction *>(sender());
    ChildBaseWindow *window = m_windows.value(button);
    if (!window)
        return;
    showWindowMaximized(window);
    // Triggering a checkable action toggles it, so clicking an already checked button would
    // uncheck it; checkOnly checks it again and clears the rest.
    checkOnly(button);
}

void WindowsBoard::slotCloseWindow(ChildBaseWindow *window)
{
    if (QAction *button = buttonOf(window))
        removeButton(button);
}

void WindowsBoard::removeButton(QAction *button)
{
    // Dropping every connection from the window to the board, the destroyed lambda included, keeps
    // later signals from reaching a deleted button.
    ChildBaseWindow *window = m_windows.take(button);
    if (window)
        disconnect(window, nullptr, this, nullptr);
    m_toolBar->removeAction(button);
    // The hash entry was taken above, so buttonOf can no longer return this deleted button.
    delete button;
}

void WindowsBoard::slotWindowTitleChanged(ChildBaseWindow *window)
{
    QAction *button = buttonOf(window);
    if (!button)
        return;
    button->setToolTip(window->windowTitle());
    button->setText(shortTitle(window->windowTitle()));
}

void showWindowMaximized(QWidget *window)
{
    if (!window)
        return;
    // A working window inside the MDI area has a QMdiSubWindow as its parent; a window without one
    // is maximised on its own.
    auto *subWindow = qobject_cast<QMdiSubWindow *>(window->parentWidget());
    if (!subWindow) {
        window->showMaximized();
        return;
    }
    subWindow->showMaximized();
    if (QMdiArea *area = subWindow->mdiArea())
        area->setActiveSubWindow(subWindow);
}

} // namespace Axl::Client
