/*
 * Builds the server's own routes under "/api" and answers their requests. The constructor
 * registers eight routes, each with a data description and an executer object. service() turns the
 * request into a route pattern and hands the request to the executer found for that pattern and
 * method. Failing that, it answers a GET schema request on one segment with the JSON schema of
 * that route's description, and anything else with a bad-request answer. The free functions
 * describe route records for the list engine, and their column numbers and names must agree with
 * each other.
 */
#include "server/serverrequesthandler.h"

#include "lib/http/httprequest.h"
#include "lib/http/httpresponse.h"
#include "lib/restdb/jsonresponse.h"
#include "lib/restdb/restdatastruct.h"
#include "server/allsessionstorereader.h"
#include "server/routereaderexecuter.h"
#include "server/servercomposition.h"
#include "server/sessionstorereader.h"
#include "server/sessionstoreremover.h"
#include "server/settingsreaderexecuter.h"
#include "lib/serverdata/serverglobals.h"
#include "lib/serverdata/session.h"
#include "lib/serverdata/useraccount.h"
#include "lib/serverdata/usersessionstore.h"
#include "server/userloginexecuter.h"
#include "server/userlogoutexecuter.h"
#include "server/versionexecuter.h"

#include <QElapsedTimer>
#include <QJsonObject>

