/*
 * Tests for AbstractHandler's route table, RouteKey and the default answers of request executers.
 * Routes are keyed by path and exact method and kept in registration order. Each new struct name
 * adds a "/<name>/struct GET" schema route right after the route that brought it. CountedExecuter
 * counts destructions in s_destroyed, so the tests can check that the handler frees each replaced
 * or remaining executer exactly once. The last two tests drive the base executer's not-implemented
 * paths, over a socket pair and through the error setter installed with setContextErrorSetter.
 */
#include "lib/http/httprequest.h"
#include "lib/http/httpresponse.h"
#include "lib/restdb/abstracthandler.h"
#include "lib/restdb/abstractrequestexecuter.h"
#include "lib/restdb/jsonresponse.h"
#include "lib/restdb/restarguments.h"
#include "lib/restdb/routekey.h"

#include "common/socketpair.h"
#include "common/testsupport.h"

#include <QTcpSocket>
#include <QtTest>

#include <memory>

using namespace Axl::RestDb;
using Axl::Http::HttpRequest;
using Axl::Http::HttpResponse;
using Axl::Module::RequestContext;

namespace {

// Counts how many executers were destroyed.
int s_destroyed = 0;

// Json-kind executer whose destructor bumps s_destroyed. The tests reset the counter before use
// and compare it after the handler's scope ends. It reports needsDb true.
class CountedExecuter : public AbstractRequestExecuter
{
public:
    CountedExecuter() : AbstractRequestExecuter(Json) {}
    ~CountedExecuter() override { ++s_destroyed; }
};

// Uses the base class directly with any kind, so its defaults, including needsDb false and the
// not-implemented answers, are what the tests see.
class BareExecuter : public AbstractRequestExecuterBase
{
public:
    explicit BareExecuter(int kind) : AbstractRequestExecuterBase(kind) {}
};

// Every field is sortable, filterable, a string of length 10 and added to both tables. The
// description text is the name plus " description", which the schema route later shows.
RestDataStruct description(const QString &name, const QStringList &fields = {})
{
    RestDataStruct data(name, name + QStringLiteral(" description"));
    for (const QString &field : fields)
        data.addField(new RestDataItem(field, QString(), true, true, QVariant::String, 10), 3);
    return data;
}

QStringList keyTexts(const QList<RouteKey> &keys)
{
    QStringList texts;
    for (const RouteKey &key : keys)
        texts.append(key.keyText());
    return texts;
}

// RouteKey equality looks only at path and method, so a two-argument key finds the full registered
// key with all its texts; a default RouteKey is returned when nothing matches.
RouteKey findKey(const AbstractHandler &handler, const QString &path, const QString &method)
{
    const QList<RouteKey> keys = handler.routes();
    const int index = keys.indexOf(RouteKey(path, method));
    return index < 0 ? RouteKey() : keys.at(index);
}

using Axl::Test::SocketPair;

// Skips the headers up to the blank line, reads the first chunk's hexadecimal size ("1f" gives 31)
// and returns that many bytes after the size line, so it expects the whole body in one chunk.
QByteArray bodyOf(const QByteArray &wire)
{
    QByteArray body = wire.mid(wire.indexOf("\r\n\r\n") + 4);
    // One chunk and the end of the body.
    const int size = body.left(body.indexOf("\r\n")).toInt(nullptr, 16);
    return body.mid(body.indexOf("\r\n") + 2, size);
}

// The request context belongs to the module library; the default
// operations only hand it to the installed error setter, so the test gives
// them an opaque object and records what they set.
struct ErrorRecord
{
    // Only the address is compared, to show the executer passed on the same context object it was
    // given.
    const void *context = nullptr;
    QString text;
};
ErrorRecord s_lastError;

// Has the signature the error setter expects and records the last call for the test to inspect.
void recordError(RequestContext &context, const QString &text)
{
    s_lastError.context = &context;
    s_lastError.text = text;
}

} // namespace

class tst_Routes : public QObject
{
    Q_OBJECT

private slots:
    void keysAreEqualOnPathAndMethod();
    void optionsFollowTheMethod_data();
    void optionsFollowTheMethod();
    void insertRouteKeepsTheGivenOptions();
    void parsedRequestFindsItsRouteOptions_data();
    void parsedRequestFindsItsRouteOptions();
    void registrationAgainReplacesInPlace();
    void sharedExecuterIsDeletedOnce();
    void eachDescriptionBringsItsSchemaRoute();
    void laterDescriptionOfTheSameNameAnswersTheSchema();
    void routesKeepRegistrationOrder();
    void defaultOperationsAnswerNotImplemented();
    void defaultJsonAndMultipartReportThroughTheContext();
};

