#include "lib/module/requestcontext.h"

#include "lib/http/httprequest.h"
#include "lib/http/logmessage.h"
#include "lib/restdb/abstractrequestexecuter.h"
#include "lib/restdb/databasemanager.h"
#include "lib/restdb/jsonresponse.h"
#include "lib/serverdata/serverdata.h"

#include <QSqlError>

#include <exception>

namespace Axl::Module {

namespace {

const char kOpenTransaction[] = "ВНИМАНИЕ! Контекст запроса содержит незавершенную транзакцию!";
const char kResult[] = "%1. Результат: %2";
const char kSuccess[] = "Успешно";
const char kInterrupted[] = "Выполнение прервано исключением.";
const char kEmptyArguments[] = "Список аргументов для метода пуст.";
const char kBadArguments[] = "Недопустимые аргументы для метода.";
// Stand in for the database text when the driver gives none (a connection
// that is already closed), so a failed call never reads as an empty error.
const char kBeginFailed[] = "Не удалось начать транзакцию.";
const char kCommitFailed[] = "Не удалось зафиксировать транзакцию.";
const char kRollbackFailed[] = "Не удалось откатить транзакцию.";
const char kNoDbManager[] = "Не задан менеджер подключений к базе данных.";

const QString kArgumentsKey = QStringLiteral("arguments");

QString forLog(const QString &text)
{
    return Http::LogMessage::escapeControl(text);
}

// The executer defaults of the REST library put their texts into a context
// through this function; installed once when this library is loaded.
void setContextError(RequestContext &context, const QString &text)
{
    context.setError(text);
}

const bool s_errorSetterInstalled = [] {
    RestDb::AbstractRequestExecuterBase::setContextErrorSetter(&setContextError);
    return true;
}();

} // namespace

RequestContext::RequestContext(RestDb::RestArguments *arguments, Server::ServerData *serverData,
                               RestDb::DataBaseManager *dbManager, const Session &session,
                               const QHostAddress &peerAddress)
    : m_arguments(arguments)
    , m_serverData(serverData)
    , m_dbManager(dbManager)
    , m_session(session)
    , m_peerAddress(peerAddress)
{
    Q_UNUSED(s_errorSetterInstalled);
}

RequestContext::~RequestContext()
{
    // An executer that left its transaction open (an early return, an
    // exception) must not leave it running on a connection that is kept
    // for the thread's next request.
    if (m_transactionOpen) {
        qWarning("%s", qUtf8Printable(tr(kOpenTransaction)));
        if (m_dbManager) {
            QSqlDatabase db = m_dbManager->database();
            if (!db.rollback())
                qCritical("RequestContext::rollback(): %s",
                          qUtf8Printable(forLog(db.lastError().text())));
        }
        m_transactionOpen = false;
    }
    if (m_dbManager)
        m_dbManager->release();
    if (!m_operationName.isEmpty()) {
        // Destroyed while an exception unwinds the executer: whatever the
        // error text says, the operation did not succeed.
        const bool interrupted = std::uncaught_exceptions() > 0;
        const QString result = !m_errorText.isEmpty() ? m_errorText
                                                      : interrupted ? tr(kInterrupted) : tr(kSuccess);
        const QString line = QString::fromUtf8(kResult).arg(m_operationName, result);
        qInfo("%s", qUtf8Printable(forLog(line)));
    }
}

QSqlDatabase RequestContext::database() const
{
    return m_dbManager ? m_dbManager->database() : QSqlDatabase();
}

bool RequestContext::checkConnection(QString &detail)
{
    if (!m_dbManager) {
        detail = tr(kNoDbManager);
        return false;
    }
    return m_dbManager->getConnection(detail);
}

QString RequestContext::failureText(const QSqlDatabase &db, const char *fallback)
{
    // A closed connection refuses without touching its last error, which
    // may still hold an earlier request's text.
    const QString text = db.isOpen() ? db.lastError().text().trimmed() : QString();
    return text.isEmpty() ? tr(fallback) : text;
}

bool RequestContext::transaction()
{
    QSqlDatabase db = database();
    if (db.transaction()) {
        m_transactionOpen = true;
        return true;
    }
    const QString text = failureText(db, kBeginFailed);
    qCritical("RequestContext::transaction(): %s", qUtf8Printable(forLog(text)));
    m_errorText += text;
    m_transactionFailed = true;
    return false;
}

bool RequestContext::commit()
{
    return endTransaction(true);
}

bool RequestContext::rollback()
{
    return endTransaction(false);
}

bool RequestContext::endTransaction(bool commit)
{
    QSqlDatabase db = database();
    if (commit ? db.commit() : db.rollback()) {
        m_transactionOpen = false;
        return true;
    }
    const QString text = failureText(db, commit ? kCommitFailed : kRollbackFailed);
    if (commit) {
        qCritical("RequestContext::commit(): %s", qUtf8Printable(forLog(text)));
        m_transactionFailed = true;
    } else {
        qCritical("RequestContext::rollback(): %s", qUtf8Printable(forLog(text)));
    }
    m_errorText += text;
    return false;
}

void RequestContext::setDbError(int operation)
{
    if (m_serverData)
        m_errorText = m_serverData->constraintMessage(operation, m_errorText);
}

RestDb::RestUrlSegment RequestContext::urlSegment(int index) const
{
    if (!m_arguments)
        return RestDb::RestUrlSegment();
    return m_arguments->segments().value(index);
}

int RequestContext::format() const
{
    return m_arguments ? m_arguments->format() : int(RestDb::RestArguments::ListFormat);
}

Server::SecurityProfile *RequestContext::securityProfile() const
{
    return m_session.profile();
}

QString RequestContext::currentUserLogin() const
{
    return m_session.login();
}

// ---------------------------------------------------------------- TransactionScope

TransactionScope::~TransactionScope()
{
    if (m_active)
        m_context.rollback();
}

bool TransactionScope::begin()
{
    if (m_active)
        return true;
    m_active = m_context.transaction();
    return m_active;
}

bool TransactionScope::commit()
{
    if (!m_active)
        return false;
    const bool ok = m_context.commit();
    // A failed commit has ended the transaction on the server; the scope's
    // end still rolls back to be sure nothing stays open.
    if (ok)
        m_active = false;
    return ok;
}

bool TransactionScope::rollback()
{
    if (!m_active)
        return true;
    m_active = false;
    return m_context.rollback();
}

// ---------------------------------------------------------------- body readers

bool readJsonBody(const Http::HttpRequest &request, QJsonDocument &document, QString &error)
{
    return RestDb::parseJsonBody(request.getBody(), document, error);
}

bool readArguments(const QJsonDocument &document, QJsonObject &arguments, QString &error)
{
    if (!document.isObject()) {
        error = RequestContext::tr(kBadArguments);
        return false;
    }
    arguments = document.object().value(kArgumentsKey).toObject();
    if (arguments.isEmpty()) {
        error = RequestContext::tr(kEmptyArguments);
        return false;
    }
    return true;
}

} // namespace Axl::Module
