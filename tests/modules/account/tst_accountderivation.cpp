// The account module's create and update while every password derivation
// slot is taken: the executers run in this process on a scratch database,
// as the module dispatch calls them, while the test holds the slots.
#include "lib/module/requestcontext.h"
#include "lib/restdb/databasemanager.h"
#include "lib/serverdata/passwordhash.h"
#include "lib/serverdata/serverdata.h"
#include "modules/account/userexecuters.h"

#include "common/derivationslots.h"
#include "common/testsupport.h"
#include "serverprocess.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>
#include <vector>

using namespace Axl::Test;
using Axl::Server::PasswordHash;

namespace {

// The answer expected when no derivation slot is free: "Server busy. Please try again later."
const QString kBusy = QStringLiteral("Сервер занят. Повторите попытку позже.");

// usr_hash carries clientHash of the login and password, not the password itself.
QJsonDocument userBody(const QString &login, const QString &password)
{
    const QJsonObject user{{QStringLiteral("usr_login"), login},
                           {QStringLiteral("usr_last_name"), QStringLiteral("Петров")},
                           {QStringLiteral("usr_first_name"), QStringLiteral("Пётр")},
                           {QStringLiteral("usr_hash"), QString::fromLatin1(clientHash(login, password))}};
    return QJsonDocument(QJsonObject{{QStringLiteral("arguments"), user}});
}

// What one executer call answered.
struct Outcome
{
    bool ok = false;
    QString error;
};

} // namespace

class TstAccountDerivation : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ScratchDatabase> m_db;
    QTemporaryDir m_dir;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<Axl::RestDb::DataBaseManager> m_manager;
    std::unique_ptr<Axl::Server::ServerData> m_serverData;

    // One executer call as the module dispatch makes it, on a thread of its
    // own as a connection thread does.
    BackgroundCall<Outcome> call(Axl::RestDb::AbstractRequestExecuterBase *executer, const QJsonDocument &body)
    {
        // The lambda copies executer and body and runs on another thread; the context gets a null
        // first argument and an empty session.
        return BackgroundCall<Outcome>([this, executer, body] {
            Outcome outcome;
            Axl::Module::RequestContext context(nullptr, m_serverData.get(), m_manager.get(),
                                                Axl::Module::RequestContext::Session());
            // A failed connection check answers with errorDetail and never reaches the executer.
            if (!context.checkConnection(context.errorDetail())) {
                outcome.error = context.errorDetail();
                return outcome;
            }
            QJsonObject result;
            outcome.ok = executer->executeJson(context, body, result);
            // Failures are read from errorText, which is where the busy message lands.
            outcome.error = context.errorText();
            return outcome;
        });
    }

    QString scalar(const QString &sql)
    {
        QSqlQuery query(QSqlDatabase::database(QStringLiteral("derivation_check")));
        return query.exec(sql) && query.next() ? query.value(0).toString() : QStringLiteral("<none>");
    }

