/*
 * Serves the session history request. The caller must be logged in, the request's filter and sort
 * arguments are checked against the session description, and a database connection must be
 * available; after that an empty page is answered. A failure at any of these checks is answered as
 * a JSON error envelope and logged.
 */
#include "server/allsessionstorereader.h"

#include "lib/serverdata/serverdata.h"

#include "lib/http/httpresponse.h"
#include "lib/http/logmessage.h"
#include "lib/restdb/databasemanager.h"
#include "lib/restdb/jsonresponse.h"
#include "lib/restdb/restdatastruct.h"
#include "server/serverrequesthandler.h"
#include "lib/serverdata/session.h"

#include <QJsonArray>
#include <QJsonObject>

namespace Axl::Server {

namespace {

// Answers an error envelope with an empty data object. The error can carry text taken from the
// request, so control characters are escaped before it reaches the log.
void answerFailure(Http::HttpResponse &response, const QString &error)
{
    RestDb::writeJsonResponse(response, QJsonObject(), error, true, 0);
    qWarning("AllSessionStoreReader::service(): %s", qUtf8Printable(Http::LogMessage::escapeControl(error)));
}

} // namespace

AllSessionStoreReader::AllSessionStoreReader(UserSessionStore *store, RestDb::DataBaseManager *dataBaseManager,
                                             ServerData *serverData)
    : AbstractRequestExecuterBase(Json), m_store(store), m_dataBaseManager(dataBaseManager), m_serverData(serverData)
{
}

void AllSessionStoreReader::service(Http::HttpRequest &request, Http::HttpResponse &response)
{
    if (!ServerRequestHandler::requireLogin(m_store, request, response, "AllSessionStoreReader"))
        return;
    const RestDb::RestArguments arguments = ServerRequestHandler::parseArguments(request);

    // The arguments are checked as they would be for a query of the history.
    QString sql;
    QVariantList bindValues;
    QString error;
    // The clauses are built only so that bad arguments are refused. The SQL text and bind values
    // are then dropped.
    if (!arguments.sqlClauses(sessionDescription(), sql, bindValues, error)) {
        answerFailure(response, error);
        return;
    }
    // The connection is taken and handed straight back, so the request fails when the database
    // cannot be reached. Such a failure is counted only when a ServerData was given.
    if (!m_dataBaseManager || !m_dataBaseManager->getConnection(error)) {
        if (m_serverData)
            m_serverData->incDbConnectErrors();
        answerFailure(response, error);
        return;
    }
    m_dataBaseManager->release();

    QJsonObject result;
    result.insert(QStringLiteral("data"), QJsonArray());
    result.insert(QStringLiteral("total_rows"), 0);
    RestDb::writeJsonResponse(response, result, QString(), false, 0);
}

} // namespace Axl::Server
