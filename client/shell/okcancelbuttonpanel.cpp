/*
 * Builds a row with a stretch before OK and Cancel, so both sit at the right edge, and relays
 * their clicks as triggeredOk and triggeredCancel.
 */
#include "client/shell/okcancelbuttonpanel.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace Axl::Client {

OkCancelButtonPanel::OkCancelButtonPanel(QWidget *parent)
    : QWidget(parent)
    , m_ok(new QPushButton(tr("OK"), this))
    , m_cancel(new QPushButton(tr("Cancel"), this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch();
    layout->addWidget(m_ok);
    layout->addWidget(m_cancel);
    // Expanding horizontally lets the stretch push the buttons right; Fixed vertically keeps the
    // row at button height inside a vertical layout.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    connect(m_ok, &QPushButton::clicked, this, &OkCancelButtonPanel::triggeredOk);
    connect(m_cancel, &QPushButton::clicked, this, &OkCancelButtonPanel::triggeredCancel);
}

void OkCancelButtonPanel::setEnabledOk(bool enabled)
{
    m_ok->setEnabled(enabled);
}

void OkCancelButtonPanel::setEnabledCancel(bool enabled)
{
    m_cancel->setEnabled(enabled);
}

} // namespace Axl::Client
