#pragma once

#include <QJsonObject>

#include "client/windows/listwindowbase.h"
#include "lib/wear/carriage.h"

namespace Axl::Client {

class CarriageListTableModel;

// The carriages of the server with their days to the wear limit, state and
// published flag: publish a carriage, open its prognosis, export the
// prognosis data of a published carriage into three CSV files.
class CarriageListWindow : public ListWindowBase
{
    Q_OBJECT

public:
    explicit CarriageListWindow(QWidget *parent = nullptr);
    ~CarriageListWindow() override;

    bool loadData(QString &error) override;

    Wear::Carriage *currentCarriage() const { return m_current; }
    CarriageListTableModel *model() const { return m_model; }
    QAction *publishAction() const { return m_publishAction; }
    QAction *downloadAction() const { return m_downloadAction; }
    QAction *prognozAction() const { return m_prognozAction; }
    QAction *refreshAction() const { return m_refreshAction; }

    // The program module that grants publishing.
    static constexpr int kPublishModule = 2;

private slots:
    void slotPublic();
    void slotDownload();
    void slotShowPrognoz();
    void slotSelectionChanged(const QModelIndex &index);
    void slotRefresh();

private:
    void clearCarriages();
    void updateActions();
    // The carriage's prognosis object from the server; false after telling
    // the user what failed.
    bool fetchPrognoz(const Wear::Carriage &carriage, QJsonObject &object);

    Wear::CarriageList m_carriages;
    QTableView *m_view = nullptr;
    Wear::Carriage *m_current = nullptr;
    CarriageListTableModel *m_model = nullptr;
    QAction *m_publishAction = nullptr;
    QAction *m_downloadAction = nullptr;
    QAction *m_refreshAction = nullptr;
    QAction *m_prognozAction = nullptr;
};

} // namespace Axl::Client
