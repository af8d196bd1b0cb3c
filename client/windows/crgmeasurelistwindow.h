#pragma once

#include <memory>

#include "client/windows/carriageboundwindow.h"
#include "lib/wear/carriagecorrelset.h"
#include "lib/wear/measure.h"

namespace Axl::Client {

class CrgMeasureTableModel;
class CrgMeasureTableView;

// The measurements of one carriage the operator picks, with their states;
// opens a measurement with its correlation coefficients in the viewer.
// Opens empty: the list is loaded once a carriage is chosen.
class CrgMeasureListWindow : public CarriageBoundWindow
{
    Q_OBJECT

public:
    explicit CrgMeasureListWindow(QWidget *parent = nullptr);
    ~CrgMeasureListWindow() override;

    Wear::Measure *currentMeasure() const { return m_current; }
    CrgMeasureTableModel *model() const { return m_model; }

private slots:
    void slotOpen();
    void slotSelectionChanged(const QModelIndex &index);

private:
    bool reload(QString &error) override;
    void clearMeasures();
    void updateActions() override;

    // Owns the correlation records fetched for the shown measurements.
    std::unique_ptr<Wear::CarriageCorrelSet> m_correlation;
    Wear::MeasureList m_measures;
    Wear::Measure *m_current = nullptr;
    CrgMeasureTableModel *m_model = nullptr;
    CrgMeasureTableView *m_view = nullptr;
    QAction *m_openAction = nullptr;
    QAction *m_refreshAction = nullptr;
};

} // namespace Axl::Client
