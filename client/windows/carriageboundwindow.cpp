/*
 * Adds a read-only carriage field with a choose button to a list window, and reloads the list for
 * the carriage the user chooses. Choosing runs under a ServerCallGuard and checks through a
 * QPointer that the window survived the modal selector and the reload. Refresh does nothing until
 * a carriage has been chosen.
 */
#include "client/windows/carriageboundwindow.h"

#include <QLabel>
#include <QPointer>
#include <QToolBar>

#include "client/shell/buttonlineedit.h"
#include "client/shell/messages.h"
#include "client/shell/servercallguard.h"
#include "client/shell/waitcursor.h"
#include "client/windows/carriageselector.h"

namespace Axl::Client {

CarriageBoundWindow::CarriageBoundWindow(int tag, QWidget *parent) : ListWindowBase(tag, parent)
{
}

bool CarriageBoundWindow::loadData(QString &)
{
    // Without a carriage there is nothing to fetch, so the initial load reports success.
    return true;
}

void CarriageBoundWindow::addCarriageField()
{
    m_carriageField = new ButtonLineEdit(ButtonLineEdit::MainButton, this);
    m_carriageField->setObjectName(QStringLiteral("carriageField"));
    m_carriageField->setEditable(false);
    m_carriageField->setMaximumWidth(200);
    connect(m_carriageField, &ButtonLineEdit::buttonClicked, this, &CarriageBoundWindow::slotSelectCarriage);

    QToolBar *bar = controlBar();
    bar->addWidget(new QLabel(tr("Вагон:"), this));
    bar->addWidget(m_carriageField);
}

void CarriageBoundWindow::slotSelectCarriage()
{
    ServerCallGuard call(this);
    if (!beginCall(call))
        return;
    QPointer<CarriageBoundWindow> self(this);
    Wear::Carriage chosen;
    const bool selected = CarriageSelector::selectCarriage(chosen, this);
    // The selector is modal, so the window may have been closed while it was open; a cancelled
    // choice keeps the current carriage.
    if (!self || !selected)
        return;
    m_carriage.copyNumber(chosen);
    m_carriageField->setText(m_carriage.number());
    QString error;
    bool ok;
    {
        // The inner scope restores the cursor before any error box appears.
        WaitCursor wait;
        ok = reload(error);
    }
    if (!self)
        return;
    if (!ok)
        showCriticalTo(error, this);
    updateActions();
}

void CarriageBoundWindow::slotRefresh()
{
    if (m_carriage.number().isEmpty())
        return;
    // refreshKeepingKey is given reload as its loader; the actions are updated only when it
    // reports success.
    if (refreshKeepingKey([this](QString &error) { return reload(error); }))
        updateActions();
}

} // namespace Axl::Client
