#pragma once

#include <QPointer>
#include <QWidget>

namespace Axl::Client {

// Shows the wait cursor for one scope: on the given widget, or as the
// application's override cursor when the widget is null.
class WaitCursor
{
public:
    explicit WaitCursor(QWidget *widget = nullptr);
    ~WaitCursor();
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;

private:
    QPointer<QWidget> m_widget;
    const bool m_application;
};

} // namespace Axl::Client
