#include "client/shell/waitcursor.h"

#include <QApplication>

namespace Axl::Client {

WaitCursor::WaitCursor(QWidget *widget)
    : m_widget(widget)
    , m_application(widget == nullptr)
{
    if (m_application)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        widget->setCursor(Qt::WaitCursor);
}

WaitCursor::~WaitCursor()
{
    if (m_application) {
        // A message box shown meanwhile may have restored it already.
        if (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
    } else if (m_widget) {
        m_widget->unsetCursor();
    }
}

} // namespace Axl::Client
