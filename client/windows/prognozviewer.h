#pragma once

#include <QDialog>
#include <QJsonObject>

#include <memory>

#include "lib/wear/carriage.h"
#include "lib/wear/crgparameter.h"

class QAction;
class QItemSelectionModel;
class QLineEdit;
class QMainWindow;
class QSortFilterProxyModel;
class QTableView;

namespace Axl::Client {

class WheelStateTableModel;

// The wear prognosis of one carriage: its number, state and days to the
// wear limit, and per wheel the state and days of the flange (left) and rim
// (right) parameters; from either table the chart of one parameter. Fed with
// the carriage's prognosis object; calls no server itself.
class CarriagePrognozViewer : public QDialog
{
    Q_OBJECT

public:
    explicit CarriagePrognozViewer(QWidget *parent = nullptr);
    ~CarriagePrognozViewer() override;

    // Builds the viewer over `parent`, fills it from a copy of the carriage
    // and the object, and runs it modally.
    static void showPrognoz(const Wear::Carriage &carriage, const QJsonObject &object, QWidget *parent);

    // Fills the fields and both tables; the parameters belong to a copy of
    // the carriage that lives as long as the viewer.
    void fillFromJson(const Wear::Carriage &carriage, const QJsonObject &object);

    const Wear::CrgParameterList &rimParameters() const { return m_rim; }
    const Wear::CrgParameterList &flangeParameters() const { return m_flange; }
    QTableView *rimView() const { return m_rimView; }
    QTableView *flangeView() const { return m_flangeView; }
    QAction *rimChartAction() const { return m_rimChart; }
    QAction *flangeChartAction() const { return m_flangeChart; }
    QLineEdit *numberField() const { return m_number; }
    QLineEdit *stateField() const { return m_state; }
    QLineEdit *daysField() const { return m_days; }

    // The parameter whose chart the rim or flange chart action opens, null
    // when no valid row is selected.
    const Wear::CrgParameter *selectedRim() const;
    const Wear::CrgParameter *selectedFlange() const;

private slots:
    void slotSelectionChangedRim(const QModelIndex &index);
    void slotSelectionChangedFlange(const QModelIndex &index);
    void slotShowChartRim();
    void slotShowChartFlange();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    struct Area
    {
        QMainWindow *window = nullptr;
        QTableView *view = nullptr;
        WheelStateTableModel *model = nullptr;
        QSortFilterProxyModel *proxy = nullptr;
        QItemSelectionModel *selection = nullptr;
        QAction *chart = nullptr;
    };
    Area makeArea(const QString &label, const QString &toolBarTitle);
    void fitColumns();
    static const Wear::CrgParameter *parameterAt(const Wear::CrgParameterList &list, int row);

    std::unique_ptr<Wear::Carriage> m_carriage;
    Wear::CrgParameterList m_rim;
    Wear::CrgParameterList m_flange;
    QLineEdit *m_number;
    QLineEdit *m_state;
    QLineEdit *m_days;
    QTableView *m_rimView = nullptr;
    QTableView *m_flangeView = nullptr;
    WheelStateTableModel *m_rimModel = nullptr;
    WheelStateTableModel *m_flangeModel = nullptr;
    QSortFilterProxyModel *m_rimProxy = nullptr;
    QSortFilterProxyModel *m_flangeProxy = nullptr;
    QAction *m_rimChart = nullptr;
    QAction *m_flangeChart = nullptr;
    int m_rimRow = -1;
    int m_flangeRow = -1;
};

} // namespace Axl::Client
