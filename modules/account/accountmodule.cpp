/*
 * Registers the user administration handler below "/api/usr": the constructor gives the base path
 * to the request interface, and init hands over the server objects before adding the handler.
 */
#include "modules/account/accountmodule.h"

#include "modules/account/userhandler.h"

AccountModule::AccountModule(QObject *parent)
    : QObject(parent)
    , HttpDbRequestInterface(QStringLiteral("/api/usr"))
{
}

AccountModule::~AccountModule() = default;

QStringList AccountModule::basePaths() const
{
    return {m_basePath};
}

bool AccountModule::init(Axl::Server::ServerData *serverData,
                         Axl::RestDb::DataBaseManager *dbManager, QString &)
{
    setServerObjects(serverData, dbManager);
    addHandler(new Axl::Account::UserHandler(serverData));
    return true;
}
