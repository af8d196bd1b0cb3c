#pragma once

#include <QString>

namespace Axl::Client {

// Mode mix-in of the editor dialogs: create, edit or view one object. The
// window title is "<object title> (<mode word>)".
class EditorWindow
{
public:
    enum Mode { CreateMode = 0, EditMode = 1, ViewMode = 2 };

    EditorWindow(int mode, const QString &objectTitle);
    virtual ~EditorWindow();

    // Checks the fields and shows the editor's own messages.
    virtual bool validate() = 0;
    // Sets the window title, as a rule to title().
    virtual void updateTitle() = 0;
    virtual bool isView() const;
    virtual bool isCreate() const;

    int mode() const { return m_mode; }
    QString objectTitle() const { return m_objectTitle; }
    // "%1 (%2)": the object title and "создание", "редактирование" or
    // "просмотр" (nothing for another mode).
    QString title() const;

private:
    const int m_mode;
    const QString m_objectTitle;
};

} // namespace Axl::Client
