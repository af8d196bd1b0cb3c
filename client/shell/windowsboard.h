#pragma once

#include <QHash>
#include <QWidget>

class QAction;
class QMdiSubWindow;
class QScrollArea;
class QToolBar;

namespace Axl::Client {

class ChildBaseWindow;

// The strip under the MDI area: five window commands, then one checkable
// button per open working window, checked for the active one. A button
// shows the window's short title and has the whole title as tool tip; it
// follows the window's title and goes away with the window.
class WindowsBoard : public QWidget
{
    Q_OBJECT

public:
    explicit WindowsBoard(QWidget *parent = nullptr);

    void addWindow(ChildBaseWindow *window);

    // A title of more than 20 characters becomes its first 18 and "..".
    static QString shortTitle(const QString &title);

    // The window buttons, in board order.
    QList<QAction *> windowButtons() const;
    ChildBaseWindow *windowOf(QAction *button) const { return m_windows.value(button); }
    QAction *buttonOf(const QObject *window) const;
    QToolBar *toolBar() const { return m_toolBar; }

public slots:
    void slotSubWindowActivated(QMdiSubWindow *subWindow);

signals:
    void signalCloseWindow();
    void signalTileWindows();
    void signalCascadeWindow();
    void signalNextWindow();
    void signalPreviousWindow();

private slots:
    void slotButtonClicked();
    void slotCloseWindow(Axl::Client::ChildBaseWindow *window);
    void slotWindowTitleChanged(Axl::Client::ChildBaseWindow *window);

private:
    QAction *addBoardAction(const QString &icon, void (WindowsBoard::*signal)());
    void removeButton(QAction *button);
    void checkOnly(QAction *button);

    QToolBar *m_toolBar;
    QScrollArea *m_scrollArea;
    QHash<QAction *, ChildBaseWindow *> m_windows;
};

// Shows a working window maximised in its MDI sub-window and activates it.
void showWindowMaximized(QWidget *window);

} // namespace Axl::Client
