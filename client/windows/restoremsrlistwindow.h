#pragma once

#include "client/windows/carriageboundwindow.h"
#include "lib/wear/errmeasure.h"

namespace Axl::Client {

class CrgMeasureTableView;
class RestoreMsrTableModel;

// The rejected measurements of one carriage with their restored flag; opens
// one in the viewer and starts the server's restore procedure. Opens empty:
// the list is loaded once a carriage is chosen.
class RestoreMsrListWindow : public CarriageBoundWindow
{
    Q_OBJECT

public:
    explicit RestoreMsrListWindow(QWidget *parent = nullptr);
    ~RestoreMsrListWindow() override;

    Wear::ErrMeasure *currentErrMeasure() const { return m_current; }
    RestoreMsrTableModel *model() const { return m_model; }

    // Enabling rule: Restore while connected, Open while connected with a
    // current record, Refresh always.
    void updateActions() override;

private slots:
    void slotRepare();
    void slotOpen();
    void slotSelectionChanged(const QModelIndex &index);

private:
    bool reload(QString &error) override;
    void clearErrMeasures();

    Wear::ErrMeasureList m_errMeasures;
    Wear::ErrMeasure *m_current = nullptr;
    RestoreMsrTableModel *m_model = nullptr;
    CrgMeasureTableView *m_view = nullptr;
    QAction *m_restoreAction = nullptr;
    QAction *m_openAction = nullptr;
    QAction *m_refreshAction = nullptr;
};

} // namespace Axl::Client
