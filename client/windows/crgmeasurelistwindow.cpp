/*
 * A window with the wheel-pair measurements of the carriage chosen in the carriage field; each
 * measurement opens in MeasureDialog. reload replaces the measurement list and starts an empty
 * correlation set. slotOpen fetches a measurement's correlation coefficient on its first open and
 * stores it both on the measurement and in that set. The window owns the measurements and
 * m_correlation. m_current points into m_measures and is cleared before a reload deletes them.
 */
#include "client/windows/crgmeasurelistwindow.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QPointer>
#include <QToolBar>

#include "client/shell/messages.h"
#include "client/shell/restwear.h"
#include "client/shell/servercallguard.h"
#include "client/windows/crgmeasuretablemodel.h"
#include "client/windows/crgmeasuretableview.h"
#include "client/windows/measuredialog.h"

namespace Axl::Client {

CrgMeasureListWindow::CrgMeasureListWindow(QWidget *parent)
    : CarriageBoundWindow(CarriageMeasuresWindowTag, parent)
{
    setWindowTitle(tr("Параметры колёсных пар вагона"));

    m_model = new CrgMeasureTableModel(this);
    m_model->setList(&m_measures);
    m_view = new CrgMeasureTableView(this);
    m_view->setObjectName(QStringLiteral("measuresView"));
    setupTable(m_view, m_model, false);

    m_openAction = makeAction(tr("Открыть"), QStringLiteral(":show"), QKeySequence::Open,
                              tr("Открыть измерения для просмотра "));
    m_refreshAction = makeAction(tr("Обновить"), QStringLiteral(":refresh"), QKeySequence::Refresh,
                                 tr("Обновить список параметров "));
    connect(m_openAction, &QAction::triggered, this, &CrgMeasureListWindow::slotOpen);
    connect(m_refreshAction, &QAction::triggered, this, &CrgMeasureListWindow::slotRefresh);
    m_view->setContextMenuPolicy(Qt::ActionsContextMenu);
    m_view->addAction(m_openAction);

    // On the control bar the carriage field comes first, then the filter, open and refresh.
    addCarriageField();
    QToolBar *bar = controlBar();
    addFilterPanel();
    bar->addSeparator();
    bar->addAction(m_openAction);
    bar->addSeparator();
    bar->addAction(m_refreshAction);

    connect(selection(), &QItemSelectionModel::currentChanged, this, &CrgMeasureListWindow::slotSelectionChanged);
    connect(m_view, &QAbstractItemView::doubleClicked, this, &CrgMeasureListWindow::slotOpen);
    updateActions();
}

CrgMeasureListWindow::~CrgMeasureListWindow()
{
    m_model->setList(nullptr);
    qDeleteAll(m_measures);
}

void CrgMeasureListWindow::clearMeasures()
{
    m_current = nullptr;
    m_model->beginListChange();
    qDeleteAll(m_measures);
    m_measures.clear();
    // The correlation set is dropped together with the measurements it served.
    m_correlation.reset();
    m_model->endListChange();
}

bool CrgMeasureListWindow::reload(QString &error)
{
    QPointer<CrgMeasureListWindow> self(this);
    clearMeasures();
    Wear::MeasureList loaded;
    // The request is for the carriage chosen in the field, through the base class.
    const bool ok = requestCarriageMeasures(carriageNumber(), loaded, error);
    if (!self || !ok) {
        qDeleteAll(loaded);
        return false;
    }
    m_model->beginListChange();
    m_measures = loaded;
    // A new empty set is made only on success. After a failed reload m_correlation stays null, and
    // slotOpen then opens measurements without fetching.
    m_correlation = std::make_unique<Wear::CarriageCorrelSet>();
    m_model->endListChange();
    return true;
}

void CrgMeasureListWindow::updateActions()
{
    m_openAction->setEnabled(m_current != nullptr);
    m_refreshAction->setEnabled(true);
}

void CrgMeasureListWindow::slotSelectionChanged(const QModelIndex &index)
{
    m_current = m_model->recordAt(sourceRow(index));
    updateActions();
}

void CrgMeasureListWindow::slotOpen()
{
    if (!m_current)
        return;
    Wear::Measure *measure = m_current;
    // A fetch happens only when the measurement has no coefficient yet and a correlation set
    // exists.
    if (!measure->correlCoef() && m_correlation) {
        ServerCallGuard call(this);
        if (!beginCall(call))
            return;
        QPointer<CrgMeasureListWindow> self(this);
        // Asked for a copy of the measurement into a set of this call, so
        // nothing of the window is written while the reply is awaited.
        Wear::Measure probe = *measure;
        Wear::CarriageCorrelSet fetched;
        QString error;
        const bool ok = requestCorrelCoef(&probe, fetched, error);
        if (!self)
            return;
        if (!ok) {
            showWarningTo(error, this);
            if (!self)
                return;
        } else if (m_measures.contains(measure) && m_correlation && !fetched.records().isEmpty()) {
            // takeFirst removes the coefficient from the local set's list; it is then linked to
            // the measurement and kept in m_correlation.
            Wear::CorrelCoef *coef = fetched.records().takeFirst();
            coef->setCurrent(measure);
            measure->setCorrelCoef(coef);
            m_correlation->records().append(coef);
        }
        // If a reload during the request removed the measurement, the dialog does not open.
        if (!m_measures.contains(measure))
            return;
    }
    // This is also reached after a failed fetch, and the measurement then opens without a
    // coefficient.
    MeasureDialog::showMeasure(measure, this);
}

} // namespace Axl::Client
