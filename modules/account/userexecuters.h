#pragma once

#include "lib/accounts/useraccount.h"
#include "lib/restdb/abstractrequestexecuter.h"
#include "lib/restdb/listquery.h"
#include "modules/account/mapsettings.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QVariant>

namespace Axl::Server {
class ServerData;
}

// The executers of the account module and their helpers. Every executer is
// shared by all connection threads and keeps nothing but values fixed at
// start-up.
namespace Axl::Account {

using Accounts::ProgModule;
using Accounts::UserAccount;

// The program module every user administration route requires.
constexpr int kAccessControlModule = 4;
// The account that must keep access control and cannot be deleted.
extern const char kAdminLogin[];

// Column tables of the in-memory list queries.
RestDb::ListColumnTable progModuleFieldNames();
QVariant progModuleFieldValue(const ProgModule *module, int column);
RestDb::ListColumnTable userFieldNames();
QVariant userFieldValue(const UserAccount *user, int column);

// The current page of a list query as a JSON array.
QJsonArray progModulePageToJson(const RestDb::ListQuery<ProgModule> &query);
QJsonArray userPageToJson(const RestDb::ListQuery<UserAccount> &query, int format);

// Reads a user of a request into a non-owning account: the login, the hash
// and the names as texts (anything else reads empty), the modules from
// "prog_modules" (each id once, looked up in the server's dictionary). An
// id the dictionary lacks fails.
bool userFromArguments(const QJsonObject &arguments, UserAccount &account,
                       const Server::ServerData *serverData, QString &error);

// Loads the user with its modules and sets "data" (the request's format)
// and "total_rows" of `result`.
bool replyUser(const QString &login, QJsonObject &result, Module::RequestContext &context);

class ProgModulesReader : public RestDb::AbstractRequestExecuter
{
public:
    ProgModulesReader() : AbstractRequestExecuter(Json) {}
    bool executeJson(Module::RequestContext &context, const QJsonDocument &body,
                     QJsonObject &result) override;
};

class CurrenUserReader : public RestDb::AbstractRequestExecuter
{
public:
    CurrenUserReader() : AbstractRequestExecuter(Json) {}
    bool executeJson(Module::RequestContext &context, const QJsonDocument &body,
                     QJsonObject &result) override;
};

class UserListReader : public RestDb::AbstractRequestExecuter
{
public:
    UserListReader() : AbstractRequestExecuter(Json) {}
    bool executeJson(Module::RequestContext &context, const QJsonDocument &body,
                     QJsonObject &result) override;
};

class UserReader : public RestDb::AbstractRequestExecuter
{
public:
    UserReader() : AbstractRequestExecuter(Json) {}
    bool executeJson(Module::RequestContext &context, const QJsonDocument &body,
                     QJsonObject &result) override;
};

// The password forms are made with `hashIterations` PBKDF2 rounds, the
// server's setting read at start-up.
class AdmUserCreator : public RestDb::AbstractRequestExecuter
{
public:
    explicit AdmUserCreator(int hashIterations)
        : AbstractRequestExecuter(Json), m_hashIterations(hashIterations) {}
    bool executeJson(Module::RequestContext &context, const QJsonDocument &body,
                     QJsonObject &result) override;

private:
    const int m_hashIterations;
};

class UserUpdater : public RestDb::AbstractRequestExecuter
{
public:
    explicit UserUpdater(int hashIterations)
        : AbstractRequestExecuter(Json), m_hashIterations(hashIterations) {}
    bool executeJson(Module::RequestContext &context, const QJsonDocument &body,
                     QJsonObject &result) override;

private:
    const int m_hashIterations;
};

class UserRemover : public RestDb::AbstractRequestExecuter
{
public:
    UserRemover() : AbstractRequestExecuter(Json) {}
    bool executeJson(Module::RequestContext &context, const QJsonDocument &body,
                     QJsonObject &result) override;
};

class MapSettingsReader : public RestDb::AbstractRequestExecuter
{
public:
    explicit MapSettingsReader(const MapSettings &settings)
        : AbstractRequestExecuter(Json), m_settings(settings) {}
    bool executeJson(Module::RequestContext &context, const QJsonDocument &body,
                     QJsonObject &result) override;

private:
    const MapSettings m_settings;
};

} // namespace Axl::Account
