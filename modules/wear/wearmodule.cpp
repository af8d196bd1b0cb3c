/*
 * Serves the wear module below "/api/ldm". On init it takes the server's objects and registers its
 * single LoadmodHandler.
 */
#include "wearmodule.h"

#include "modules/wear/loadmodhandler.h"

WearModule::WearModule() : HttpDbRequestInterface(QStringLiteral("/api/ldm")) {}

WearModule::~WearModule() = default;

QStringList WearModule::basePaths() const
{
    return {m_basePath};
}

bool WearModule::init(Axl::Server::ServerData *serverData, Axl::RestDb::DataBaseManager *dbManager,
                      QString &)
{
    setServerObjects(serverData, dbManager);
    addHandler(new Axl::Wear::LoadmodHandler(serverData));
    return true;
}
