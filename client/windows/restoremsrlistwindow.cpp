/*
 * Lists a carriage's rejected measurements, lets the user open one in the measure dialog and asks
 * the server to restore them. The window owns the ErrMeasure records in m_errMeasures, and the
 * table model only points at that list, so each replacement of the list is bracketed by
 * beginListChange and endListChange. m_current follows the view's current row and decides whether
 * Open is enabled; clearErrMeasures resets it before deleting the records it may point to. After a
 * server call, a QPointer confirms that the window still exists before any member is touched.
 */
#include "client/windows/restoremsrlistwindow.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QPointer>
#include <QToolBar>

#include "client/shell/clientsession.h"
#include "client/shell/messages.h"
#include "client/shell/restwear.h"
#include "client/shell/servercallguard.h"
#include "client/shell/waitcursor.h"
#include "client/windows/crgmeasuretableview.h"
#include "client/windows/measuredialog.h"
#include "client/windows/restoremsrtablemodel.h"
#include "lib/wear/measure.h"

namespace Axl::Client {

namespace {

const char kRestoreQuestion[] =
    QT_TRANSLATE_NOOP("RestoreMsrListWindow", "Запустить процедуру восстановления отбракованных измерений?");
// Filled in order by arg: %1 takes the total count and %2 the restored count.
const char kRestoreDone[] =
    QT_TRANSLATE_NOOP("RestoreMsrListWindow", "Из отбракованных измерений %1 было восстановлено %2 успешно.");

} // namespace

RestoreMsrListWindow::RestoreMsrListWindow(QWidget *parent)
    : CarriageBoundWindow(RestoreMeasuresWindowTag, parent)
{
    setWindowTitle(tr("Параметры колёсных пар вагона"));

    m_model = new RestoreMsrTableModel(this);
    // The model reads the window's own list through this pointer; the destructor detaches it
    // before deleting the records.
    m_model->setList(&m_errMeasures);
    m_view = new CrgMeasureTableView(this);
    m_view->setObjectName(QStringLiteral("errMeasuresView"));
    setupTable(m_view, m_model, false);

    m_restoreAction = makeAction(tr("Восстановить"), QStringLiteral(":restore"), QKeySequence::UnknownKey,
                                 tr("Восстановить отбракованные измерения"));
    m_openAction = makeAction(tr("Открыть"), QStringLiteral(":show"), QKeySequence::Open,
                              tr("Открыть измерения для просмотра "));
    m_refreshAction = makeAction(tr("Обновить"), QStringLiteral(":refresh"), QKeySequence::Refresh,
                                 tr("Обновить список параметров "));
    connect(m_restoreAction, &QAction::triggered, this, &RestoreMsrListWindow::slotRepare);
    connect(m_openAction, &QAction::triggered, this, &RestoreMsrListWindow::slotOpen);
    connect(m_refreshAction, &QAction::triggered, this, &RestoreMsrListWindow::slotRefresh);
    m_view->setContextMenuPolicy(Qt::ActionsContextMenu);
    // Open is also offered in the view's context menu, and by double-click below.
    m_view->addAction(m_openAction);

    addCarriageField();
    QToolBar *bar = controlBar();
    bar->addSeparator();
    bar->addAction(m_restoreAction);
    bar->addSeparator();
    addFilterPanel();
    bar->addSeparator();
    bar->addAction(m_openAction);
    bar->addSeparator();
    bar->addAction(m_refreshAction);

    // currentChanged keeps m_current in step with the view's current row.
    connect(selection(), &QItemSelectionModel::currentChanged, this, &RestoreMsrListWindow::slotSelectionChanged);
    connect(m_view, &QAbstractItemView::doubleClicked, this, &RestoreMsrListWindow::slotOpen);
    // Sets the initial state: there is no current record yet, so Open starts disabled.
    updateActions();
}

RestoreMsrListWindow::~RestoreMsrListWindow()
{
    // Detaching first means the model never reaches records that are being deleted.
    m_model->setList(nullptr);
    qDeleteAll(m_errMeasures);
}

void RestoreMsrListWindow::clearErrMeasures()
{
    // Reset first, because m_current points into the list that is about to be deleted.
    m_current = nullptr;
    m_model->beginListChange();
    qDeleteAll(m_errMeasures);
    m_errMeasures.clear();
    m_model->endListChange();
}

bool RestoreMsrListWindow::reload(QString &error)
{
    // Guards against the window being destroyed while the request runs.
    QPointer<RestoreMsrListWindow> self(this);
    // The old list is dropped before the request, so a failed load leaves the table empty.
    clearErrMeasures();
    Wear::ErrMeasureList loaded;
    const bool ok = requestCarriageErrMeasures(carriageNumber(), loaded, error);
    // The loaded records belong to this call until they are handed over; when the request failed
    // or the window is gone, they are deleted here.
    if (!self || !ok) {
        qDeleteAll(loaded);
        return false;
    }
    m_model->beginListChange();
    // The list takes over the pointers from loaded; clearErrMeasures or the destructor deletes
    // them later.
    m_errMeasures = loaded;
    m_model->endListChange();
    return true;
}

void RestoreMsrListWindow::updateActions()
{
    const bool connected = clientSession().isConnected();
    m_restoreAction->setEnabled(connected);
    m_openAction->setEnabled(connected && m_current != nullptr);
    m_refreshAction->setEnabled(true);
}

void RestoreMsrListWindow::slotSelectionChanged(const QModelIndex &index)
{
    // The view's index goes through sourceRow before recordAt looks up the record.
    m_current = m_model->recordAt(sourceRow(index));
    updateActions();
}

void RestoreMsrListWindow::slotOpen()
{
    if (!m_current)
        return;
    // The viewer copies what it shows; the temporary measurement has no
    // correlation record, so the coefficient tab shows the defaults.
    Wear::Measure measure;
    Wear::copyErrMeasureToMeasure(*m_current, measure);
    MeasureDialog::showMeasure(&measure, this);
}

void RestoreMsrListWindow::slotRepare()
{
    ServerCallGuard call(this);
    // Returns without doing anything when beginCall refuses the call.
    if (!beginCall(call))
        return;
    QPointer<RestoreMsrListWindow> self(this);
    // The window may be destroyed while the question is open, so self is checked before anything
    // else is touched.
    if (!askQuestion(tr(kRestoreQuestion), this) || !self)
        return;
    int total = 0;
    int restored = 0;
    QString error;
    bool ok;
    {
        // The wait cursor lasts only for the request and ends at the closing brace, before any
        // message box appears.
        WaitCursor wait;
        ok = requestRestoreErrMeasures(total, restored, error);
    }
    if (!self)
        return;
    if (ok)
        showInformationTo(tr(kRestoreDone).arg(total).arg(restored), this);
    else
        showCriticalTo(error, this);
}

} // namespace Axl::Client
