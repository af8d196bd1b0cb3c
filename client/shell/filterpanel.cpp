/*
 * Lays out a "Фильтр:" label at its natural width next to a line edit with a clear button, and
 * forwards every text change unchanged as signalSetFilter.
 */
#include "client/shell/filterpanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

namespace Axl::Client {

FilterPanel::FilterPanel(QWidget *parent)
    : QWidget(parent)
    , m_edit(new QLineEdit(this))
{
    auto *label = new QLabel(tr("Фильтр:"), this);
    label->setIndent(5);
    // Capping the label at its hint width leaves any extra space to the line edit.
    label->setMaximumWidth(label->sizeHint().width());

    m_edit->setClearButtonEnabled(true);
    m_edit->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(label);
    layout->addWidget(m_edit);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);

    connect(m_edit, &QLineEdit::textChanged, this, &FilterPanel::signalSetFilter);
}

} // namespace Axl::Client
