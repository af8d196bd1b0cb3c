#pragma once

#include <QMessageBox>

namespace Axl::Client {

// A message box whose icon is one of the client's own images (48 x 48) and
// whose text is always plain text, so that texts from the server or the
// database are never read as markup.
class UxMessageBox : public QMessageBox
{
    Q_OBJECT

public:
    UxMessageBox(const QString &iconResource, const QString &title, const QString &text,
                 QMessageBox::StandardButtons buttons, QWidget *parent = nullptr);

    // Modal boxes with the single button OK (no default button; the warning
    // box makes OK its escape button).
    static void critical(QWidget *parent, const QString &title, const QString &text);
    static void information(QWidget *parent, const QString &title, const QString &text);
    static void warning(QWidget *parent, const QString &title, const QString &text);

    void setIconResource(const QString &iconResource);
};

} // namespace Axl::Client
