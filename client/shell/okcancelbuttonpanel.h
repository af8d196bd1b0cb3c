/*
 * Declares a right-aligned OK/Cancel row whose buttons emit panel-level signals and can be enabled
 * one at a time.
 */
#pragma once

#include <QWidget>

class QPushButton;

namespace Axl::Client {

// OK and Cancel buttons, right-aligned.
class OkCancelButtonPanel : public QWidget
{
    Q_OBJECT

public:
    explicit OkCancelButtonPanel(QWidget *parent = nullptr);

    QPushButton *okButton() const { return m_ok; }
    QPushButton *cancelButton() const { return m_cancel; }

public slots:
    void setEnabledOk(bool enabled);
    void setEnabledCancel(bool enabled);

signals:
    void triggeredOk();
    void triggeredCancel();

private:
    // Both buttons are children of the panel, created in its constructor, so they are never null.
    QPushButton *m_ok;
    QPushButton *m_cancel;
};

} // namespace Axl::Client