private slots:
    void initTestCase()
    {
        AXL_REQUIRE_DATABASE();
        m_db = std::make_unique<ScratchDatabase>(QStringLiteral("accountslots"));
        QVERIFY2(m_db->isValid(), qPrintable(m_db->error()));
        QVERIFY(m_db->open(QStringLiteral("derivation_check")).isOpen());
        // editee is the user the update test changes; its hash is read before and after the
        // refused update.
        QVERIFY(m_db->exec(QStringLiteral("insert into axl.users (usr_login, usr_last_name, usr_first_name, usr_hash) "
                                          "values ('editee', 'Тестов', 'Тест', '%1')")
                               .arg(QString::fromLatin1(clientHash(QStringLiteral("editee"), QStringLiteral("pw"))))));

        const QString ini = m_dir.filePath(QStringLiteral("axleon-server.ini"));
        QString group = m_db->iniGroup();
        group.replace(QStringLiteral("PASSWORD=\n"), QStringLiteral("PASSWORD=trust\n"));
        // The [sessions] hashIterations=1 setting is what the pbkdf2-sha256$1$ prefix checked in
        // the wait test reflects.
        QVERIFY(writeFile(ini, group.toUtf8() + "\n[sessions]\nhashIterations=1\n"));
        m_settings = std::make_unique<QSettings>(ini, QSettings::IniFormat);
        m_manager = std::make_unique<Axl::RestDb::DataBaseManager>(m_settings.get());
        m_manager->setSearchPath(QStringLiteral("axl, pg_temp"));
        QString error;
        QVERIFY2(m_manager->init(QStringLiteral("axl"), QStringLiteral("1.0.0.18"), error), qPrintable(error));
        m_serverData = std::make_unique<Axl::Server::ServerData>();
        m_serverData->init(m_settings.get());
        QVERIFY2(m_serverData->loadNsiDataStore(m_manager->database(), error), qPrintable(error));
    }

    void init()
    {
        // The busy test sets the wait to 0, so each test starts again from the default; the null
        // check covers a failed initTestCase.
        if (m_serverData)
            m_serverData->derivationGate()->setWaitMs(Axl::Server::DerivationGate::kDefaultWaitMs);
    }

    void cleanupTestCase()
    {
        // Server data is released before the manager, the reverse of the order in which they were
        // created.
        m_serverData.reset();
        m_manager.reset();
    }

    void createAndUpdateAnswerBusyWithoutWriting()
    {
        Axl::Account::AdmUserCreator creator(1);
        Axl::Account::UserUpdater updater(1);
        const QString before = scalar(QStringLiteral("select usr_hash from axl.users where usr_login = 'editee'"));
        // held keeps every slot until it is cleared or leaves scope.
        auto held = holdAllDerivationSlots(m_serverData->derivationGate());
        // A wait of 0 makes the executers answer busy at once instead of queueing.
        m_serverData->derivationGate()->setWaitMs(0);

        const Outcome created = call(&creator, userBody(QStringLiteral("newbie"), QStringLiteral("pw"))).result();
        QVERIFY(!created.ok);
        QCOMPARE(created.error, kBusy);
        // No row for newbie shows that the refused create wrote nothing.
        QCOMPARE(scalar(QStringLiteral("select count(*) from axl.users where usr_login = 'newbie'")), QStringLiteral("0"));

        const Outcome updated = call(&updater, userBody(QStringLiteral("editee"), QStringLiteral("new"))).result();
        QVERIFY(!updated.ok);
        QCOMPARE(updated.error, kBusy);
        // The hash still matches the one read before, so the refused update wrote nothing.
        QCOMPARE(scalar(QStringLiteral("select usr_hash from axl.users where usr_login = 'editee'")), before);
    }

    void createWaitsForASlotWithoutHoldingAConnection()
    {
        Axl::Account::AdmUserCreator creator(1);
        const int connections = m_manager->connectDbCount();
        auto held = holdAllDerivationSlots(m_serverData->derivationGate());
        BackgroundCall<Outcome> waiting = call(&creator, userBody(QStringLiteral("patient"), QStringLiteral("pw")));
        // Polls until the create call is queued at the gate.
        QTRY_COMPARE(m_serverData->derivationGate()->waiting(), 1);
        // An unchanged count shows that the queued call holds no connection of the manager while
        // it waits.
        QCOMPARE(m_manager->connectDbCount(), connections);
        // Clearing held releases the slots, so the queued create can derive the hash and finish.
        held.clear();
        const Outcome outcome = waiting.result();
        QVERIFY2(outcome.ok, qPrintable(outcome.error));
        QVERIFY(scalar(QStringLiteral("select usr_hash from axl.users where usr_login = 'patient'"))
                    .startsWith(QLatin1String("pbkdf2-sha256$1$")));
    }
};

QTEST_GUILESS_MAIN(TstAccountDerivation)
#include "tst_accountderivation.moc"
