#pragma once

#include <QByteArray>
#include <QString>
#include <QUuid>

namespace Axl::Server {

// The token a client without cookies sends in the "Auth-Token" header: the
// Base64 text of the compact JSON object {"sess_id": ..., "usr_id": ...}.
// The session id alone makes a token valid.
class AuthToken
{
public:
    AuthToken() = default;
    AuthToken(const QUuid &usrId, const QByteArray &sessId);

    QUuid usrId() const { return m_usrId; }
    QByteArray sessId() const { return m_sessId; }
    void setUsrId(const QUuid &id) { m_usrId = id; }
    void setSessId(const QByteArray &id) { m_sessId = id; }

    // A token is valid when it names a user or a session.
    bool isValid() const;

    // Standard Base64 with padding of the compact JSON object.
    QByteArray toBase64() const;

    // Reads a token text. Characters outside the Base64 alphabet are
    // skipped. An unreadable text gives an empty token and fills `error`.
    static AuthToken parse(const QByteArray &text, QString &error);

private:
    QUuid m_usrId;
    QByteArray m_sessId;
};

} // namespace Axl::Server
