/*
 * Tests that the database scheduler keeps retrying when its manager's first init has failed
 * because nothing listened on the configured port, and that it connects once a Forwarder starts
 * relaying that port to the scratch database. The scheduler lives on a worker thread. It is
 * started by the thread's started signal and stopped through aboutToQuit on finished, so the
 * thread has to quit and be waited on before the scheduler is deleted. Slots are invoked queued so
 * that they run on the scheduler's thread rather than the test's.
 */
#include "server/databasescheduler.h"

#include "lib/restdb/databasemanager.h"

#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include "common/testsupport.h"

using namespace Axl::Server;

namespace {

// Forwards every connection on a loopback port to the test cluster, so the
// database can "come up" on a port where nothing listened before.
class Forwarder : public QObject
{
public:
    // Each accepted socket gets an outgoing socket parented to it, so the pair is freed together.
    // Bytes read on either side are written to the other, and a disconnect on either side
    // disconnects the other.
    Forwarder(quint16 port, const QString &targetHost, quint16 targetPort)
        : m_targetHost(targetHost), m_targetPort(targetPort)
    {
        // The outcome of listen is read back through isListening, which the test asserts.
        m_server.listen(QHostAddress::LocalHost, port);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // Drains every pending connection, since one newConnection signal can stand for
            // several.
            while (QTcpSocket *in = m_server.nextPendingConnection()) {
                auto *out = new QTcpSocket(in);
                connect(in, &QTcpSocket::readyRead, out, [in, out] { out->write(in->readAll()); });
                connect(out, &QTcpSocket::readyRead, in, [in, out] { in->write(out->readAll()); });
                connect(in, &QTcpSocket::disconnected, out, &QTcpSocket::disconnectFromHost);
                connect(out, &QTcpSocket::disconnected, in, &QTcpSocket::disconnectFromHost);
                // The outgoing connection is started only after all four relays are wired.
                out->connectToHost(m_targetHost, m_targetPort);
            }
        });
    }
    bool isListening() const { return m_server.isListening(); }

private:
    QTcpServer m_server;
    QString m_targetHost;
    quint16 m_targetPort;
};

} // namespace

class tst_DataBaseScheduler : public QObject
{
    Q_OBJECT

private slots:
    void keepsRetryingWhenTheDatabaseIsDownAtStart()
    {
        AXL_REQUIRE_DATABASE();
        Axl::Test::ScratchDatabase db(QStringLiteral("sched"));
        QVERIFY2(db.isValid(), qPrintable(db.error()));
        // The port is free, so nothing answers on it until the Forwarder opens it below.
        const quint16 port = Axl::Test::freeTcpPort();
        QTemporaryDir dir;
        const QString ini = dir.filePath(QStringLiteral("s.ini"));
        Axl::Test::writeFile(ini, QStringLiteral("[database]\nLOGIN=%1\nPASSWORD=trust\nHOSTNAME=127.0.0.1\nPORT=%2\n"
                                                 "DATABASE=%3\nconnectionTimeout=5\n")
                                      .arg(db.params().user)
                                      .arg(port)
                                      .arg(db.params().database)
                                      .toUtf8());
        QSettings settings(ini, QSettings::IniFormat);
        Axl::RestDb::DataBaseManager manager(&settings);
        QString error;
        // The failure is required: the test is about a scheduler that starts while the database is
        // down.
        QVERIFY(!manager.init(QStringLiteral("axl"), QStringLiteral("1.0.0.18"), error)); // nothing listens yet

        QThread thread;
        // No parent is given, because Qt refuses moveToThread for an object that has a parent.
        auto *scheduler = new DataBaseScheduler(&manager, nullptr);
        scheduler->moveToThread(&thread);
        connect(&thread, &QThread::started, scheduler, &DataBaseScheduler::startProcess);
        // finished is emitted from the worker thread itself, so aboutToQuit has run by the time
        // wait returns, which the check after wait relies on.
        connect(&thread, &QThread::finished, scheduler, &DataBaseScheduler::aboutToQuit);
        thread.start();
        // Polled, because startProcess runs asynchronously on the other thread.
        QTRY_VERIFY(scheduler->isTimerActive());
        QVERIFY(!scheduler->isConnected());

        Forwarder forwarder(port, db.params().host, quint16(db.params().port));
        QVERIFY(forwarder.isListening());
        // The next tick (forced here instead of waiting 10 seconds) connects.
        QVERIFY(QMetaObject::invokeMethod(scheduler, "slotTimeout", Qt::QueuedConnection));
        // The 15 second limit leaves room for the connectionTimeout of 5 written to the INI file.
        QTRY_VERIFY_WITH_TIMEOUT(scheduler->isConnected(), 15000);
        // The timer keeps running after a successful connection.
        QVERIFY(scheduler->isTimerActive());

        // Updates are taken and dropped on the scheduler's thread.
        QVERIFY(QMetaObject::invokeMethod(scheduler, "slotUpdateSession", Qt::QueuedConnection,
                                          Q_ARG(Session, Session())));
        thread.quit();
        QVERIFY(thread.wait(15000));
        QVERIFY(!scheduler->isTimerActive());
        // Deleted by hand since it has no parent, and only after the thread has finished.
        delete scheduler;
    }
};

QTEST_GUILESS_MAIN(tst_DataBaseScheduler)
#include "tst_databasescheduler.moc"
