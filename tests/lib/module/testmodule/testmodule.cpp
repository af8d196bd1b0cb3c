/*
 * Builds a request plugin for tests, with a base path taken from AXL_TESTMODULE_BASE or "/api/tst"
 * and one TestHandler added once init succeeds. TestHandler's constructor binds each path and HTTP
 * method to an executer, and each executer exercises one part of the dispatch: echoing which
 * operation ran, blocking on files, throwing, failing, or reporting connection counts. Executers
 * that override nothing let tests see the library's default answers. The transaction executers
 * share state only through the transaction-local setting axl.txmark: /txleft and /throw write it,
 * and /txmark reads it back on the same connection.
 */
#include "testmodule.h"

#include "lib/http/httprequest.h"
#include "lib/http/httpresponse.h"
#include "lib/module/requestcontext.h"
#include "lib/restdb/abstracthandler.h"
#include "lib/restdb/abstractrequestexecuter.h"
#include "lib/restdb/databasemanager.h"
#include "lib/restdb/dbutils.h"
#include "lib/restdb/restdatastruct.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTemporaryFile>
#include <QThread>

#include <stdexcept>

using namespace Axl;
using Module::RequestContext;
using RestDb::AbstractRequestExecuter;
using RestDb::AbstractRequestExecuterBase;

namespace {

// Used only when AXL_TESTMODULE_BASE is unset.
const char kDefaultBase[] = "/api/tst";

// Every JSON answer in this file nests its payload under "data", so {"noop": true} becomes
// {"data": {"noop": true}}.
QJsonObject dataResult(const QJsonObject &data)
{
    QJsonObject result;
    result.insert(QStringLiteral("data"), data);
    return result;
}

// Gives a null string when the context carries no request arguments, so the echo executers never
// dereference a missing request.
QString methodOf(const RequestContext &context)
{
    return context.arguments() ? QString::fromLatin1(context.arguments()->method()) : QString();
}

// Has a constant answer and also serves /admin, where only the required-module check differs from
// /noop.
class NoopExecuter : public AbstractRequestExecuter
{
public:
    NoopExecuter() : AbstractRequestExecuter(Json) {}
    bool executeJson(RequestContext &, const QJsonDocument &, QJsonObject &result) override
    {
        result = dataResult({{QStringLiteral("noop"), true}});
        return true;
    }
};

// Reports which operation the dispatch called, with the body it got.
class EchoExecuter : public AbstractRequestExecuter
{
public:
    using AbstractRequestExecuter::AbstractRequestExecuter;

