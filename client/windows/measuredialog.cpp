/*
 * Shows one measurement in a window that deletes itself when closed: read-only carriage, time,
 * mileage and name fields over two tabs, with the flange and rim parameter tables side by side on
 * one and the correlation coefficient table on the other. showMeasure builds it, fills the three
 * models and the fields, and shows it without blocking. fitColumns splits the column widths of the
 * visible tab's tables to their viewports whenever the dialog is shown, resized or switched to
 * another tab.
 */
#include "client/windows/measuredialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include "client/windows/ccoefficienttablemodel.h"
#include "client/windows/columnfit.h"
#include "client/windows/formatlocale.h"
#include "client/windows/parameterstablemodel.h"
#include "lib/wear/measure.h"

namespace Axl::Client {

namespace {

constexpr char kTimeFormat[] = "dd.MM.yyyy hh:mm";

QLineEdit *readOnlyField(const QString &name, QWidget *parent)
{
    auto *field = new QLineEdit(parent);
    field->setObjectName(name);
    field->setReadOnly(true);
    return field;
}

// A plain table whose two columns also follow its own viewport, so the
// split holds when a scroll bar comes or goes.
QTableView *plainView(const QString &name, QAbstractItemModel *model, QWidget *parent)
{
    auto *view = new ColumnFitTableView(parent);
    view->setObjectName(name);
    view->setModel(model);
    return view;
}

} // namespace

MeasureDialog::MeasureDialog(QWidget *parent) : QDialog(parent)
{
    // The dialog frees itself when closed, so the pointer showMeasure returns is not valid after
    // that.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowTitle(tr("Просмотр измерения"));
    setMinimumHeight(400);

    m_flange = new ParametersTableModel(ParametersTableModel::Kind::Flange, this);
    m_rim = new ParametersTableModel(ParametersTableModel::Kind::Rim, this);
    m_coefficients = new CCoefficientTableModel(this);

    m_carriage = readOnlyField(QStringLiteral("carriageField"), this);
    m_time = readOnlyField(QStringLiteral("timeField"), this);
    m_mileage = readOnlyField(QStringLiteral("mileageField"), this);
    m_section = readOnlyField(QStringLiteral("sectionField"), this);

    auto *grid = new QGridLayout;
    grid->addWidget(new QLabel(tr("Вагон:"), this), 0, 0);
    grid->addWidget(m_carriage, 0, 1);
    grid->addWidget(new QLabel(tr("Время:"), this), 0, 2);
    grid->addWidget(m_time, 0, 3);
    grid->addWidget(new QLabel(tr("Пробег:"), this), 0, 4);
    grid->addWidget(m_mileage, 0, 5);
    grid->addWidget(new QLabel(tr("Название:"), this), 1, 0);
    grid->addWidget(m_section, 1, 1, 1, 5);

    m_flangeView = plainView(QStringLiteral("flangeView"), m_flange, this);
    m_rimView = plainView(QStringLiteral("rimView"), m_rim, this);
    m_coefficientView = plainView(QStringLiteral("coefficientView"), m_coefficients, this);

    auto *parameters = new QWidget(this);
    auto *sideBySide = new QHBoxLayout(parameters);
    sideBySide->addWidget(m_flangeView);
    sideBySide->addWidget(m_rimView);

    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("tabs"));
    m_tabs->addTab(parameters, tr("Параметры"));
    m_tabs->addTab(m_coefficientView, tr("Коэффициенты корреляции"));
    connect(m_tabs, &QTabWidget::currentChanged, this, &MeasureDialog::slotTabSwitched);

    auto *close = new QPushButton(tr("Закрыть"), this);
    close->setObjectName(QStringLiteral("closeButton"));
    connect(close, &QPushButton::clicked, this, &MeasureDialog::slotClose);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(close);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(m_tabs, 1);
    layout->addLayout(buttons);
}

MeasureDialog *MeasureDialog::showMeasure(const Wear::Measure *measure, QWidget *parent)
{
    // A null measurement opens nothing and returns null.
    if (!measure)
        return nullptr;
    auto *dialog = new MeasureDialog(parent);
    // Filling before show means the first showEvent fits columns that already hold data.
    dialog->fill(*measure);
    dialog->show();
    return dialog;
}

void MeasureDialog::fill(const Wear::Measure &measure)
{
    m_flange->fill(measure);
    m_rim->fill(measure);
    m_coefficients->fill(measure.correlCoef());
    m_carriage->setText(measure.crgNum());
    m_time->setText(formatLocale().toString(measure.time(), QString::fromLatin1(kTimeFormat)));
    // Unlike the table columns, mileage here is plain QString::number text, not formatted by the
    // locale.
    m_mileage->setText(QString::number(measure.mileage()));
    m_section->setText(measure.name());
    // The cursor is put at the start so long carriage numbers and names show their beginning.
    m_carriage->setCursorPosition(0);
    m_section->setCursorPosition(0);
}

void MeasureDialog::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    fitColumns();
}

void MeasureDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    fitColumns();
}

void MeasureDialog::slotClose()
{
    accept();
}

void MeasureDialog::slotTabSwitched()
{
    fitColumns();
}

void MeasureDialog::fitColumns()
{
    // Does nothing until the tab widget exists.
    if (!m_tabs)
        return;
    // Only the visible tab's tables are fitted, since a hidden table's viewport width is not
    // current; switching tabs refits the newly shown one.
    if (m_tabs->currentIndex() == 0) {
        Client::fitColumns(m_flangeView, m_flangeView->viewport()->width());
        Client::fitColumns(m_rimView, m_rimView->viewport()->width());
    } else {
        Client::fitColumns(m_coefficientView, m_coefficientView->viewport()->width());
    }
}

} // namespace Axl::Client
