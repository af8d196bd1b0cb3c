#pragma once

#include <QByteArray>
#include <QString>

class QSettings;

namespace Axl::Server {

// How `usr_hash` is stored. A client sends the lower-case hexadecimal SHA-256
// of its login and password; the server keeps a salted PBKDF2-HMAC-SHA256 of
// that text, written as "pbkdf2-sha256$<iterations>$<salt>$<key>" (salt and
// key in Base64). The stored text records its own iteration count, so a
// changed setting never breaks existing rows. A stored value of exactly 64
// lower-case hexadecimal characters is the older plain form: it is accepted
// once and replaced by the salted form at that login.
class PasswordHash
{
public:
    static constexpr int kDefaultIterations = 600000;
    static constexpr int kSaltLength = 16;
    static constexpr int kKeyLength = 32;

    // What a check of a received hash against a stored one came to.
    enum class Check { Match, Mismatch, NotRun };

    // `sessions/hashIterations` of a settings object on the whole INI file
    // (group and key matched ignoring case); the default when it is missing
    // or not a positive number. Read once at start-up (ServerData keeps the
    // value): a settings object must not be read from connection threads.
    static int iterations(QSettings *settings);

    // True for exactly 64 lower-case hexadecimal characters: the form a
    // client sends, and the plain form older rows hold.
    static bool isReceivedHash(const QString &hash);
    static bool isLegacy(const QString &stored) { return isReceivedHash(stored); }

    // The stored form of a received hash with the iteration count of the
    // server's settings (a settings object on the whole INI file): what a
    // user's usr_hash is set to. Empty when `receivedHash` is not 64
    // lower-case hexadecimal characters.
    static QString toStoredForm(const QString &receivedHash, QSettings *serverSettings);
    // The same with the iteration count read at start-up
    // (ServerDataBase::hashIterations).
    static QString toStoredForm(const QString &receivedHash, int iterations, bool *notRun = nullptr);

    // The stored form of a received hash with a new random salt. Empty when
    // `receivedHash` is not a received hash, or when the derivation could
    // not run (`notRun` is then set).
    //
    // Every derivation runs at once on the calling thread; a server caller
    // holds a slot of the process's DerivationGate while it derives.
    static QString makeStored(const QString &receivedHash, int iterations, bool *notRun = nullptr);
    // The same with a given salt (tests and known answers).
    static QString makeStored(const QString &receivedHash, int iterations, const QByteArray &salt);

    // True when `receivedHash` matches `stored`, compared in constant time.
    // A plain stored form sets `needsUpgrade`. A received hash that is not
    // 64 lower-case hexadecimal characters, or a stored text that is neither
    // form, never matches.
    static bool verify(const QString &receivedHash, const QString &stored, bool *needsUpgrade = nullptr);
    // The same, telling a mismatch from a derivation that could not run.
    static Check check(const QString &receivedHash, const QString &stored, bool *needsUpgrade = nullptr);

    // One derivation of the given cost whose result is thrown away: a login
    // that no user has costs as much as a wrong password of one who exists.
    // False when it could not run.
    static bool deriveForNothing(int iterations);

    // The answer to a request whose derivation could not run.
    static QString busyText();

    // Derivations run so far in this deliverable (tests, statistics).
    static qint64 derivationCount();

    // A short, non-reversible tag of a secret (a session id, a token, a
    // hash) for log lines: the first 8 hexadecimal digits of its SHA-256.
    static QByteArray logDigest(const QByteArray &secret);

private:
    static bool constantTimeEquals(const QByteArray &a, const QByteArray &b);
};

} // namespace Axl::Server
