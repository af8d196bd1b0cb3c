/*
 * Holds the fixed mode and object title of an editor and builds its window title from them;
 * subclasses supply validate and updateTitle.
 */
#include "client/shell/editorwindow.h"

#include <QCoreApplication>

namespace Axl::Client {

EditorWindow::EditorWindow(int mode, const QString &objectTitle)
    : m_mode(mode)
    , m_objectTitle(objectTitle)
{
}

EditorWindow::~EditorWindow() = default;

bool EditorWindow::isView() const
{
    return m_mode == ViewMode;
}

bool EditorWindow::isCreate() const
{
    return m_mode == CreateMode;
}

QString EditorWindow::title() const
{
    QString word;
    switch (m_mode) {
    case CreateMode:
        word = QCoreApplication::translate("EditorWindow", "создание");
        break;
    case EditMode:
        word = QCoreApplication::translate("EditorWindow", "редактирование");
        break;
    case ViewMode:
        word = QCoreApplication::translate("EditorWindow", "просмотр");
        break;
    default:
        break;
    }
    // For example, object title "Вагон" in EditMode gives "Вагон (редактирование)"; an unknown
    // mode gives "Вагон ()".
    return QStringLiteral("%1 (%2)").arg(m_objectTitle, word);
}

} // namespace Axl::Client
