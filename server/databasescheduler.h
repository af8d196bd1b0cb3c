#pragma once

#include <QObject>
#include <QSqlDatabase>
#include <atomic>

#include "lib/serverdata/session.h"

class QTimer;

namespace Axl::RestDb {
class DataBaseManager;
}

namespace Axl::Server {

class ServerData;

// Runs on a thread of its own with a database connection of its own, which
// it tests every 10 seconds and reopens when it was lost (also when the
// database was down at start). Receives the session updates of the store.
class DataBaseScheduler : public QObject
{
    Q_OBJECT

public:
    static constexpr int kInterval = 10000;

    DataBaseScheduler(RestDb::DataBaseManager *dataBaseManager, ServerData *serverData, QObject *parent = nullptr);
    ~DataBaseScheduler() override;

    // The result of the last connection check; readable from any thread.
    bool isConnected() const { return m_connected; }
    // True while the next connection check is scheduled; any thread.
    bool isTimerActive() const { return m_timerActive; }

signals:
    void finished();

public slots:
    void startProcess();
    void aboutToQuit();
    void slotUpdateSession(const Session &session);

private slots:
    void slotTimeout();

private:
    ServerData *m_serverData = nullptr;
    QTimer *m_timer = nullptr;
    RestDb::DataBaseManager *m_dataBaseManager = nullptr;
    QSqlDatabase m_db;
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_timerActive{false};
};

} // namespace Axl::Server
