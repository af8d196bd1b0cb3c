#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QPair>
#include <QString>
#include <QUuid>
#include <QVariant>

namespace Axl::RestDb {
class RestDataStruct;
template <typename T>
class ListQuery;
} // namespace Axl::RestDb

namespace Axl::Server {

// One user session as the server describes it outside the session store:
// sent by the store's signals when a session is used or ends, and answered
// by the session list routes.
class Session
{
public:
    enum FinishReason {
        NotFinished = 0,
        LoggedOut = 1,
        Expired = 2,
        Reason3 = 3,
        UserLocked = 4,
    };

    QUuid sesId() const { return m_sesId; }
    void setSesId(const QUuid &id) { m_sesId = id; }
    QDateTime sesStartTime() const { return m_sesStartTime; }
    void setSesStartTime(const QDateTime &t) { m_sesStartTime = t; }
    QDateTime sesLastTime() const { return m_sesLastTime; }
    void setSesLastTime(const QDateTime &t) { m_sesLastTime = t; }
    QDateTime sesFinishTime() const { return m_sesFinishTime; }
    void setSesFinishTime(const QDateTime &t) { m_sesFinishTime = t; }
    QString sesHost() const { return m_sesHost; }
    void setSesHost(const QString &v) { m_sesHost = v; }
    QString sesUser() const { return m_sesUser; }
    void setSesUser(const QString &v) { m_sesUser = v; }
    QString sesDescription() const { return m_sesDescription; }
    void setSesDescription(const QString &v) { m_sesDescription = v; }
    QString sesLastRoute() const { return m_sesLastRoute; }
    void setSesLastRoute(const QString &v) { m_sesLastRoute = v; }
    int sesFinishReason() const { return m_sesFinishReason; }
    void setSesFinishReason(int v) { m_sesFinishReason = v; }
    bool sesCurrent() const { return m_sesCurrent; }
    void setSesCurrent(bool v) { m_sesCurrent = v; }
    QString requestMethod() const { return m_requestMethod; }
    void setRequestMethod(const QString &v) { m_requestMethod = v; }
    QString requestBody() const { return m_requestBody; }
    void setRequestBody(const QString &v) { m_requestBody = v; }
    QString sesLogin() const { return m_sesLogin; }
    void setSesLogin(const QString &v) { m_sesLogin = v; }
    QString sesUserName() const { return m_sesUserName; }
    void setSesUserName(const QString &v) { m_sesUserName = v; }
    bool sesUserAdmin() const { return m_sesUserAdmin; }
    void setSesUserAdmin(bool v) { m_sesUserAdmin = v; }

    // The JSON letter of a finish reason: "U", "T", "L", "F"; empty otherwise.
    static QString finishReasonLetter(int reason);

    // A session id (its text form, as the store keeps it) read as a UUID.
    static QUuid idToUuid(const QByteArray &sessionId);

private:
    QUuid m_sesId;
    QDateTime m_sesStartTime;
    QDateTime m_sesLastTime;
    QDateTime m_sesFinishTime;
    QString m_sesHost;
    QString m_sesUser;
    QString m_sesDescription;
    QString m_sesLastRoute;
    int m_sesFinishReason = 0;
    bool m_sesCurrent = false;
    QString m_requestMethod;
    QString m_requestBody;
    QString m_sesLogin;
    QString m_sesUserName;
    bool m_sesUserAdmin = false;
};

// Registers the record with Qt's meta-type system under "Session", so it can
// travel through queued signal connections. Safe to call more than once.
void registerSessionMetaType();

// The data description "session".
RestDb::RestDataStruct sessionDescription();

QJsonObject sessionToJson(const Session &session);
QJsonArray sessionsToJson(const QList<Session *> &sessions);
// The records of the query's current page, in the query's order.
QJsonArray sessionPageToJson(const RestDb::ListQuery<Session> &query);

// The column table of session records for in-memory list queries.
QList<QPair<int, QString>> sessionFieldNames();
QVariant sessionFieldValue(const Session *session, int column);

} // namespace Axl::Server

Q_DECLARE_METATYPE(Axl::Server::Session)
