#pragma once

#include "lib/restdb/restarguments.h"
#include "lib/serverdata/securityprofile.h"
#include "lib/serverdata/usersession.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QString>

namespace Axl::Http {
class HttpRequest;
} // namespace Axl::Http

namespace Axl::RestDb {
class DataBaseManager;
} // namespace Axl::RestDb

namespace Axl::Server {
class ServerData;
} // namespace Axl::Server

namespace Axl::Module {

// What one executer call works with: the parsed arguments, the server data,
// the calling thread's database connection, the caller's session and the
// address its connection comes from, at most one open transaction, and the
// error text and detail of the reply.
//
// Created by the module dispatch for one request and destroyed when the
// executer has returned, on the same connection thread. On destruction a
// transaction still open is rolled back (with a warning) before the
// connection goes back, and a named operation logs its result.
class RequestContext
{
    Q_DECLARE_TR_FUNCTIONS(RequestContext)

public:
    using Session = Server::UserSession<Server::SecurityProfile>;

    // Operation kinds of setDbError().
    enum DbOperation { DbInsert = 0, DbUpdate = 1, DbDelete = 2 };

    RequestContext(RestDb::RestArguments *arguments, Server::ServerData *serverData,
                   RestDb::DataBaseManager *dbManager, const Session &session,
                   const QHostAddress &peerAddress = QHostAddress());
    ~RequestContext();
    RequestContext(const RequestContext &) = delete;
    RequestContext &operator=(const RequestContext &) = delete;

    // The calling thread's connection.
    QSqlDatabase database() const;
    // Makes sure the calling thread holds a working connection (waiting for
    // a free slot at the limit); the reason of a failure goes to `detail`.
    bool checkConnection(QString &detail);

    // One transaction at a time on the thread's connection. A failure is
    // logged, its database text is appended to the error text, and the
    // transaction state stays as it was.
    bool transaction();
    bool commit();
    bool rollback();
    bool isTransactionOpen() const { return m_transactionOpen; }
    // True once a begin or a commit failed: the request has failed, whatever
    // the executer answers.
    bool transactionFailed() const { return m_transactionFailed; }

    QString &errorText() { return m_errorText; }
    const QString &errorText() const { return m_errorText; }
    void setError(const QString &text) { m_errorText = text; }
    // Puts `text` in front of the current error text.
    void prependError(const QString &text) { m_errorText.prepend(text); }
    // After a failed insert, update or delete: the user message of a known
    // database constraint in place of the database text.
    void setDbError(int operation);

    QString &errorDetail() { return m_errorDetail; }
    const QString &errorDetail() const { return m_errorDetail; }
    void setErrorDetail(const QString &text) { m_errorDetail = text; }

    // The path segment at `index`; an empty one without arguments or index.
    RestDb::RestUrlSegment urlSegment(int index) const;
    // 1 list, 2 detail; 1 without arguments.
    int format() const;
    RestDb::RestArguments *arguments() const { return m_arguments; }
    Server::ServerData *serverData() const { return m_serverData; }
    RestDb::DataBaseManager *dbManager() const { return m_dbManager; }
    const Session &session() const { return m_session; }
    // The address the request's connection comes from, not a forwarded one
    // (which the client writes itself); null without a connection.
    QHostAddress peerAddress() const { return m_peerAddress; }

    // The session's profile (null without one) and its user's login.
    Server::SecurityProfile *securityProfile() const;
    QString currentUserLogin() const;

    // The operation logged with its result when the context ends.
    void setOperationName(const QString &name) { m_operationName = name; }
    QString operationName() const { return m_operationName; }

private:
    bool endTransaction(bool commit);
    static QString failureText(const QSqlDatabase &db, const char *fallback);

    RestDb::RestArguments *m_arguments = nullptr;
    Server::ServerData *m_serverData = nullptr;
    RestDb::DataBaseManager *m_dbManager = nullptr;
    Session m_session;
    const QHostAddress m_peerAddress;
    QString m_operationName;
    bool m_transactionOpen = false;
    QString m_errorText;
    QString m_errorDetail;
    bool m_transactionFailed = false;
};

// The transaction of one executer: begin() opens it, commit() ends it, and
// leaving the scope without a commit rolls it back.
//
//     TransactionScope transaction(context);
//     if (!transaction.begin())
//         return false;
//     ... statements; on failure: return false;
//     return transaction.commit();
class TransactionScope
{
public:
    explicit TransactionScope(RequestContext &context) : m_context(context) {}
    ~TransactionScope();
    TransactionScope(const TransactionScope &) = delete;
    TransactionScope &operator=(const TransactionScope &) = delete;

    bool begin();
    bool commit();
    // Rolls back now; the scope's end then does nothing more.
    bool rollback();

private:
    RequestContext &m_context;
    bool m_active = false;
};

// The request's JSON body, which must be an object (the texts of
// parseJsonBody for an empty, oversized or unreadable body).
bool readJsonBody(const Http::HttpRequest &request, QJsonDocument &document, QString &error);

// The non-empty "arguments" object of a body read by readJsonBody.
bool readArguments(const QJsonDocument &document, QJsonObject &arguments, QString &error);

} // namespace Axl::Module