// The full key matches the bare lookup key even though they differ in description, struct, format,
// options and parameters. The method compares case-sensitively. The hash equals that of keyText
// with the same seed, so both forms fall into the same hash bucket.
void tst_Routes::keysAreEqualOnPathAndMethod()
{
    const RouteKey full(QStringLiteral("/user/*"), QStringLiteral("Пользователь"), QStringLiteral("user"),
                        QStringLiteral("GET"), QStringLiteral("list, detail"), roBodyRequired,
                        QStringLiteral("{int}"));
    const RouteKey lookup(QStringLiteral("/user/*"), QStringLiteral("GET"));
    QCOMPARE(full, lookup);
    QVERIFY(full != RouteKey(QStringLiteral("/user/*"), QStringLiteral("get")));
    QVERIFY(full != RouteKey(QStringLiteral("/user"), QStringLiteral("GET")));
    QCOMPARE(full.keyText(), QStringLiteral("/user/* GET"));
    QCOMPARE(qHash(full, 7u), qHash(QStringLiteral("/user/* GET"), 7u));
    QCOMPARE(qHash(full, 7u), qHash(lookup, 7u));
    // optionsText spells out the set option flags by name and is empty when there are none.
    QCOMPARE(full.optionsText(), QStringLiteral("roBodyRequired"));
    QCOMPARE(lookup.optionsText(), QString());
    QCOMPARE(lookup.options(), 0);
    QVERIFY(lookup.description().isEmpty() && lookup.structName().isEmpty()
            && lookup.formatText().isEmpty() && lookup.parametersText().isEmpty());
}

// Options are derived from the method: GET in any letter case gets none, and the other methods get
// roBodyRequired.
void tst_Routes::optionsFollowTheMethod_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<int>("options");

    QTest::newRow("GET") << QStringLiteral("GET") << 0;
    QTest::newRow("get") << QStringLiteral("get") << 0;
    QTest::newRow("Get") << QStringLiteral("Get") << 0;
    QTest::newRow("PUT") << QStringLiteral("PUT") << int(roBodyRequired);
    QTest::newRow("post") << QStringLiteral("post") << int(roBodyRequired);
    QTest::newRow("DELETE") << QStringLiteral("DELETE") << int(roBodyRequired);
}

void tst_Routes::optionsFollowTheMethod()
{
    QFETCH(QString, method);
    QFETCH(int, options);

    AbstractHandler handler;
    handler.addRoute(QStringLiteral("/user"), QStringLiteral("r"), method, description(QStringLiteral("user")),
                     new CountedExecuter, QStringLiteral("{int} - идентификатор"));

    const RouteKey key = findKey(handler, QStringLiteral("/user"), method);
    // The method is stored as registered, so "Get" stays "Get" even though option choice ignored
    // its case.
    QCOMPARE(key.method(), method); // kept as registered
    QCOMPARE(key.options(), options);
    QCOMPARE(key.parametersText(), QStringLiteral("{int} - идентификатор"));
    QCOMPARE(handler.routeOptions(QStringLiteral("/user"), method), options);
    QVERIFY(handler.hasRoute(QStringLiteral("/user"), method));
    QVERIFY(handler.findExecuter(QStringLiteral("/user"), method));
    // Methods are compared exactly.
    const QString other = method == QLatin1String("GET") ? QStringLiteral("get") : QStringLiteral("GET");
    QVERIFY(!handler.hasRoute(QStringLiteral("/user"), other));
    QCOMPARE(handler.findExecuter(QStringLiteral("/user"), other), nullptr);
    QCOMPARE(handler.routeOptions(QStringLiteral("/user"), other), 0);
}

// insertRoute takes the options from its caller, so this POST route has 0 where addRoute would set
// roBodyRequired.
void tst_Routes::insertRouteKeepsTheGivenOptions()
{
    AbstractHandler handler;
    handler.insertRoute(QStringLiteral("/weights"), QStringLiteral("upload"), QStringLiteral("POST"),
                        RestDataStruct(), new BareExecuter(AbstractRequestExecuterBase::Multipart), 0);
    QCOMPARE(handler.routeOptions(QStringLiteral("/weights"), QStringLiteral("POST")), 0);
    QCOMPARE(handler.findExecuter(QStringLiteral("/weights"), QStringLiteral("POST"))->kind(),
             int(AbstractRequestExecuterBase::Multipart));
    // The "void" description brings its own schema route, without formats.
    const RouteKey schema = findKey(handler, QStringLiteral("/void/struct"), QStringLiteral("GET"));
    QCOMPARE(schema.structName(), QStringLiteral("void"));
    QCOMPARE(schema.formatText(), QString());
}

