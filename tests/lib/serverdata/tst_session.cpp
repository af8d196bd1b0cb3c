/*
 * Checks that session records turn into JSON with a fixed key set, null or empty defaults and
 * single-letter finish reasons. It checks that the column table used for filtering and ordering
 * agrees with the published structure description. It also checks that a record crosses threads
 * intact through a queued signal once its meta type is registered. fullRecord builds one fully
 * populated record that several tests share, and Receiver and Sender serve only the
 * queued-connection test.
 */
#include "lib/serverdata/session.h"

#include "lib/restdb/restdatastruct.h"

#include <QJsonDocument>
#include <QThread>
#include <QtTest>

using namespace Axl::Server;

namespace {

// Receives session records on a thread of its own.
class Receiver : public QObject
{
    Q_OBJECT
public:
    // Written by take on the worker thread and read by the test only after that thread has been
    // quit and waited for, so the slot's writes are finished first.
    Session last;
    // Stays null until the slot runs, so the test can poll it to learn both that the slot ran and
    // on which thread it ran.
    QThread *seenOn = nullptr;
public slots:
    void take(const Session &session)
    {
        last = session;
        seenOn = QThread::currentThread();
    }
};

// Exists only to own the send signal, whose Session argument must be copied into the queued event
// for the receiver's thread.
class Sender : public QObject
{
    Q_OBJECT
signals:
    void send(const Session &session);
};

// Calls every setter the tests read back, including request method and body, which the JSON form
// is expected to leave out. The Expired reason is expected to come out as the letter T.
Session fullRecord()
{
    Session s;
    s.setSesId(QUuid(QStringLiteral("{0f8fad5b-d9cb-469f-a165-70867728950e}")));
    s.setSesStartTime(QDateTime(QDate(2024, 3, 1), QTime(10, 20, 30, 456)));
    s.setSesLastTime(QDateTime(QDate(2024, 3, 1), QTime(11, 0, 0)));
    s.setSesHost(QStringLiteral("10.0.0.7"));
    s.setSesUser(QStringLiteral("Иванов И.П. (ivanov)"));
    s.setSesLastRoute(QStringLiteral("/api/ldm/carriage"));
    s.setSesFinishReason(Session::Expired);
    s.setSesCurrent(true);
    s.setRequestMethod(QStringLiteral("PUT"));
    s.setRequestBody(QStringLiteral("{\"arguments\":{}}"));
    s.setSesLogin(QStringLiteral("ivanov"));
    s.setSesUserName(QStringLiteral("Иванов И.П. (ivanov)"));
    return s;
}

} // namespace

class tst_Session : public QObject
{
    Q_OBJECT

private slots:
    // The compact text pins both the key set and the alphabetical key order QJsonObject writes.
    // Unset times and id come out as null, while unset texts come out as empty strings.
    void defaultRecordGivesNullsAndEmptyTexts()
    {
        const QJsonObject json = sessionToJson(Session());
        QCOMPARE(QJsonDocument(json).toJson(QJsonDocument::Compact),
                 QByteArray(R"({"ses_current":false,"ses_description":"","ses_finish_reason":"",)"
                            R"("ses_finish_time":null,"ses_host":"","ses_id":null,"ses_last_time":null,)"
                            R"("ses_lastroute":"","ses_login":"","ses_start_time":null,"ses_user":"",)"
                            R"("ses_user_admin":false,"ses_user_name":""})"));
    }

