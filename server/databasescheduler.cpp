/*
 * Keeps a database connection of its own open from a worker thread. startProcess clones a
 * connection from the manager, opens it and starts a timer that checks the connection again every
 * kInterval milliseconds. Each check stores its result in the atomic m_connected, which other
 * threads can read. aboutToQuit stops the timer, closes and unregisters the connection and then
 * emits finished. Both startProcess and aboutToQuit must therefore run on the same thread.
 */
#include "server/databasescheduler.h"

#include "lib/restdb/databasemanager.h"

#include "lib/http/logmessage.h"

#include <QCoreApplication>
#include <QTimer>

namespace Axl::Server {


DataBaseScheduler::DataBaseScheduler(RestDb::DataBaseManager *dataBaseManager, ServerData *serverData,
                                     QObject *parent)
    : QObject(parent), m_serverData(serverData), m_dataBaseManager(dataBaseManager)
{
    // Session has to be a registered meta type for slotUpdateSession to receive it over a queued
    // connection from another thread.
    registerSessionMetaType();
}

DataBaseScheduler::~DataBaseScheduler()
{
    if (m_timer) {
        m_timer->stop();
        // The timer has no parent, so the scheduler deletes it itself.
        delete m_timer;
        m_timer = nullptr;
    }
}

void DataBaseScheduler::startProcess()
{
    if (!m_dataBaseManager)
        return;
    m_db = m_dataBaseManager->getCloneDb();
    QString error;
    m_connected = RestDb::DataBaseManager::checkOrOpen(m_db, error);
    if (!m_connected)
        qCritical("%s", qUtf8Printable(tr("DataBaseScheduler::startProcess(): Ошибка открытия базы данных: %1")
                                            .arg(Http::LogMessage::escapeControl(error))));
    // The connection is checked, and reopened, every 10 seconds from now on,
    // also when the database is not there yet.
    if (!m_timer) {
        // Created here rather than in the constructor, so the timer belongs to the thread that
        // runs startProcess and can be started and stopped from it.
        m_timer = new QTimer;
        m_timer->setInterval(kInterval);
        connect(m_timer, &QTimer::timeout, this, &DataBaseScheduler::slotTimeout);
    }
    m_timer->start();
    m_timerActive = true;
}

void DataBaseScheduler::slotTimeout()
{
    // Stopping and restarting the timer around the check measures the next 10 s from the end of
    // this check, so a slow reopen cannot make checks pile up.
    if (m_timer)
        m_timer->stop();
    QString error;
    m_connected = RestDb::DataBaseManager::checkOrOpen(m_db, error);
    if (!m_connected)
        qCritical("%s", qUtf8Printable(tr("DataBaseScheduler::slotTimeout(): Ошибка открытия базы данных: %1")
                                            .arg(Http::LogMessage::escapeControl(error))));
    if (m_timer)
        m_timer->start();
}

void DataBaseScheduler::slotUpdateSession(const Session &)
{
    // The system keeps no session history.
}

void DataBaseScheduler::aboutToQuit()
{
    if (m_timer)
        m_timer->stop();
    m_timerActive = false;
    m_connected = false;
    if (m_db.isValid()) {
        // The name is saved first, because it is lost once m_db is reset, and removeDatabase needs
        // m_db to stop referring to the connection.
        const QString name = m_db.connectionName();
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
    }
    // Emitted only after the connection is gone.
    emit finished();
}

} // namespace Axl::Server
