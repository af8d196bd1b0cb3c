#pragma once

#include "client/windows/listwindowbase.h"
#include "lib/wear/carriage.h"
#include "lib/wear/errmeasure.h"

namespace Axl::Client {

class ButtonLineEdit;
class CrgMeasureTableView;
class RestoreMsrTableModel;

// The rejected measurements of one carriage with their restored flag; opens
// one in the viewer and starts the server's restore procedure. Opens empty:
// the list is loaded once a carriage is chosen.
class RestoreMsrListWindow : public ListWindowBase
{
    Q_OBJECT

public:
    explicit RestoreMsrListWindow(QWidget *parent = nullptr);
    ~RestoreMsrListWindow() override;

    // Nothing to load before a carriage is chosen.
    bool loadData(QString &error) override;

    QString carriageNumber() const { return m_carriage.number(); }
    Wear::ErrMeasure *currentErrMeasure() const { return m_current; }
    RestoreMsrTableModel *model() const { return m_model; }

    // Enabling rule: Restore while connected, Open while connected with a
    // current record, Refresh always.
    void updateActions();

private slots:
    void slotRepare();
    void slotOpen();
    void slotSelectionChanged(const QModelIndex &index);
    void slotRefresh();
    void slotSelectCarriage();

private:
    bool reload(QString &error);
    void clearErrMeasures();

    Wear::Carriage m_carriage;
    Wear::ErrMeasureList m_errMeasures;
    Wear::ErrMeasure *m_current = nullptr;
    RestoreMsrTableModel *m_model = nullptr;
    CrgMeasureTableView *m_view = nullptr;
    ButtonLineEdit *m_carriageField = nullptr;
    QAction *m_restoreAction = nullptr;
    QAction *m_openAction = nullptr;
    QAction *m_refreshAction = nullptr;
};

} // namespace Axl::Client