namespace Axl::Server {

using RestDb::RestDataItem;
using RestDb::RestDataStruct;

namespace {

// The same prefix is stripped in parseArguments and in hasRoute, so both build route patterns on
// the same base.
const QString kApiPrefix = QStringLiteral("/api");
// Printed right after the executer's name, so the warning reads as that name followed by
// "::service(): ...".
const char *const kAuthorizationRequired = "::service(): Требуется авторизация";

// Uses the context "ServerRequestHandler", the same one tr() of the class uses, so both kinds of
// text sit in one translation context.
QString trHandler(const char *text)
{
    return QCoreApplication::translate("ServerRequestHandler", text);
}

// One list-format item of the built-in descriptions; none is required.
RestDataItem *listItem(const QString &name, const char *text, int type, int length, bool sortableAndFilterable)
{
    // The one flag is passed in two argument positions, so an item gets both of those settings or
    // neither.
    return new RestDataItem(name, trHandler(text), sortableAndFilterable, sortableAndFilterable, type, length);
}

} // namespace

// Seven string fields of length 200, all in list format and all with the flag set. Their names are
// the ones routeFieldNames maps to columns 0 to 6.
RestDataStruct routeDescription()
{
    RestDataStruct st(QStringLiteral("route"), trHandler("Маршрут системы"));
    const std::pair<const char *, const char *> fields[] = {
        {"method", "Метода запроса"},        {"url", "URL запроса"},
        {"name", "Описание маршрута"},       {"struct", "Структура данных"},
        {"format", "Формат структуры данных"}, {"options", "Опции запроса"},
        {"parms", "Аргументы запроса"},
    };
    for (const auto &field : fields)
        st.addField(listItem(QString::fromLatin1(field.first), field.second, QVariant::String, 200, true),
                    RestDataStruct::List);
    return st;
}

// Two integer fields with length 0 and the flag off.
RestDataStruct settingsDescription()
{
    RestDataStruct st(QStringLiteral("settings"), trHandler("Настройки сервера"));
    st.addField(listItem(QStringLiteral("max_request_size"), "Максимальный размер HTTP запроса", QVariant::Int, 0,
                         false),
                RestDataStruct::List);
    st.addField(listItem(QStringLiteral("max_multi_part_size"),
                         "Максимально допустимый размер multipart данных HTTP запроса", QVariant::Int, 0, false),
                RestDataStruct::List);
    return st;
}

// Two string fields of length 50 with the flag off.
RestDataStruct versionDescription()
{
    RestDataStruct st(QStringLiteral("version"), trHandler("Версия системы"));
    st.addField(listItem(QStringLiteral("module"), "Название модуля", QVariant::String, 50, false),
                RestDataStruct::List);
    st.addField(listItem(QStringLiteral("version"), "Версия модуля", QVariant::String, 50, false),
                RestDataStruct::List);
    return st;
}

// Column numbers must match the cases of routeFieldValue's switch. For example, column 3 is
// "struct" there and structName() here.
RestDb::ListColumnTable routeFieldNames()
{
    return {
        {0, QStringLiteral("method")}, {1, QStringLiteral("url")},    {2, QStringLiteral("name")},
        {3, QStringLiteral("struct")}, {4, QStringLiteral("format")}, {5, QStringLiteral("options")},
        {6, QStringLiteral("parms")},
    };
}

// A null route or a column outside 0 to 6 gives an invalid QVariant rather than a value.
QVariant routeFieldValue(const RestDb::RouteKey *route, int column)
{
    if (!route)
        return QVariant();
    switch (column) {
    case 0:
        return route->method();
    case 1:
        return route->path();
    case 2:
        return route->description();
    case 3:
        return route->structName();
    case 4:
        return route->formatText();
    case 5:
        return route->optionsText();
    case 6:
        return route->parametersText();
    default:
        return QVariant();
    }
}

// Delegates to the full constructor with the process-wide ServerData and session store.
ServerRequestHandler::ServerRequestHandler(RestDb::DataBaseManager *dataBaseManager, AuthManagerBase *authManager,
                                           const ModuleList &modules)
    : ServerRequestHandler(dataBaseManager, authManager, modules, Server::serverData(), Server::sessionStore())
{
}

ServerRequestHandler::ServerRequestHandler(RestDb::DataBaseManager *dataBaseManager, AuthManagerBase *authManager,
                                           const ModuleList &modules, ServerData *serverData,
                                           UserSessionStore *store)
    : m_serverData(serverData), m_dataBaseManager(dataBaseManager), m_authManager(authManager), m_modules(modules),
      m_store(store)
{
    // Each description is built once. The session description serves three routes, and the user
    // description serves two.
    const RestDataStruct user = userDescription();
    const RestDataStruct session = sessionDescription();
    addRoute(QStringLiteral("/login"), tr("Выполнить регистрацию на сервере приложений"), QStringLiteral("PUT"),
             user, new UserLoginExecuter(authManager, store, serverData));
    addRoute(QStringLiteral("/logout"), tr("Выход из системы"), QStringLiteral("PUT"), user,
             new UserLogoutExecuter(authManager, store, serverData));
    addRoute(QStringLiteral("/version"), tr("Получить версии подключенных модулей и сервера приложений"),
             QStringLiteral("GET"), versionDescription(), new VersionExecuter(modules));
    // The route executer gets this handler, so it keeps a pointer to the object still being
    // constructed.
    addRoute(QStringLiteral("/route"), tr("Список доступных маршрутов сервера приложений"), QStringLiteral("GET"),
             routeDescription(), new RouteReaderExecuter(modules, this, dataBaseManager, store));
    addRoute(QStringLiteral("/setting"), tr("Настройки сервера приложений"), QStringLiteral("GET"),
             settingsDescription(), new SettingsReaderExecuter(serverData, store));
    addRoute(QStringLiteral("/session"), tr("Получить список активных сессий в системе"), QStringLiteral("GET"),
             session, new SessionStoreReader(authManager, store, serverData));
    addRoute(QStringLiteral("/allsession"), tr("Получить список всех сессий в системе"), QStringLiteral("GET"),
             session, new AllSessionStoreReader(store, dataBaseManager, serverData));
    addRoute(QStringLiteral("/session/delete"), tr("Удалить указанную сессию из системы"), QStringLiteral("DELETE"),
             session, new SessionStoreRemover(authManager, store, serverData));
}

ServerRequestHandler::~ServerRequestHandler() = default;

RestDb::RestArguments ServerRequestHandler::parseArguments(const Http::HttpRequest &request)
{
    // The port is cut off at the first colon: "host:8080" becomes "host", and a header without a
    // colon stays whole.
    QString host = QString::fromUtf8(request.getHeader(QByteArrayLiteral("host")));
    const int colon = host.indexOf(QLatin1Char(':'));
    if (colon >= 0)
        host.truncate(colon);
    RestDb::RestArguments arguments(kApiPrefix, host);
    arguments.parse(request);
    return arguments;
}

bool ServerRequestHandler::requireLogin(UserSessionStore *store, Http::HttpRequest &request,
                                        Http::HttpResponse &response, const char *executerName)
{
    // Without a store, an empty handle is used, and the outcome then rests only on that handle's
    // profile().
    const UserSessionStore::Handle session =
        store ? store->getSession(request, response, false) : UserSessionStore::Handle();
    if (session.profile())
        return true;
    // The response is marked before the warning is logged; the request is not passed on in either
    // case.
    RestDb::setResponseAuthorizationRequired(response);
    qWarning("%s%s", executerName, qUtf8Printable(trHandler(kAuthorizationRequired)));
    return false;
}

bool ServerRequestHandler::hasRoute(const QString &path, const Http::HttpRequest &request) const
{
    // Builds the pattern with the same prefix and the same false flag as service(), so both look
    // up identical keys.
    return hasRoute(RestDb::RestArguments::routePatternOf(path, kApiPrefix, false),
                    QString::fromLatin1(request.getMethod()));
}

void ServerRequestHandler::service(Http::HttpRequest &request, Http::HttpResponse &response)
{
    // Only the schema answer reports this elapsed time; executers do their own timing.
    QElapsedTimer timer;
    timer.start();
    const RestDb::RestArguments arguments = parseArguments(request);
    const QString pattern = arguments.routePattern(false);
    const QString method = QString::fromLatin1(request.getMethod());

    // A found executer answers completely, and nothing more is written here.
    if (RestDb::AbstractRequestExecuterBase *executer = findExecuter(pattern, method)) {
        executer->service(request, response);
        return;
    }

    // A schema request needs exactly one segment with the Struct operation and an existing GET
    // route for the pattern. Its description is then rendered in the format the request asked for.
    const QList<RestDb::RestUrlSegment> segments = arguments.segments();
    if (segments.size() == 1 && segments.first().operation() == RestDb::RestOperation::Struct
        && hasRoute(pattern, QStringLiteral("GET"))) {
        QJsonObject result;
        structToJsonSchema(result, findStruct(pattern), arguments.format());
        RestDb::writeJsonResponse(response, result, QString(), false, int(timer.elapsed()));
        return;
    }
    // Also reached when the path exists but only under another method.
    RestDb::setResponseBadRequest(response);
}

} // namespace Axl::Server