    // Writes the reply directly instead of filling a JSON result, so a PUT with body {"a":1}
    // answers the text "executeBinary PUT {"a":1}".
    void executeBinary(RequestContext &context, const QJsonDocument &body,
                       Http::HttpResponse &response) override
    {
        response.setHeader("Content-Type", "text/plain; charset=UTF-8");
        response.write("executeBinary " + methodOf(context).toLatin1() + ' '
                           + body.toJson(QJsonDocument::Compact),
                       true);
    }
    // total_rows goes beside "data", not inside it.
    bool executeJson(RequestContext &context, const QJsonDocument &body,
                     QJsonObject &result) override
    {
        result = dataResult({{QStringLiteral("call"), QStringLiteral("executeJson")},
                             {QStringLiteral("method"), methodOf(context)},
                             {QStringLiteral("body"), body.object()}});
        result.insert(QStringLiteral("total_rows"), 1);
        return true;
    }
    // Maps each uploaded field name to its file content, and a name with no file object maps to an
    // empty string; no JSON body is read here.
    bool executeMultipart(RequestContext &context, Http::HttpRequest &request,
                          QJsonObject &result) override
    {
        QJsonObject files;
        const QList<QByteArray> names = request.getUploadedFileNames();
        for (const QByteArray &name : names) {
            QTemporaryFile *file = request.getUploadedFile(name);
            files.insert(QString::fromUtf8(name),
                         file ? QString::fromUtf8(file->readAll()) : QString());
        }
        result = dataResult({{QStringLiteral("call"), QStringLiteral("executeMultipart")},
                             {QStringLiteral("method"), methodOf(context)},
                             {QStringLiteral("files"), files}});
        return true;
    }
};

// Blocks its connection thread until the test releases it by a file.
class BlockExecuter : public AbstractRequestExecuterBase
{
public:
    BlockExecuter() : AbstractRequestExecuterBase(Json) {}
    bool executeJson(RequestContext &context, const QJsonDocument &, QJsonObject &result) override
    {
        // The name is the first URL segment after /block/ and must be 1 to 64 letters, digits,
        // underscores or hyphens, so it cannot carry a path separator or ".." into the file paths
        // built below.
        static const QRegularExpression kName(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
        const QString name = context.urlSegment(0).value();
        const QString dir = qEnvironmentVariable("AXL_TESTMODULE_BLOCK_DIR");
        if (dir.isEmpty() || !kName.match(name).hasMatch()) {
            context.setError(QStringLiteral("no block folder or bad name"));
            return false;
        }
        // The empty ".entered" file tells the test that this request has reached the executer and
        // is now holding its thread.
        QFile entered(QDir(dir).filePath(name + QStringLiteral(".entered")));
        entered.open(QIODevice::WriteOnly);
        entered.close();
        const QString release = QDir(dir).filePath(name + QStringLiteral(".release"));
        QElapsedTimer timer;
        timer.start();
        bool released = false;
        // Polls every 10 ms and gives up after 120000 ms; the assignment inside the condition
        // keeps the result of the last check, so a timeout answers released false and returns
        // false.
        while (!(released = QFile::exists(release)) && timer.elapsed() < 120000)
            QThread::msleep(10);
        result = dataResult({{QStringLiteral("name"), name},
                             {QStringLiteral("released"), released}});
        return released;
    }
};

// Throws with a transaction open.
class ThrowExecuter : public AbstractRequestExecuter
{
public:
    ThrowExecuter() : AbstractRequestExecuter(Json) {}
    bool executeJson(RequestContext &context, const QJsonDocument &, QJsonObject &) override
    {
        // Set before the throw, so the name is already in the context when the exception leaves
        // executeJson.
        context.setOperationName(QStringLiteral("Тестовое исключение"));
        if (context.transaction()) {
            QSqlQuery query(context.database());
            // The third argument true makes the setting local to the transaction, so a rollback
            // after the throw clears it and /txmark then reads an empty mark.
            query.exec(QStringLiteral("select set_config('axl.txmark', 'thrown', true)"));
        }
        throw std::runtime_error("test module: thrown on purpose");
    }
};

// Lets tests compare the manager's current, peak and maximum connection counts before, during and
// after other requests.
class DbSlotsExecuter : public AbstractRequestExecuter
{
public:
    DbSlotsExecuter() : AbstractRequestExecuter(Json) {}
    bool executeJson(RequestContext &context, const QJsonDocument &, QJsonObject &result) override
    {
        RestDb::DataBaseManager *manager = context.dbManager();
        result = dataResult({{QStringLiteral("connect_db_count"), manager->connectDbCount()},
                             {QStringLiteral("peak_connect_db_count"), manager->peakConnectDbCount()},
                             {QStringLiteral("max_connect_db_count"), manager->maxConnectDbCount()}});
        return true;
    }
};

class FailExecuter : public AbstractRequestExecuter
{
public:
    FailExecuter() : AbstractRequestExecuter(Json) {}
    bool executeJson(RequestContext &context, const QJsonDocument &, QJsonObject &result) override
    {
        // Fills the operation name, error text, detail and a fixed error_code of 17, then returns
        // false, so a test can see how each of these reaches the failure answer.
        context.setOperationName(QStringLiteral("Тестовая ошибка"));
        context.setError(QStringLiteral("Операция не выполнена"));
        context.setErrorDetail(QStringLiteral("подробности"));
        result.insert(QStringLiteral("error_code"), 17);
        return false;
    }
};

// Marks a transaction and leaves it open.
class TxLeftExecuter : public AbstractRequestExecuter
{
public:
    TxLeftExecuter() : AbstractRequestExecuter(Json) {}
    bool executeJson(RequestContext &context, const QJsonDocument &body, QJsonObject &) override
    {
        QJsonObject arguments;
        // readArguments writes its own message into the context's error text when the body holds
        // no usable arguments.
        if (!Module::readArguments(body, arguments, context.errorText()))
            return false;
        if (!context.transaction())
            return false;
        QSqlQuery query(context.database());
        // A missing "mark" argument binds an empty string, and the value stays visible only while
        // this transaction remains open, which it does because the executer returns without
        // committing.
        query.prepare(QStringLiteral("select set_config('axl.txmark', ?, true)"));
        query.addBindValue(arguments.value(QStringLiteral("mark")).toString());
        if (!query.exec()) {
            context.setError(RestDb::DbUtils::errorText(query));
            return false;
        }
        return true;
    }
};

class TxMarkExecuter : public AbstractRequestExecuter
{
public:
    TxMarkExecuter() : AbstractRequestExecuter(Json) {}
    bool executeJson(RequestContext &context, const QJsonDocument &, QJsonObject &result) override
    {
        QSqlQuery query(context.database());
        // current_setting with true yields NULL rather than an error when the setting was never
        // made on this connection, and coalesce turns that into '', so "mark" is always a string.
        if (!RestDb::DbUtils::exec(
                QStringLiteral("select coalesce(current_setting('axl.txmark', true), '')"), query,
                context.errorText())
            || !query.next())
            return false;
        result = dataResult({{QStringLiteral("mark"), query.value(0).toString()}});
        return true;
    }
};

// A commit refused by a deferred constraint; the executer overlooks it.
class CommitFailExecuter : public AbstractRequestExecuter
{
public:
    CommitFailExecuter() : AbstractRequestExecuter(Json) {}
    bool executeJson(RequestContext &context, const QJsonDocument &, QJsonObject &) override
    {
        if (!context.transaction())
            return false;
        QSqlQuery query(context.database());
        QString error;
        // The deferred unique constraint lets the duplicate rows below be inserted and refuses
        // them only at commit; both statements report into a local error that is never read.
        RestDb::DbUtils::exec(QStringLiteral("create temp table tst_deferred (a int unique "
                                             "deferrable initially deferred) on commit drop"),
                              query, error);
        RestDb::DbUtils::exec(QStringLiteral("insert into tst_deferred values (1), (1)"), query,
                              error);
        // This commit hits the deferred violation, yet the executer still returns true.
        context.commit();
        return true;
    }
};

// Describes the record "tstitem": id and name appear in list and detail views, note only in
// detail.
RestDb::RestDataStruct itemDescription()
{
    RestDb::RestDataStruct st(QStringLiteral("tstitem"), QStringLiteral("Тестовая запись"));
    st.addField(new RestDb::RestDataItem(QStringLiteral("id"), QStringLiteral("Идентификатор"),
                                         true, true, QVariant::Int, 0, true),
                RestDb::RestDataStruct::ListAndDetail);
    st.addField(new RestDb::RestDataItem(QStringLiteral("name"), QStringLiteral("Название"), true,
                                         false, QVariant::String, 40),
                RestDb::RestDataStruct::ListAndDetail);
    st.addField(new RestDb::RestDataItem(QStringLiteral("note"), QStringLiteral("Примечание"),
                                         false, false, QVariant::String, 200),
                RestDb::RestDataStruct::Detail);
    return st;
}

class TestHandler : public RestDb::AbstractHandler
{
public:
    TestHandler()
    {
        // Empty description for routes that carry no data structure.
        const RestDb::RestDataStruct none;
        const RestDb::RestDataStruct item = itemDescription();
        addRoute(QStringLiteral("/noop"), QStringLiteral("Ничего"), QStringLiteral("GET"), none,
                 new NoopExecuter);
        addRoute(QStringLiteral("/block/*"), QStringLiteral("Ожидание"), QStringLiteral("GET"),
                 none, new BlockExecuter);
        addRoute(QStringLiteral("/throw"), QStringLiteral("Исключение"), QStringLiteral("GET"),
                 none, new ThrowExecuter);
        addRoute(QStringLiteral("/dbslots"), QStringLiteral("Подключения"), QStringLiteral("GET"),
                 none, new DbSlotsExecuter);
        addRoute(QStringLiteral("/admin"), QStringLiteral("Администрирование"),
                 QStringLiteral("GET"), none, new NoopExecuter);
        setRequiredModule(QStringLiteral("/admin"), QStringLiteral("GET"), 4);
        addRoute(QStringLiteral("/fail"), QStringLiteral("Ошибка"), QStringLiteral("GET"), none,
                 new FailExecuter);
        addRoute(QStringLiteral("/txleft"), QStringLiteral("Транзакция"), QStringLiteral("POST"),
                 none, new TxLeftExecuter);
        addRoute(QStringLiteral("/txmark"), QStringLiteral("Метка"), QStringLiteral("GET"), none,
                 new TxMarkExecuter);
        addRoute(QStringLiteral("/commitfail"), QStringLiteral("Фиксация"),
                 QStringLiteral("POST"), none, new CommitFailExecuter);
        addRoute(QStringLiteral("/item"), QStringLiteral("Записи"), QStringLiteral("GET"), item,
                 nullptr);

        // Each method gets fresh executers, so every route owns its own instance.
        const QStringList methods = {QStringLiteral("GET"), QStringLiteral("POST"),
                                     QStringLiteral("PUT"), QStringLiteral("DELETE")};
        for (const QString &method : methods) {
            addRoute(QStringLiteral("/json"), QStringLiteral("json"), method, item,
                     new EchoExecuter(AbstractRequestExecuterBase::Json));
            addRoute(QStringLiteral("/binary"), QStringLiteral("binary"), method, none,
                     new EchoExecuter(AbstractRequestExecuterBase::Binary));
            // Uploads carry no JSON body; DELETE passes its body on.
            auto *multipart = new EchoExecuter(AbstractRequestExecuterBase::Multipart);
            if (method == QLatin1String("POST") || method == QLatin1String("PUT"))
                insertRoute(QStringLiteral("/multipart"), QStringLiteral("multipart"), method,
                            none, multipart, 0);
            else
                addRoute(QStringLiteral("/multipart"), QStringLiteral("multipart"), method, none,
                         multipart);
        }
        // Executers that override nothing answer with the library's texts.
        addRoute(QStringLiteral("/unimplemented"), QStringLiteral("json"), QStringLiteral("GET"),
                 none, new AbstractRequestExecuter(AbstractRequestExecuterBase::Json));
        addRoute(QStringLiteral("/unimplemented"), QStringLiteral("binary"),
                 QStringLiteral("DELETE"), none,
                 new AbstractRequestExecuter(AbstractRequestExecuterBase::Binary));
        insertRoute(QStringLiteral("/unimplemented"), QStringLiteral("multipart"),
                    QStringLiteral("POST"), none,
                    new AbstractRequestExecuter(AbstractRequestExecuterBase::Multipart), 0);
        // A method outside the four, for the 405 answer.
        addRoute(QStringLiteral("/json"), QStringLiteral("json"), QStringLiteral("PATCH"), item,
                 new EchoExecuter(AbstractRequestExecuterBase::Json));
    }
};

} // namespace

// A variable that is set but empty still counts as set and gives an empty base path; only an unset
// one falls back to kDefaultBase.
TestModule::TestModule()
    : HttpDbRequestInterface(qEnvironmentVariableIsSet("AXL_TESTMODULE_BASE")
                                 ? qEnvironmentVariable("AXL_TESTMODULE_BASE")
                                 : QString::fromLatin1(kDefaultBase))
{
}

TestModule::~TestModule() = default;

QStringList TestModule::basePaths() const
{
    return {m_basePath};
}

bool TestModule::init(Server::ServerData *serverData, RestDb::DataBaseManager *dbManager,
                      QString &error)
{
    const QString refusal = qEnvironmentVariable("AXL_TESTMODULE_INIT_FAIL");
    // Any non-empty text makes init fail before server objects are set or the handler is added, so
    // a refused module registers no routes.
    if (!refusal.isEmpty()) {
        error = refusal;
        return false;
    }
    setServerObjects(serverData, dbManager);
    addHandler(new TestHandler);
    return true;
}

// Holds no resources of its own, so there is nothing to release at shutdown.
void TestModule::aboutToQuit() {}