    void fullRecordJsonLeavesOutMethodAndBody()
    {
        const QJsonObject json = sessionToJson(fullRecord());
        QCOMPARE(json.value(QStringLiteral("ses_id")).toString(),
                 QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"));
        // The start time's milliseconds do not appear in the JSON text.
        QCOMPARE(json.value(QStringLiteral("ses_start_time")).toString(), QStringLiteral("2024-03-01T10:20:30"));
        QCOMPARE(json.value(QStringLiteral("ses_finish_reason")).toString(), QStringLiteral("T"));
        QCOMPARE(json.value(QStringLiteral("ses_current")).toBool(), true);
        // The same 13 keys as the default record, so method and body add no keys.
        QCOMPARE(json.keys().size(), 13);
        const QByteArray text = QJsonDocument(json).toJson();
        QVERIFY(!text.contains("PUT"));
        QVERIFY(!text.contains("arguments"));
    }

    // Rows go through the int setter so that codes without a named value, such as 3, 7 and -1, can
    // be tried. Code 0 and codes out of range give an empty string.
    void finishReasonLetters_data()
    {
        QTest::addColumn<int>("reason");
        QTest::addColumn<QString>("letter");
        QTest::newRow("running") << 0 << QString();
        QTest::newRow("logout") << 1 << QStringLiteral("U");
        QTest::newRow("expired") << 2 << QStringLiteral("T");
        QTest::newRow("3") << 3 << QStringLiteral("L");
        QTest::newRow("locked") << 4 << QStringLiteral("F");
        QTest::newRow("unknown") << 7 << QString();
        QTest::newRow("negative") << -1 << QString();
    }

    void finishReasonLetters()
    {
        QFETCH(int, reason);
        QFETCH(QString, letter);
        Session s;
        s.setSesFinishReason(reason);
        QCOMPARE(sessionToJson(s).value(QStringLiteral("ses_finish_reason")).toString(), letter);
    }

    void columnTableMatchesDescription()
    {
        const auto columns = sessionFieldNames();
        const QStringList described = sessionDescription().fieldNames(1);
        QCOMPARE(columns.size(), 13);
        QCOMPARE(described.size(), 13);
        const Session record = fullRecord();
        for (const auto &column : columns) {
            QVERIFY2(described.contains(column.second), qPrintable(column.second));
            // Every column index in the table must yield a valid value for a fully populated
            // record.
            QVERIFY(sessionFieldValue(&record, column.first).isValid());
        }
        // The reason is filtered and ordered by its code, not its letter.
        QCOMPARE(sessionFieldValue(&record, 9), QVariant(2));
        QCOMPARE(sessionFieldValue(&record, 0).value<QUuid>(), record.sesId());
        // One past the last column, a negative index and a null record each give an invalid
        // QVariant.
        QVERIFY(!sessionFieldValue(&record, 13).isValid());
        QVERIFY(!sessionFieldValue(&record, -1).isValid());
        QVERIFY(!sessionFieldValue(nullptr, 0).isValid());
        // Only format 1 is described, so format 2 yields no fields.
        QVERIFY(sessionDescription().fields(2).isEmpty());
    }

    void queuedRecordCrossesThreadsIntact()
    {
        // Registration must come before a Session can be queued by value to another thread, and it
        // also lets the string-based SIGNAL/SLOT connection below resolve the type.
        registerSessionMetaType();
        QThread thread;
        Receiver receiver;
        receiver.moveToThread(&thread);
        Sender sender;
        // Connected by signature text, as the server's composition may do.
        QVERIFY(connect(&sender, SIGNAL(send(Session)), &receiver, SLOT(take(Session)), Qt::QueuedConnection));
        thread.start();
        {
            const Session record = fullRecord();
            emit sender.send(record);
        } // the sender's copy is gone before the slot runs
        // QTRY_VERIFY runs the test thread's event loop until the slot has run on the worker
        // thread, or until it times out.
        QTRY_VERIFY(receiver.seenOn == &thread);
        thread.quit();
        thread.wait();
        const Session expected = fullRecord();
        QCOMPARE(receiver.last.sesId(), expected.sesId());
        QCOMPARE(receiver.last.sesStartTime(), expected.sesStartTime());
        QCOMPARE(receiver.last.sesUser(), expected.sesUser());
        // Method and body are absent from the JSON but must still travel with the queued record.
        QCOMPARE(receiver.last.requestMethod(), expected.requestMethod());
        QCOMPARE(receiver.last.requestBody(), expected.requestBody());
        QCOMPARE(receiver.last.sesFinishReason(), expected.sesFinishReason());
        QCOMPARE(receiver.last.sesCurrent(), true);
    }
};

QTEST_GUILESS_MAIN(tst_Session)
#include "tst_session.moc"
