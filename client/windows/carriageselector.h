#pragma once

#include <QDialog>

#include "lib/wear/carriage.h"

class QItemSelectionModel;
class QSortFilterProxyModel;
class QTableView;

namespace Axl::Client {

class CarriageTableModel;
class OkCancelButtonPanel;

// A modal choice of one carriage from the server's carriage list.
class CarriageSelector : public QDialog
{
    Q_OBJECT

public:
    explicit CarriageSelector(QWidget *parent = nullptr);
    ~CarriageSelector() override;

    // Reads the carriage list and lets the user choose; true with the
    // chosen number copied into `carriage`. A failed list request is shown
    // as an error box and gives false.
    static bool selectCarriage(Wear::Carriage &carriage, QWidget *parent);

    // Fills the list from the server; false with an error text.
    bool loadCarriages(QString &error);
    Wear::Carriage *currentCarriage() const { return m_current; }

private slots:
    void slotOk();
    void slotSelectionChanged(const QModelIndex &index);

private:
    Wear::CarriageList m_carriages;
    Wear::Carriage *m_current = nullptr;
    CarriageTableModel *m_model = nullptr;
    QTableView *m_view = nullptr;
    QSortFilterProxyModel *m_proxy = nullptr;
    QItemSelectionModel *m_selection = nullptr;
    OkCancelButtonPanel *m_buttons = nullptr;
};

} // namespace Axl::Client
