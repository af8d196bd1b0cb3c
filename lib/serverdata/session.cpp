/*
 * Gives Session its JSON and table forms: a data description of thirteen fields, converters of one
 * session, a list or a query page into JSON objects, and column-number access used with
 * sessionFieldNames. The finish reason is stored as a number; the JSON shows it as one letter from
 * a fixed table, while sessionFieldValue returns the number itself. Column numbers in
 * sessionFieldNames and sessionFieldValue must stay in step, each number naming the same field in
 * both.
 */
#include "lib/serverdata/session.h"

#include "lib/restdb/dbutils.h"
#include "lib/restdb/listquery.h"
#include "lib/restdb/restdatastruct.h"

#include <QCoreApplication>
#include <QHash>

namespace Axl::Server {

using RestDb::DbUtils;
using RestDb::RestDataItem;
using RestDb::RestDataStruct;

namespace {

const QHash<int, QString> &finishReasonLetters()
{
    // Reasons missing from the table and NotFinished both give a null string; e.g. Expired gives
    // "T".
    static const QHash<int, QString> letters{
        {Session::NotFinished, QString()},
        {Session::LoggedOut, QStringLiteral("U")},
        {Session::Expired, QStringLiteral("T")},
        {Session::Reason3, QStringLiteral("L")},
        {Session::UserLocked, QStringLiteral("F")},
    };
    return letters;
}

// Translations use the context Session, so the description texts are looked up under that name.
QString tr(const char *text)
{
    return QCoreApplication::translate("Session", text);
}

} // namespace

QString Session::finishReasonLetter(int reason)
{
    return finishReasonLetters().value(reason);
}

QUuid Session::idToUuid(const QByteArray &sessionId)
{
    // The id bytes are read as Latin-1 text; text that is not in a UUID form gives a null QUuid.
    return QUuid(QString::fromLatin1(sessionId));
}

void registerSessionMetaType()
{
    // Registers the type both under its own name and under the plain alias Session, so lookups by
    // either name find it.
    qRegisterMetaType<Session>();
    qRegisterMetaType<Session>("Session");
}

RestDataStruct sessionDescription()
{
    RestDataStruct description(QStringLiteral("session"),
                               tr("Описание структуры информации о сессии пользователя системы"));
    // Every field is added with true, true and placement 1; the lambda varies only the name, text,
    // type, length and whether the field is required.
    const auto add = [&description](const char *name, const char *text, QVariant::Type type, int length,
                                    bool required) {
        description.addField(new RestDataItem(QString::fromLatin1(name), tr(text), true, true, int(type), length,
                                              required),
                             1);
    };
    add("ses_id", "Идентификатор сессии", QVariant::String, 50, true);
    add("ses_user", "Пользователь системы", QVariant::String, 200, true);
    add("ses_host", "IP адрес компьютера пользователя", QVariant::String, 200, true);
    add("ses_start_time", "Начало сессии", QVariant::DateTime, 0, true);
    add("ses_last_time", "Последнее обращение", QVariant::DateTime, 0, true);
    add("ses_finish_time", "Время завершения сессии", QVariant::DateTime, 0, false);
    add("ses_current", "Признак текущей сессии", QVariant::Bool, 0, true);
    add("ses_description", "Описание", QVariant::String, 2000, false);
    add("ses_lastroute", "Название последнего маршрута", QVariant::String, 250, false);
    add("ses_finish_reason", "Причина завершения", QVariant::String, 250, false);
    add("ses_login", "Логин пользователя", QVariant::String, 100, false);
    add("ses_user_name", "ФИО пользователя", QVariant::String, 250, false);
    add("ses_user_admin", "Признак администратора", QVariant::Bool, 0, false);
    return description;
}

QJsonObject sessionToJson(const Session &session)
{
    // Null text is turned into an empty string before it goes into the JSON value.
    const auto text = [](const QString &value) { return QJsonValue(value.isNull() ? QString(QLatin1String("")) : value); };
    QJsonObject object;
    object.insert(QStringLiteral("ses_id"), DbUtils::toJsonValue(session.sesId()));
    object.insert(QStringLiteral("ses_user"), text(session.sesUser()));
    object.insert(QStringLiteral("ses_host"), text(session.sesHost()));
    object.insert(QStringLiteral("ses_start_time"), DbUtils::toJsonValue(session.sesStartTime()));
    object.insert(QStringLiteral("ses_last_time"), DbUtils::toJsonValue(session.sesLastTime()));
    object.insert(QStringLiteral("ses_finish_time"), DbUtils::toJsonValue(session.sesFinishTime()));
    object.insert(QStringLiteral("ses_current"), session.sesCurrent());
    object.insert(QStringLiteral("ses_description"), text(session.sesDescription()));
    object.insert(QStringLiteral("ses_lastroute"), text(session.sesLastRoute()));
    // The reason number goes out as its letter; an unknown number gives an empty string.
    object.insert(QStringLiteral("ses_finish_reason"), Session::finishReasonLetter(session.sesFinishReason()));
    object.insert(QStringLiteral("ses_login"), text(session.sesLogin()));
    object.insert(QStringLiteral("ses_user_name"), text(session.sesUserName()));
    object.insert(QStringLiteral("ses_user_admin"), session.sesUserAdmin());
    return object;
}

QJsonArray sessionsToJson(const QList<Session *> &sessions)
{
    QJsonArray array;
    // Each pointer is dereferenced, so the list must hold no null entries.
    for (const Session *session : sessions)
        array.append(sessionToJson(*session));
    return array;
}

QJsonArray sessionPageToJson(const RestDb::ListQuery<Session> &query)
{
    QJsonArray array;
    // Only the rows of the query's current page are converted, in the order pageRows returns them.
    const QList<Session *> rows = query.pageRows();
    for (const Session *session : rows)
        array.append(sessionToJson(*session));
    return array;
}

QList<QPair<int, QString>> sessionFieldNames()
{
    return {
        {0, QStringLiteral("ses_id")},          {1, QStringLiteral("ses_start_time")},
        {2, QStringLiteral("ses_last_time")},   {3, QStringLiteral("ses_finish_time")},
        {4, QStringLiteral("ses_host")},        {5, QStringLiteral("ses_user")},
        {6, QStringLiteral("ses_current")},     {7, QStringLiteral("ses_description")},
        {8, QStringLiteral("ses_lastroute")},   {9, QStringLiteral("ses_finish_reason")},
        {10, QStringLiteral("ses_login")},      {11, QStringLiteral("ses_user_name")},
        {12, QStringLiteral("ses_user_admin")},
    };
}

QVariant sessionFieldValue(const Session *session, int column)
{
    // A null session or a column outside 0 to 12 yields an invalid QVariant.
    if (!session)
        return QVariant();
    switch (column) {
    // The id is wrapped with fromValue, so the variant keeps its own type.
    case 0: return QVariant::fromValue(session->sesId());
    case 1: return session->sesStartTime();
    case 2: return session->sesLastTime();
    case 3: return session->sesFinishTime();
    case 4: return session->sesHost();
    case 5: return session->sesUser();
    case 6: return session->sesCurrent();
    case 7: return session->sesDescription();
    case 8: return session->sesLastRoute();
    // Unlike the JSON form, the column value is the reason number, not its letter.
    case 9: return session->sesFinishReason();
    case 10: return session->sesLogin();
    case 11: return session->sesUserName();
    case 12: return session->sesUserAdmin();
    default: return QVariant();
    }
}

} // namespace Axl::Server
