/*
 * Builds the account module's route table. The constructor reads the password rounds and the map
 * group from the server's settings once, creates one executer per route, and then marks the user
 * administration routes as requiring kAccessControlModule. The one path "/user" serves create,
 * update and delete, told apart by the HTTP method.
 */
#include "modules/account/userhandler.h"

#include "lib/serverdata/passwordhash.h"
#include "lib/serverdata/progmodule.h"
#include "lib/serverdata/serverdata.h"
#include "lib/serverdata/useraccount.h"
#include "modules/account/mapsettings.h"
#include "modules/account/userexecuters.h"

#include <QCoreApplication>

namespace Axl::Account {

namespace {

// The route descriptions below are translated under this context.
const char kContext[] = "UserHandler";

const char kProgModulesText[] = "Получить список программных модулей системы";
const char kCurrentUserText[] = "Получить данные текущего пользователя";
const char kUsersText[] = "Получить список пользователей системы";
const char kUserText[] = "Получить данные пользователя по его идентификатору";
const char kCreateText[] = "Добавить нового пользователя";
const char kUpdateText[] = "Редактировать данные пользователя";
const char kDeleteText[] = "Удалить пользователя";
const char kMapText[] = "Получить настройки тайлового сервера";

QString tr(const char *text)
{
    return QCoreApplication::translate(kContext, text);
}

} // namespace

UserHandler::UserHandler(Server::ServerData *serverData)
    : m_serverData(serverData)
{
    // With null server data the settings pointer is null, and MapSettings::read then gives
    // all-zero map settings.
    QSettings *settings = serverData ? serverData->settings() : nullptr;
    const int hashIterations = Server::PasswordHash::iterations(settings);
    const RestDb::RestDataStruct progModule = Server::progModuleDescription();
    const RestDb::RestDataStruct user = Server::userDescription();
    const RestDb::RestDataStruct map(QStringLiteral("json"), QStringLiteral("Map description"));

    const QString get = QStringLiteral("GET");
    // "/progmodules", "/currentuser" and "/map" get no required module below, so any caller the
    // handler admits reaches them.
    addRoute(QStringLiteral("/progmodules"), tr(kProgModulesText), get, progModule,
             new ProgModulesReader);
    addRoute(QStringLiteral("/currentuser"), tr(kCurrentUserText), get, user, new CurrenUserReader);
    addRoute(QStringLiteral("/users"), tr(kUsersText), get, user, new UserListReader);
    // The wildcard segment is what UserReader reads as the login.
    addRoute(QStringLiteral("/user/*"), tr(kUserText), get, user, new UserReader);
    addRoute(QStringLiteral("/user"), tr(kCreateText), QStringLiteral("POST"), user,
             new AdmUserCreator(hashIterations));
    addRoute(QStringLiteral("/user"), tr(kUpdateText), QStringLiteral("PUT"), user,
             new UserUpdater(hashIterations));
    addRoute(QStringLiteral("/user"), tr(kDeleteText), QStringLiteral("DELETE"), user,
             new UserRemover);
    // The map group is read here once and copied into the executer, so later changes to the file
    // are not seen.
    addRoute(QStringLiteral("/map"), tr(kMapText), get, map,
             new MapSettingsReader(MapSettings::read(settings)));

    // Only an administrator of access control reads or changes accounts.
    setRequiredModule(QStringLiteral("/users"), get, kAccessControlModule);
    setRequiredModule(QStringLiteral("/user/*"), get, kAccessControlModule);
    // Requirements are set per path and method, so each method of "/user" needs its own call.
    for (const char *method : {"POST", "PUT", "DELETE"})
        setRequiredModule(QStringLiteral("/user"), QLatin1String(method), kAccessControlModule);
}

} // namespace Axl::Account
