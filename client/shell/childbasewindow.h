#pragma once

#include <QMainWindow>

namespace Axl::Client {

// Tags of the working windows, by which the main window opens them through
// the window factory.
enum WindowTag {
    LoadSessionsWindowTag = 1,      // load sessions
    CarriageMeasuresWindowTag = 2,  // measurements of a carriage
    UsersWindowTag = 3,             // users
    CarriagesWindowTag = 4,         // carriage list
    RestoreMeasuresWindowTag = 5    // rejected measurements
};

// Base of the client's MDI list windows. A window is created by the window
// factory, filled by loadData() and then shown as a sub-window of the main
// window; its button on the windows board follows its title.
//
// While a server call of the window runs (ServerCallGuard with the window as
// owner) the window refuses to close.
class ChildBaseWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit ChildBaseWindow(int tag, QWidget *parent = nullptr);

    int windowTag() const { return m_tag; }

    // Fills the window from the server; false with an error text on failure.
    virtual bool loadData(QString &error) = 0;

signals:
    void signalCloseWindow(Axl::Client::ChildBaseWindow *window);
    // Sent whenever the window title changes.
    void windowTitleChanged(Axl::Client::ChildBaseWindow *window);
    void signalDataChanged();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    const int m_tag;
};

} // namespace Axl::Client
