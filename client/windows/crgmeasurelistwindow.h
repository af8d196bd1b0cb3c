#pragma once

#include <memory>

#include "client/windows/listwindowbase.h"
#include "lib/wear/carriage.h"
#include "lib/wear/carriagecorrelset.h"
#include "lib/wear/measure.h"

namespace Axl::Client {

class ButtonLineEdit;
class CrgMeasureTableModel;
class CrgMeasureTableView;

// The measurements of one carriage the operator picks, with their states;
// opens a measurement with its correlation coefficients in the viewer.
// Opens empty: the list is loaded once a carriage is chosen.
class CrgMeasureListWindow : public ListWindowBase
{
    Q_OBJECT

public:
    explicit CrgMeasureListWindow(QWidget *parent = nullptr);
    ~CrgMeasureListWindow() override;

    // Nothing to load before a carriage is chosen.
    bool loadData(QString &error) override;

    QString carriageNumber() const { return m_carriage.number(); }
    Wear::Measure *currentMeasure() const { return m_current; }
    CrgMeasureTableModel *model() const { return m_model; }

private slots:
    void slotOpen();
    void slotSelectionChanged(const QModelIndex &index);
    void slotRefresh();
    void slotSelectCarriage();

private:
    // Replaces the list by the chosen carriage's measurements.
    bool reload(QString &error);
    void clearMeasures();
    void updateActions();

    Wear::Carriage m_carriage;
    // Owns the correlation records fetched for the shown measurements.
    std::unique_ptr<Wear::CarriageCorrelSet> m_correlation;
    Wear::MeasureList m_measures;
    Wear::Measure *m_current = nullptr;
    CrgMeasureTableModel *m_model = nullptr;
    CrgMeasureTableView *m_view = nullptr;
    ButtonLineEdit *m_carriageField = nullptr;
    QAction *m_openAction = nullptr;
    QAction *m_refreshAction = nullptr;
};

} // namespace Axl::Client
