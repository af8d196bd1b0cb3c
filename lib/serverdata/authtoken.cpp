/*
 * Writes and reads the Auth-Token text. toBase64 builds a compact JSON object and Base64-encodes
 * it, and parse undoes those two steps. When the decoded bytes are not JSON, or are JSON but not
 * an object, parse returns an empty token together with an error text.
 */
#include "lib/serverdata/authtoken.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

namespace Axl::Server {

namespace {

QString tokenParseErrorText(const QString &detail)
{
    return QCoreApplication::translate("AuthToken",
                                       "При загрузке token сервера аутентификации обнаружена ошибка: %1")
        .arg(detail);
}

QString tokenNotFoundText()
{
    return QCoreApplication::translate("AuthToken", "Не найден token сервера аутентификации.");
}

} // namespace

AuthToken::AuthToken(const QUuid &usrId, const QByteArray &sessId)
    : m_usrId(usrId), m_sessId(sessId)
{
}

bool AuthToken::isValid() const
{
    return !m_usrId.isNull() || !m_sessId.isEmpty();
}

QByteArray AuthToken::toBase64() const
{
    // QJsonObject keeps its members in key order, which is the order the
    // token is written in: "sess_id" first, then "usr_id".
    QJsonObject object;
    object.insert(QStringLiteral("sess_id"), QString::fromLatin1(m_sessId));
    object.insert(QStringLiteral("usr_id"), m_usrId.toString(QUuid::WithBraces));
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toBase64();
}

AuthToken AuthToken::parse(const QByteArray &text, QString &error)
{
    const QByteArray json = QByteArray::fromBase64(text);
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    // A null document means the decoded bytes did not parse, and the parser's own error string
    // goes into the message.
    if (document.isNull()) {
        error = tokenParseErrorText(parseError.errorString());
        return AuthToken();
    }
    // Valid JSON that is an array or a scalar is reported as a missing token, not as a parse
    // error.
    if (!document.isObject()) {
        error = tokenNotFoundText();
        return AuthToken();
    }
    const QJsonObject object = document.object();
    AuthToken token;
    // Missing or non-string members read as empty strings, so the id comes out null and the
    // session empty. Such a token comes back without an error, and isValid() then gives false.
    token.m_usrId = QUuid(object.value(QStringLiteral("usr_id")).toString());
    token.m_sessId = object.value(QStringLiteral("sess_id")).toString().toLatin1();
    return token;
}

} // namespace Axl::Server
