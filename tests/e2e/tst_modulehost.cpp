// Loading of request modules from a folder, the folder beside the program
// and the choice of a module by base path.
#include "common/testsupport.h"

#include "lib/module/httpdbrequestinterface.h"
#include "server/modulehost.h"
#include "server/servercomposition.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace Axl;
using Server::ModuleTable;

namespace {

// A stand-in module object for the base-path table; never called.
class PathModule : public Module::HttpDbRequestInterface
{
public:
    // basePaths reports only the path given to the constructor, and init succeeds without touching
    // its arguments, so the table test needs no server or database.
    explicit PathModule(const QString &basePath) : HttpDbRequestInterface(basePath) {}
    QStringList basePaths() const override { return {m_basePath}; }
    bool init(Server::ServerData *, RestDb::DataBaseManager *, QString &) override { return true; }
};

} // namespace

// Tests the module host's parts separately: choosing the module folder from the program's folder,
// choosing a module by path prefix, and loading libraries from a folder.
class TstModuleHost : public QObject
{
    Q_OBJECT

private slots:
    // A last folder named release or debug, in any capitals, is treated as a build folder, so
    // modules sit beside it in its parent. Any other folder, including one whose name only begins
    // with debug, holds modules inside it.
    void findsTheModulesFolder_data()
    {
        QTest::addColumn<QString>("programDir");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain folder") << QStringLiteral("/srv/axl/bin") << QStringLiteral("/srv/axl/bin/modules");
        QTest::newRow("release, any capitals") << QStringLiteral("/srv/axl/Release") << QStringLiteral("/srv/axl/modules");
        QTest::newRow("debug") << QStringLiteral("/srv/axl/debug") << QStringLiteral("/srv/axl/modules");
        QTest::newRow("name only containing debug") << QStringLiteral("/srv/axl/debugger")
                                                    << QStringLiteral("/srv/axl/debugger/modules");
    }

    void findsTheModulesFolder()
    {
        QFETCH(QString, programDir);
        QFETCH(QString, expected);
        QCOMPARE(Server::ModuleHost::moduleFolder(programDir), expected);
    }

    // Base paths match only as whole segments: /api/ldm takes /api/ldm and /api/ldm/carriage but
    // not /api/ldmx/carriage. Of /api/ldm and /api/ldm/nn, the path /api/ldm/nn/weights picks the
    // longer one. Comparison is case-sensitive.
    void choosesTheLongestWholeBasePath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected"); // base path of the chosen module, empty for none
        QTest::newRow("route below a base path") << QStringLiteral("/api/ldm/carriage") << QStringLiteral("/api/ldm");
        QTest::newRow("the base path itself") << QStringLiteral("/api/ldm") << QStringLiteral("/api/ldm");
        QTest::newRow("longer word is no match") << QStringLiteral("/api/ldmx/carriage") << QString();
        QTest::newRow("longest base path wins") << QStringLiteral("/api/ldm/nn/weights") << QStringLiteral("/api/ldm/nn");
        QTest::newRow("case matters") << QStringLiteral("/api/LDM/carriage") << QString();
        QTest::newRow("no base path") << QStringLiteral("/api/other") << QString();
    }

    void choosesTheLongestWholeBasePath()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        PathModule ldm(QStringLiteral("/api/ldm"));
        PathModule nn(QStringLiteral("/api/ldm/nn"));
        PathModule usr(QStringLiteral("/api/usr"));
        ModuleTable table;
        // The table is keyed by each module's own base path; the modules live on the stack and
        // outlast every use of the table.
        for (PathModule *module : {&ldm, &nn, &usr})
            table.insert(module->basePath(), module);
        Module::HttpDbRequestInterface *found = Server::ModuleHost::findModule(table, path);
        // A null result maps to the empty string, which the data rows use for no match.
        QCOMPARE(found ? found->basePath() : QString(), expected);
    }

    // The folder holds one real module, a text file, a .so that is not a library, and a symbolic
    // link to a module copy in another folder. Loading must still succeed and yield exactly one
    // table key.
    void loadsOnlyModuleLibrariesOfTheFolder()
    {
        QTemporaryDir dir;
        const QDir folder(dir.path());
        QVERIFY(QFile::copy(QStringLiteral(AXL_TESTMODULE_FILE), folder.filePath(QStringLiteral("a_module.so"))));
        QVERIFY(Test::writeFile(folder.filePath(QStringLiteral("notes.txt")), "not a library"));
        QVERIFY(Test::writeFile(folder.filePath(QStringLiteral("broken.so")), "not a library either"));
        QTemporaryDir outside;
        const QString foreign = QDir(outside.path()).filePath(QStringLiteral("foreign.so"));
        QVERIFY(QFile::copy(QStringLiteral(AXL_TESTMODULE_FILE), foreign));
        QVERIFY(QFile::link(foreign, folder.filePath(QStringLiteral("linked.so"))));

        // The variable is set only around loadModules and removed before any check, because a
        // failing QVERIFY returns at once and would leave it set for later tests.
        qputenv("AXL_TESTMODULE_BASE", "/api/hosted");
        ModuleTable table;
        QString error;
        // nullptr is passed as the database manager.
        const bool loaded = Server::ModuleHost::loadModules(folder.path(), Server::serverData(), nullptr, table, error);
        qunsetenv("AXL_TESTMODULE_BASE");
        QVERIFY2(loaded, qPrintable(error));
        QCOMPARE(table.keys(), QStringList{QStringLiteral("/api/hosted")});
        // The module's GET /noop handler is expected to be registered by the time loadModules
        // returns.
        QVERIFY(table.value(QStringLiteral("/api/hosted"))->findHandler(RestDb::RouteKey(QStringLiteral("/noop"),
                                                                                          QStringLiteral("GET"))));
    }

    // A folder that does not exist counts as success with an empty table, not as an error.
    void missingFolderLoadsNothing()
    {
        ModuleTable table;
        QString error;
        QVERIFY(Server::ModuleHost::loadModules(QStringLiteral("/nonexistent/modules"), Server::serverData(), nullptr,
                                                table, error));
        QVERIFY(table.isEmpty());
    }

    // When a module's init fails, loadModules returns false, passes on the error text set through
    // the environment unchanged, and leaves no entry in the table.
    void failingInitStopsLoading()
    {
        QTemporaryDir dir;
        QVERIFY(QFile::copy(QStringLiteral(AXL_TESTMODULE_FILE), QDir(dir.path()).filePath(QStringLiteral("fails.so"))));
        qputenv("AXL_TESTMODULE_INIT_FAIL", "не загружен");
        ModuleTable table;
        QString error;
        const bool loaded = Server::ModuleHost::loadModules(dir.path(), Server::serverData(), nullptr, table, error);
        qunsetenv("AXL_TESTMODULE_INIT_FAIL");
        QVERIFY(!loaded);
        QCOMPARE(error, QStringLiteral("не загружен"));
        QVERIFY(table.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TstModuleHost)
#include "tst_modulehost.moc"
