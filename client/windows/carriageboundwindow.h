#pragma once

#include "client/windows/listwindowbase.h"
#include "lib/wear/carriage.h"

namespace Axl::Client {

class ButtonLineEdit;

// A list window that shows the records of one carriage the operator picks
// in the carriage selector. It opens empty; choosing a carriage loads its
// list, Refresh reloads it keeping the current row.
class CarriageBoundWindow : public ListWindowBase
{
    Q_OBJECT

public:
    // Nothing to load before a carriage is chosen.
    bool loadData(QString &error) override;

    QString carriageNumber() const { return m_carriage.number(); }

protected:
    CarriageBoundWindow(int tag, QWidget *parent);

    // Puts "Вагон:" and the field that opens the selector on the control bar.
    void addCarriageField();

    // Replaces the list by the chosen carriage's records.
    virtual bool reload(QString &error) = 0;
    virtual void updateActions() = 0;

protected slots:
    void slotRefresh();
    void slotSelectCarriage();

private:
    Wear::Carriage m_carriage;
    ButtonLineEdit *m_carriageField = nullptr;
};

} // namespace Axl::Client