void tst_Routes::parsedRequestFindsItsRouteOptions_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("options");

    QTest::newRow("put with body") << QByteArray("PUT") << QStringLiteral("/api/ldm/carriage/action") << 1;
    QTest::newRow("get by wildcard") << QByteArray("GET") << QStringLiteral("/api/ldm/carriage/12") << 0;
    QTest::newRow("multipart without body") << QByteArray("POST") << QStringLiteral("/api/ldm/weights") << 0;
    QTest::newRow("unknown route") << QByteArray("PUT") << QStringLiteral("/api/ldm/nothing") << 0;
    QTest::newRow("method compared exactly") << QByteArray("put") << QStringLiteral("/api/ldm/carriage/action") << 0;
}

void tst_Routes::parsedRequestFindsItsRouteOptions()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(int, options);

    AbstractHandler handler;
    // The routes have no executer; they only need to exist for their options to be found.
    handler.addRoute(QStringLiteral("/carriage/action"), QString(), QStringLiteral("PUT"), RestDataStruct(), nullptr);
    handler.addRoute(QStringLiteral("/carriage/*"), QString(), QStringLiteral("GET"), RestDataStruct(), nullptr);
    handler.insertRoute(QStringLiteral("/weights"), QString(), QStringLiteral("POST"), RestDataStruct(), nullptr, 0);

    RestArguments arguments(QStringLiteral("/api/ldm"));
    arguments.parse(method, path, {});
    QCOMPARE(handler.routeOptions(arguments), options);
}

// Registering "/a GET" again replaces only its executer and struct; the route keeps its first
// place, its first description and its first struct name.
void tst_Routes::registrationAgainReplacesInPlace()
{
    s_destroyed = 0;
    {
        AbstractHandler handler;
        auto *first = new CountedExecuter;
        auto *second = new CountedExecuter;
        handler.addRoute(QStringLiteral("/a"), QStringLiteral("first"), QStringLiteral("GET"),
                         description(QStringLiteral("one"), {QStringLiteral("x")}), first);
        handler.addRoute(QStringLiteral("/b"), QStringLiteral("b"), QStringLiteral("GET"),
                         description(QStringLiteral("two")), new CountedExecuter);
        handler.addRoute(QStringLiteral("/a"), QStringLiteral("second"), QStringLiteral("GET"),
                         description(QStringLiteral("three"), {QStringLiteral("y")}), second);

        // Only the first executer of "/a" has been deleted so far.
        QCOMPARE(s_destroyed, 1); // the replaced executer is gone
        QCOMPARE(handler.findExecuter(QStringLiteral("/a"), QStringLiteral("GET")), second);
        const RestDataStruct data = handler.findStruct(QStringLiteral("/a"));
        QCOMPARE(data.name(), QStringLiteral("three"));
        QCOMPARE(data.fieldNames(RestDataStruct::List), QStringList{QStringLiteral("y")});
        // One route, at its first place, keeping its first texts.
        QCOMPARE(keyTexts(handler.routes()),
                 QStringList({QStringLiteral("/a GET"), QStringLiteral("/one/struct GET"),
                              QStringLiteral("/b GET"), QStringLiteral("/two/struct GET"),
                              QStringLiteral("/three/struct GET")}));
        const RouteKey key = findKey(handler, QStringLiteral("/a"), QStringLiteral("GET"));
        QCOMPARE(key.description(), QStringLiteral("first"));
        QCOMPARE(key.structName(), QStringLiteral("one"));

        // Registering the same executer again keeps it.
        handler.addRoute(QStringLiteral("/a"), QStringLiteral("again"), QStringLiteral("GET"),
                         description(QStringLiteral("three")), second);
        // The replacement is the executer already in place, so nothing is deleted and it stays
        // registered.
        QCOMPARE(s_destroyed, 1);
        QCOMPARE(handler.findExecuter(QStringLiteral("/a"), QStringLiteral("GET")), second);

        // A route registered without executer keeps none.
        handler.addRoute(QStringLiteral("/c"), QStringLiteral("c"), QStringLiteral("GET"),
                         description(QStringLiteral("two")), nullptr);
        QVERIFY(handler.hasRoute(QStringLiteral("/c"), QStringLiteral("GET")));
        QCOMPARE(handler.findExecuter(QStringLiteral("/c"), QStringLiteral("GET")), nullptr);
    }
    // The handler's destructor freed "second" and the executer of "/b"; with the replaced one,
    // that makes three.
    QCOMPARE(s_destroyed, 3);
}

