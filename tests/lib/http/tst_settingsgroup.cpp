/*
 * Checks the case-insensitive settings helpers against a real INI file. Each row writes
 * "[Listener] Port=8080", opens it with QSettings, enters the group under the row's spelling and
 * compares the value looked up. A second test checks that an absent group is refused.
 */
#include "lib/http/settingsgroup.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "common/testsupport.h"

using namespace Axl::Http;

class tst_SettingsGroup : public QObject
{
    Q_OBJECT

private slots:
    void findsGroupsAndKeysIgnoringCase_data()
    {
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("exact") << "listener" << "port" << QVariant(QStringLiteral("8080"));
        // The file spells both names with a capital, so even the "exact" row needs case folding to
        // find the group.
        QTest::newRow("group capitals") << "LISTENER" << "port" << QVariant(QStringLiteral("8080"));
        QTest::newRow("key capitals") << "listener" << "PORT" << QVariant(QStringLiteral("8080"));
        // An invalid QVariant is what a lookup that finds nothing must return.
        QTest::newRow("missing key") << "listener" << "host" << QVariant();
    }

    void findsGroupsAndKeysIgnoringCase()
    {
        QFETCH(QString, group);
        QFETCH(QString, key);
        QFETCH(QVariant, expected);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.ini"));
        QVERIFY(Axl::Test::writeFile(path, "[Listener]\nPort=8080\n"));
        QSettings settings(path, QSettings::IniFormat);
        QVERIFY(beginGroupIgnoreCase(settings, group));
        QCOMPARE(valueIgnoreCase(settings, key), expected);
    }

    void refusesMissingGroup()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.ini"));
        QVERIFY(Axl::Test::writeFile(path, "[listener]\nport=1\n"));
        QSettings settings(path, QSettings::IniFormat);
        QVERIFY(!beginGroupIgnoreCase(settings, QStringLiteral("database")));
        // A refused group must leave QSettings in no group at all.
        QCOMPARE(settings.group(), QString());
    }
};

QTEST_GUILESS_MAIN(tst_SettingsGroup)
#include "tst_settingsgroup.moc"
