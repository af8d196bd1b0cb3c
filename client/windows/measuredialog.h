#pragma once

#include <QDialog>

class QLineEdit;
class QTabWidget;
class QTableView;

namespace Axl::Wear {
class Measure;
}

namespace Axl::Client {

class CCoefficientTableModel;
class ParametersTableModel;

// A non-modal viewer of one measurement: carriage, time, mileage, line
// section, the flange and rim values and the correlation coefficients with
// the preceding measurement. It copies what it shows when it is filled and
// is deleted when it is closed.
class MeasureDialog : public QDialog
{
    Q_OBJECT

public:
    explicit MeasureDialog(QWidget *parent = nullptr);

    // Creates a viewer as a child of `parent`, fills it from the measurement
    // and its correlation record and shows it without waiting. Nothing for
    // a null measurement.
    static MeasureDialog *showMeasure(const Wear::Measure *measure, QWidget *parent);

    void fill(const Wear::Measure &measure);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private slots:
    void slotClose();
    void slotTabSwitched();

private:
    void fitColumns();

    QLineEdit *m_carriage = nullptr;
    QLineEdit *m_time = nullptr;
    QLineEdit *m_mileage = nullptr;
    QLineEdit *m_section = nullptr;
    QTableView *m_flangeView = nullptr;
    QTableView *m_rimView = nullptr;
    QTableView *m_coefficientView = nullptr;
    ParametersTableModel *m_flange = nullptr;
    ParametersTableModel *m_rim = nullptr;
    CCoefficientTableModel *m_coefficients = nullptr;
    QTabWidget *m_tabs = nullptr;
};

} // namespace Axl::Client