// One executer serves two routes. Replacing it on "/a" must not delete it while "/b" still uses
// it, and the handler's destruction must free it once.
void tst_Routes::sharedExecuterIsDeletedOnce()
{
    s_destroyed = 0;
    {
        AbstractHandler handler;
        auto *shared = new CountedExecuter;
        handler.addRoute(QStringLiteral("/a"), QString(), QStringLiteral("GET"), RestDataStruct(), shared);
        handler.addRoute(QStringLiteral("/b"), QString(), QStringLiteral("GET"), RestDataStruct(), shared);
        // Replacing it on one route leaves it serving the other.
        handler.addRoute(QStringLiteral("/a"), QString(), QStringLiteral("GET"), RestDataStruct(),
                         new CountedExecuter);
        QCOMPARE(s_destroyed, 0);
        QCOMPARE(handler.findExecuter(QStringLiteral("/b"), QStringLiteral("GET")), shared);
    }
    // The handler freed the shared executer and the replacement once each, and nothing earlier.
    QCOMPARE(s_destroyed, 2);
}

// One struct used by three routes gets one schema route, placed right after the first route that
// used it.
void tst_Routes::eachDescriptionBringsItsSchemaRoute()
{
    AbstractHandler handler;
    const RestDataStruct user = description(QStringLiteral("user"), {QStringLiteral("usr_login")});
    handler.addRoute(QStringLiteral("/users"), QStringLiteral("list"), QStringLiteral("GET"), user,
                     new CountedExecuter);
    handler.addRoute(QStringLiteral("/user"), QStringLiteral("create"), QStringLiteral("POST"), user,
                     new CountedExecuter);
    handler.addRoute(QStringLiteral("/user"), QStringLiteral("remove"), QStringLiteral("DELETE"), user,
                     new CountedExecuter);

    QCOMPARE(keyTexts(handler.routes()),
             QStringList({QStringLiteral("/users GET"), QStringLiteral("/user/struct GET"),
                          QStringLiteral("/user POST"), QStringLiteral("/user DELETE")}));
    const RouteKey schema = findKey(handler, QStringLiteral("/user/struct"), QStringLiteral("GET"));
    // The schema route takes its description, struct name and format text from the struct. It has
    // no options, since it is a GET, and no parameters text.
    QCOMPARE(schema.description(), QStringLiteral("user description"));
    QCOMPARE(schema.structName(), QStringLiteral("user"));
    QCOMPARE(schema.formatText(), QStringLiteral("list, detail"));
    QCOMPARE(schema.options(), 0);
    QCOMPARE(schema.parametersText(), QString());
    QCOMPARE(findKey(handler, QStringLiteral("/user"), QStringLiteral("POST")).formatText(),
             QStringLiteral("list, detail"));

    QVERIFY(handler.hasRoute(QStringLiteral("/user/struct"), QStringLiteral("GET")));
    // The schema route has no executer, but findStruct on its path returns the struct it
    // describes.
    QCOMPARE(handler.findExecuter(QStringLiteral("/user/struct"), QStringLiteral("GET")), nullptr);
    QCOMPARE(handler.findStruct(QStringLiteral("/user/struct")).fieldNames(RestDataStruct::Detail),
             QStringList{QStringLiteral("usr_login")});
    // An unknown path yields the void struct, with no tables.
    const RestDataStruct missing = handler.findStruct(QStringLiteral("/nobody"));
    QCOMPARE(missing.name(), QStringLiteral("void"));
    QCOMPARE(missing.formatsText(), QString());
}

// Two routes bring different structs with the same name "measure". The shared schema route answers
// with the later one, while each route keeps its own struct.
void tst_Routes::laterDescriptionOfTheSameNameAnswersTheSchema()
{
    AbstractHandler handler;
    handler.addRoute(QStringLiteral("/carriage/*"), QString(), QStringLiteral("GET"),
                     description(QStringLiteral("measure"), {QStringLiteral("msr_time")}), new CountedExecuter);
    handler.addRoute(QStringLiteral("/carriage/*/errmeasure"), QString(), QStringLiteral("GET"),
                     description(QStringLiteral("measure"), {QStringLiteral("erm_time")}), new CountedExecuter);

    QCOMPARE(handler.findStruct(QStringLiteral("/measure/struct")).fieldNames(RestDataStruct::List),
             QStringList{QStringLiteral("erm_time")});
    QCOMPARE(handler.findStruct(QStringLiteral("/carriage/*")).fieldNames(RestDataStruct::List),
             QStringList{QStringLiteral("msr_time")});
    QJsonObject result;
    AbstractHandler::structToJsonSchema(result, handler.findStruct(QStringLiteral("/measure/struct")),
                                        RestDataStruct::Detail);
    QVERIFY(result.value(QStringLiteral("data")).toObject().value(QStringLiteral("properties"))
                .toObject().contains(QStringLiteral("erm_time")));
}

