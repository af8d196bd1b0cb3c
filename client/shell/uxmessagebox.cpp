/*
 * Builds message boxes with plain-text content and an icon loaded from a resource path, scaled to
 * 48 pixels. Each of the three static helpers creates a box on the stack with its own icon
 * resource and an OK button, runs it modally with exec and returns once it is closed.
 */
#include "client/shell/uxmessagebox.h"

#include <QPixmap>

namespace Axl::Client {

namespace {
constexpr int kIconSize = 48;
}

UxMessageBox::UxMessageBox(const QString &iconResource, const QString &title, const QString &text,
                           QMessageBox::StandardButtons buttons, QWidget *parent)
    : QMessageBox(parent)
{
    setWindowTitle(title);
    // Set before setText: with the default automatic format, a text that looks like markup would
    // be rendered as rich text.
    setTextFormat(Qt::PlainText);
    setText(text);
    setStandardButtons(buttons);
    setIconResource(iconResource);
}

void UxMessageBox::setIconResource(const QString &iconResource)
{
    const QPixmap pixmap(iconResource);
    // A resource that fails to load leaves the box without an icon instead of setting a null
    // pixmap.
    if (!pixmap.isNull())
        setIconPixmap(pixmap.scaled(kIconSize, kIconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void UxMessageBox::critical(QWidget *parent, const QString &title, const QString &text)
{
    UxMessageBox box(QStringLiteral(":critical-icon"), title, text, QMessageBox::Ok, parent);
    box.exec();
}

void UxMessageBox::information(QWidget *parent, const QString &title, const QString &text)
{
    UxMessageBox box(QStringLiteral(":information-icon"), title, text, QMessageBox::Ok, parent);
    box.exec();
}

void UxMessageBox::warning(QWidget *parent, const QString &title, const QString &text)
{
    UxMessageBox box(QStringLiteral(":warning-icon"), title, text, QMessageBox::Ok, parent);
    box.setEscapeButton(QMessageBox::Ok);
    box.exec();
}

} // namespace Axl::Client
