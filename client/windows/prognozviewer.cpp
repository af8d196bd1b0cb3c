/*
 * Shows one carriage's wear prognosis: read-only number, state and days fields above two sortable
 * tables, flange on the left and rim on the right. Each table sits in an embedded main window
 * whose toolbar holds its chart action. fillFromJson rebuilds both parameter lists inside model
 * resets, and the selection slots track the current source row of each table. A double-click or
 * the chart action opens the chart of that row's parameter, and column widths are refitted on
 * every show and resize.
 */
#include "client/windows/prognozviewer.h"

#include <QAction>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QSizePolicy>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>

#include "client/shell/tablesetup.h"
#include "client/shell/valuetext.h"
#include "client/windows/columnfit.h"
#include "client/windows/prognozchart.h"
#include "client/windows/prognozjson.h"
#include "client/windows/viewportfit.h"
#include "client/windows/wheelstatetablemodel.h"

namespace Axl::Client {

using namespace Axl::Wear;

namespace {

const char *const kTitle = "Состояние колесных пар";
const char *const kNumber = "Номер:";
const char *const kState = "Состояние:";
const char *const kDays = "Дней до ремонта:";
const char *const kFlanges = "Гребни";
const char *const kRims = "Ободы";
const char *const kFlangeBar = "Панель управления гребней";
const char *const kRimBar = "Панель управления ободов";
const char *const kChart = "График";
const char *const kChartTip = "Показать прогноз на графике";
const char *const kClose = "Закрыть";

// Builds a read-only line edit with an object name, used for the three header fields.
QLineEdit *readOnlyField(QWidget *parent, const char *name)
{
    auto *field = new QLineEdit(parent);
    field->setObjectName(QLatin1String(name));
    field->setReadOnly(true);
    return field;
}

} // namespace

CarriagePrognozViewer::CarriagePrognozViewer(QWidget *parent)
    : QDialog(parent)
    , m_number(readOnlyField(this, "numberField"))
    , m_state(readOnlyField(this, "stateField"))
    , m_days(readOnlyField(this, "daysField"))
{
    setWindowTitle(tr(kTitle));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setMinimumSize(640, 480);

    auto *grid = new QGridLayout;
    grid->addWidget(new QLabel(tr(kNumber), this), 0, 0);
    grid->addWidget(m_number, 0, 1);
    grid->addWidget(new QLabel(tr(kState), this), 0, 2);
    grid->addWidget(m_state, 0, 3);
    grid->addWidget(new QLabel(tr(kDays), this), 1, 2);
    grid->addWidget(m_days, 1, 3);

    const Area flange = makeArea(tr(kFlanges), tr(kFlangeBar));
    const Area rim = makeArea(tr(kRims), tr(kRimBar));
    flange.window->setObjectName(QStringLiteral("flangeArea"));
    rim.window->setObjectName(QStringLiteral("rimArea"));
    m_flangeView = flange.view;
    m_flangeModel = flange.model;
    m_flangeProxy = flange.proxy;
    m_flangeChart = flange.chart;
    m_rimView = rim.view;
    m_rimModel = rim.model;
    m_rimProxy = rim.proxy;
    m_rimChart = rim.chart;
    // Each model shows a list owned by the viewer; fillFromJson fills the lists later.
    m_flangeModel->setList(&m_flange);
    m_rimModel->setList(&m_rim);

    auto *areas = new QHBoxLayout;
    areas->addWidget(flange.window);
    areas->addWidget(rim.window);

    auto *close = new QPushButton(tr(kClose), this);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setDefault(true);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(close);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(areas, 1);
    layout->addLayout(buttons);

    // The slots receive proxy indexes and map them back to source rows themselves.
    connect(rim.selection, &QItemSelectionModel::currentChanged, this,
            &CarriagePrognozViewer::slotSelectionChangedRim);
    // A double-click and the chart action run the same slot. The clicked index is not used; the
    // stored current row decides which parameter opens.
    connect(m_rimView, &QTableView::doubleClicked, this, &CarriagePrognozViewer::slotShowChartRim);
    connect(m_rimChart, &QAction::triggered, this, &CarriagePrognozViewer::slotShowChartRim);
    connect(flange.selection, &QItemSelectionModel::currentChanged, this,
            &CarriagePrognozViewer::slotSelectionChangedFlange);
    connect(m_flangeView, &QTableView::doubleClicked, this, &CarriagePrognozViewer::slotShowChartFlange);
    connect(m_flangeChart, &QAction::triggered, this, &CarriagePrognozViewer::slotShowChartFlange);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
}

CarriagePrognozViewer::~CarriagePrognozViewer()
{
    // The views go before the lists they show.
    m_rimModel->setList(nullptr);
    m_flangeModel->setList(nullptr);
    // Parameters are deleted only after both models have let go of the lists. The carriage copy
    // they were built with is a member and outlives this body.
    qDeleteAll(m_rim);
    qDeleteAll(m_flange);
}

CarriagePrognozViewer::Area CarriagePrognozViewer::makeArea(const QString &label, const QString &toolBarTitle)
{
    Area area;
    area.window = new QMainWindow(this);
    // A plain child widget: QMainWindow makes itself a window otherwise.
    area.window->setWindowFlags(Qt::Widget);
    area.view = new QTableView(area.window);
    // The model belongs to the dialog, while the view belongs to the area's window.
    area.model = new WheelStateTableModel(this);
    // The area's proxy and selection model, which the row slots use, come from this call.
    attachSortFilterProxy(area.view, area.model, area.proxy, area.selection, false, this);
    area.window->setCentralWidget(area.view);
    fitColumnsToViewport(area.view);

    area.chart = new QAction(QIcon(QStringLiteral(":show")), tr(kChart), this);
    area.chart->setStatusTip(tr(kChartTip));
    // The same action serves both the right-click menu and the toolbar.
    area.view->setContextMenuPolicy(Qt::ActionsContextMenu);
    area.view->addAction(area.chart);

    QToolBar *bar = area.window->addToolBar(toolBarTitle);
    bar->setFloatable(false);
    bar->setMovable(false);
    bar->addWidget(new QLabel(label, bar));
    // An expanding spacer pushes the chart action to the right end of the toolbar.
    auto *stretch = new QWidget(bar);
    stretch->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    bar->addWidget(stretch);
    bar->addAction(area.chart);
    return area;
}

void CarriagePrognozViewer::showPrognoz(const Carriage &carriage, const QJsonObject &object, QWidget *parent)
{
    // The viewer is modal and on the stack, so it, its lists and its carriage copy are destroyed
    // when exec returns.
    CarriagePrognozViewer viewer(parent);
    viewer.fillFromJson(carriage, object);
    viewer.exec();
}

void CarriagePrognozViewer::fillFromJson(const Carriage &carriage, const QJsonObject &object)
{
    // Both resets are open before the old parameters are deleted, so no view reads them. The
    // stored rows return to -1 so that no old row indexes the new lists.
    m_rimModel->beginListChange();
    m_flangeModel->beginListChange();
    qDeleteAll(m_rim);
    qDeleteAll(m_flange);
    m_rim.clear();
    m_flange.clear();
    m_rimRow = -1;
    m_flangeRow = -1;

    // Replacing the carriage copy destroys the previous one only after the parameters built with
    // it are gone.
    m_carriage = std::make_unique<Carriage>(carriage.number());
    m_carriage->setDays(carriage.days());
    m_carriage->setState(carriage.state());
    m_carriage->setPublished(carriage.published());
    m_number->setText(m_carriage->number());
    m_state->setText(wheelStateText(m_carriage->state()));
    // A negative day count is shown as an empty field.
    m_days->setText(m_carriage->days() < 0 ? QString() : QString::number(m_carriage->days()));

    readPrognozParameters(object, m_carriage.get(), m_rim, m_flange);
    m_rimModel->endListChange();
    m_flangeModel->endListChange();
}

const CrgParameter *CarriagePrognozViewer::parameterAt(const CrgParameterList &list, int row)
{
    // Out-of-range rows, including -1, give null, which the chart opener ignores.
    return row >= 0 && row < list.size() ? list.at(row) : nullptr;
}

const CrgParameter *CarriagePrognozViewer::selectedRim() const
{
    return parameterAt(m_rim, m_rimRow);
}

const CrgParameter *CarriagePrognozViewer::selectedFlange() const
{
    return parameterAt(m_flange, m_flangeRow);
}

void CarriagePrognozViewer::slotSelectionChangedRim(const QModelIndex &index)
{
    // The proxy may sort the rows, so its index is mapped back to the source row, which is the
    // position in the list; for example, view row 0 may be source row 3.
    const QModelIndex source = m_rimProxy->mapToSource(index);
    m_rimRow = source.isValid() ? source.row() : -1;
}

void CarriagePrognozViewer::slotSelectionChangedFlange(const QModelIndex &index)
{
    const QModelIndex source = m_flangeProxy->mapToSource(index);
    m_flangeRow = source.isValid() ? source.row() : -1;
}

void CarriagePrognozViewer::slotShowChartRim()
{
    CarriagePrognozChart::showChart(selectedRim(), this);
}

void CarriagePrognozViewer::slotShowChartFlange()
{
    CarriagePrognozChart::showChart(selectedFlange(), this);
}

void CarriagePrognozViewer::fitColumns()
{
    // The call is qualified to reach the free fitColumns, which the member of the same name would
    // otherwise hide. Each view is fitted to its own viewport width.
    for (QTableView *view : {m_rimView, m_flangeView})
        Client::fitColumns(view, view->viewport()->width());
}

void CarriagePrognozViewer::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    // Column widths are refitted on every resize, after the base handler has run.
    fitColumns();
}

void CarriagePrognozViewer::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    fitColumns();
}

} // namespace Axl::Client