void tst_Routes::routesKeepRegistrationOrder()
{
    AbstractHandler handler;
    QStringList expected;
    for (int i = 0; i < 40; ++i) {
        // 13 and 40 share no divisor, so the 40 paths are distinct and out of sorted order.
        const QString path = QStringLiteral("/r%1").arg((i * 13) % 40);
        handler.addRoute(path, QString(), QStringLiteral("GET"), RestDataStruct(), nullptr);
        expected.append(path + QStringLiteral(" GET"));
        if (i == 0)
            expected.append(QStringLiteral("/void/struct GET"));
    }
    QCOMPARE(keyTexts(handler.routes()), expected);
}

// The binary executer's default executeBinary and service both answer 200 with a failed JSON
// envelope whose text names the operation, "binary" and "server".
void tst_Routes::defaultOperationsAnswerNotImplemented()
{
    BareExecuter executer(AbstractRequestExecuterBase::Binary);
    QCOMPARE(executer.kind(), int(AbstractRequestExecuterBase::Binary));
    QVERIFY(!executer.needsDb());
    QVERIFY(CountedExecuter().needsDb());

    // The buffer is aligned for any fundamental type and zeroed, and is only passed on by
    // reference.
    alignas(std::max_align_t) char opaque[64] = {};
    auto &context = *reinterpret_cast<RequestContext *>(opaque);
    // Builds the expected body through the same jsonEnvelope call, with an empty object and the
    // given text, so the comparison does not depend on the envelope's layout.
    const auto failedEnvelope = [](const char *text) {
        return jsonEnvelope(QJsonObject(), QString::fromUtf8(text), QString(), true, 0);
    };
    {
        SocketPair sockets;
        QVERIFY(sockets.open(Axl::Test::freeTcpPort()));
        HttpResponse response(sockets.peer());
        executer.executeBinary(context, QJsonDocument(), response);
        // An empty final write ends the chunked body, so the whole answer is on the wire before it
        // is read.
        response.write(QByteArray(), true);
        const QByteArray wire = sockets.received();
        QVERIFY(wire.startsWith("HTTP/1.1 200 OK\r\n"));
        QCOMPARE(bodyOf(wire), failedEnvelope("Не реализовано (RequestExecuter типа binary)!"));
    }
    {
        SocketPair sockets;
        QVERIFY(sockets.open(Axl::Test::freeTcpPort()));
        HttpResponse response(sockets.peer());
        Axl::Http::HttpListenerSettings settings;
        HttpRequest request(settings);
        executer.service(request, response);
        response.write(QByteArray(), true);
        QCOMPARE(bodyOf(sockets.received()), failedEnvelope("Не реализовано (RequestExecuter типа server)!"));
    }
}

// executeJson and executeMultipart do not write a response. They return false and hand the context
// and a text naming the kind to the installed setter.
void tst_Routes::defaultJsonAndMultipartReportThroughTheContext()
{
    AbstractRequestExecuterBase::setContextErrorSetter(recordError);
    BareExecuter executer(AbstractRequestExecuterBase::Json);
    alignas(std::max_align_t) char opaque[64] = {};
    auto &context = *reinterpret_cast<RequestContext *>(opaque);

    QJsonObject result;
    // Clearing the record first keeps a value left from an earlier call from passing the checks.
    s_lastError = {};
    QVERIFY(!executer.executeJson(context, QJsonDocument(), result));
    QCOMPARE(s_lastError.context, static_cast<const void *>(opaque));
    QCOMPARE(s_lastError.text, QStringLiteral("Не реализовано (RequestExecuter типа json)!"));

    Axl::Http::HttpListenerSettings settings;
    HttpRequest request(settings);
    s_lastError = {};
    QVERIFY(!executer.executeMultipart(context, request, result));
    QCOMPARE(s_lastError.text, QStringLiteral("Не реализовано (RequestExecuter типа Multipart)!"));
    // The failed multipart call leaves the result object untouched.
    QVERIFY(result.isEmpty());
    // The setter is global, so it is removed to keep recordError out of later tests.
    AbstractRequestExecuterBase::setContextErrorSetter(nullptr);
}

// A core application object is created without GUI support, for the sockets the response tests
// use.
QTEST_GUILESS_MAIN(tst_Routes)
#include "tst_routes.moc"
