/*
 * A modal dialog that lists the server's carriage numbers in a table you can filter and sort, and
 * returns the one the user accepts. selectCarriage is the way in: it creates the dialog, loads the
 * list with loadCarriages, runs exec, then copies the chosen number out and deletes the dialog.
 * The dialog owns the carriage objects. m_current points into them and follows the current row
 * through the proxy, and OK is enabled only while it is set.
 */
#include "client/windows/carriageselector.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QVBoxLayout>

#include "client/shell/messages.h"
#include "client/shell/okcancelbuttonpanel.h"
#include "client/shell/restwear.h"
#include "client/shell/servercallguard.h"
#include "client/shell/tablesetup.h"
#include "client/windows/carriagetablemodel.h"
#include "client/windows/tablemodelbase.h"

namespace Axl::Client {

CarriageSelector::CarriageSelector(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(tr("Выбор вагона"));

    auto *filter = new QLineEdit(this);
    filter->setObjectName(QStringLiteral("filterField"));
    auto *filterRow = new QHBoxLayout;
    filterRow->addWidget(new QLabel(tr("Фильтр:"), this));
    filterRow->addWidget(filter);

    m_model = new CarriageTableModel(this);
    m_model->setList(&m_carriages);
    m_view = new QTableView(this);
    m_view->setObjectName(QStringLiteral("carriagesView"));
    // m_proxy and m_selection start as null and are set by this call; the lines below use them.
    attachSortFilterProxy(m_view, m_model, m_proxy, m_selection, true, this);
    // Sorting uses the model's sort values, not the text shown.
    m_proxy->setSortRole(TableModelBase::kSortRole);
    m_view->horizontalHeader()->setStretchLastSection(true);

    m_buttons = new OkCancelButtonPanel(this);
    m_buttons->setObjectName(QStringLiteral("buttonPanel"));
    m_buttons->setEnabledOk(false);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(filterRow);
    layout->addWidget(m_view, 1);
    layout->addWidget(m_buttons);

    // Each edit filters the rows by the typed text as a fixed string, not a pattern.
    connect(filter, &QLineEdit::textEdited, m_proxy, &QSortFilterProxyModel::setFilterFixedString);
    connect(m_selection, &QItemSelectionModel::currentChanged, this, &CarriageSelector::slotSelectionChanged);
    // A double click goes through slotOk, so it does nothing while no carriage is current.
    connect(m_view, &QAbstractItemView::doubleClicked, this, &CarriageSelector::slotOk);
    connect(m_buttons, &OkCancelButtonPanel::triggeredOk, this, &CarriageSelector::slotOk);
    connect(m_buttons, &OkCancelButtonPanel::triggeredCancel, this, &QDialog::reject);
}

CarriageSelector::~CarriageSelector()
{
    m_model->setList(nullptr);
    qDeleteAll(m_carriages);
}

bool CarriageSelector::loadCarriages(QString &error)
{
    ServerCallGuard call(this);
    QPointer<CarriageSelector> self(this);
    Wear::CarriageList loaded;
    const bool ok = requestCarriages(loaded, error);
    // On failure, or when the dialog is gone, only the new objects are deleted; a list loaded
    // earlier stays as it was.
    if (!self || !ok) {
        qDeleteAll(loaded);
        return false;
    }
    // m_current is cleared before the old objects it may point to are deleted.
    m_current = nullptr;
    m_model->beginListChange();
    qDeleteAll(m_carriages);
    m_carriages = loaded;
    m_model->endListChange();
    return true;
}

bool CarriageSelector::selectCarriage(Wear::Carriage &carriage, QWidget *parent)
{
    // owner becomes null if the parent is destroyed during the request, so the error box then gets
    // no parent.
    QPointer<QWidget> owner(parent);
    QPointer<CarriageSelector> selector = new CarriageSelector(parent);
    QString error;
    const bool loaded = selector->loadCarriages(error);
    // The dialog is checked after each blocking step, because destroying the parent also destroys
    // the child dialog.
    if (!selector)
        return false;
    if (!loaded) {
        delete selector;
        showCriticalTo(error, owner);
        return false;
    }
    const int result = selector->exec();
    if (!selector)
        return false;
    // Accepted alone is not enough; a carriage must be current. Only the number is copied, because
    // the chosen object is deleted with the dialog.
    const bool chosen = result == QDialog::Accepted && selector->m_current;
    if (chosen)
        carriage.copyNumber(*selector->m_current);
    delete selector;
    return chosen;
}

void CarriageSelector::slotOk()
{
    if (m_current)
        accept();
}

void CarriageSelector::slotSelectionChanged(const QModelIndex &index)
{
    const QModelIndex source = m_proxy->mapToSource(index);
    // The proxy index is mapped to a source row. An invalid index, meaning no current row, leaves
    // m_current null and OK disabled.
    m_current = source.isValid() ? m_model->recordAt(source.row()) : nullptr;
    m_buttons->setEnabledOk(m_current != nullptr);
}

} // namespace Axl::Client
