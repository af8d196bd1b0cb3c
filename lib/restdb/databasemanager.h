#pragma once

#include <QMutex>
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QWaitCondition>

class QSettings;

namespace Axl::RestDb {

// Gives every thread its own PostgreSQL connection, cloned from one template
// connection, and keeps the number of connections in use at or below
// maxConnection. A thread takes its connection with getConnection() before it
// runs SQL and gives it back with release() after the request; a thread that
// ends gives back the slot it still holds.
//
// The per-thread records are kept by this code, so every deliverable that
// compiles it (the server and each module) keeps its own records while all of
// them count against the one limit of the shared manager.
class DataBaseManager : public QObject
{
    Q_OBJECT

public:
    explicit DataBaseManager(QSettings *settings, QObject *parent = nullptr);
    ~DataBaseManager() override;

    // Search path applied to every newly opened thread connection; set it
    // before init().
    void setSearchPath(const QString &path);
    QString searchPath() const;

    // Reads the group [database], sets up the template connection, opens the
    // calling thread's connection and checks the database version.
    bool init(const QString &schema, const QString &version, QString &error);

    // The calling thread's connection, created (not opened) on first use.
    QSqlDatabase database();

    // Makes sure the calling thread holds an open, working connection,
    // taking a slot when it has none.
    bool getConnection(QString &error);
    // Waits at most connectionTimeout seconds in all for a free slot.
    bool waitFreeConnection(QString &error);
    // Gives back the calling thread's connection and slot, unless
    // connections are kept between requests.
    void release();

    // A new open connection cloned from the template for a caller that keeps
    // it for its own lifetime; it counts against the limit without waiting.
    QSqlDatabase getCloneDb();

    static bool isConnected(const QSqlDatabase &db);
    static bool checkOrOpen(QSqlDatabase &db, QString &error);

    int connectDbCount() const;
    int peakConnectDbCount() const;
    int maxConnectDbCount() const;

    bool keepDbConnection() const { return m_keepDbConnection; }
    int connectionTimeout() const { return m_connectionTimeout; }

private:
    friend class DbThreadConnection;

    bool takeSlot();
    void giveBackSlot();
    bool openThreadConnection(QSqlDatabase &db, QString &error);

    QSettings *m_settings = nullptr;
    QSqlDatabase m_template;
    bool m_keepDbConnection = true;
    int m_maxConnection = 100;
    int m_connectionCount = 0;
    int m_peakCount = 0;
    int m_connectionTimeout = 30;
    mutable QMutex m_countMutex;
    QWaitCondition m_waitCondition;
    QMutex m_waitMutex;
    QString m_searchPath;
    QString m_templateName;
};

} // namespace Axl::RestDb
