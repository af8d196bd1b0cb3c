/*
 * Turns the 64-digit lower-case hex hash a client sends into a stored text of the form
 * "pbkdf2-sha256$iterations$salt$key", using a random salt and PBKDF2-HMAC-SHA256. It checks a
 * received hash against either that form or a text isLegacy accepts, which is compared whole.
 * Iteration counts come from settings or from callers and are capped by kMaxIterations. Every
 * derivation goes through derive, which counts it.
 */
#include "lib/serverdata/passwordhash.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QSettings>
#include <QStringList>

#include <openssl/evp.h>

#include <atomic>

namespace Axl::Server {

namespace {

const QString kScheme = QStringLiteral("pbkdf2-sha256");
// Far above any sensible setting; bounds the work a forged stored text can ask for.
constexpr int kMaxIterations = 100000000;

QByteArray randomSalt()
{
    QByteArray salt(PasswordHash::kSaltLength, Qt::Uninitialized);
    QRandomGenerator *generator = QRandomGenerator::system();
    // Each byte comes from the system generator; bounded(256) gives a value from 0 to 255.
    for (int i = 0; i < salt.size(); ++i)
        salt[i] = char(generator->bounded(256));
    return salt;
}

// Fixed texts.
const char kBusyText[] = "Сервер занят. Повторите попытку позже.";

std::atomic<qint64> s_derivations{0};

// PBKDF2-HMAC-SHA256 through OpenSSL; empty when the library failed.
QByteArray derive(const QString &receivedHash, const QByteArray &salt, int iterations)
{
    // The count goes up before the library call, so failed derivations are counted too.
    ++s_derivations;
    const QByteArray password = receivedHash.toUtf8();
    QByteArray key(PasswordHash::kKeyLength, Qt::Uninitialized);
    const int ok = PKCS5_PBKDF2_HMAC(password.constData(), password.size(),
                                     reinterpret_cast<const unsigned char *>(salt.constData()), salt.size(),
                                     iterations, EVP_sha256(), key.size(),
                                     reinterpret_cast<unsigned char *>(key.data()));
    if (ok != 1) {
        qCritical("PasswordHash: PBKDF2 derivation failed");
        return QByteArray();
    }
    return key;
}

} // namespace

int PasswordHash::iterations(QSettings *settings)
{
    if (!settings)
        return kDefaultIterations;
    // Read-only lookups (no group is entered), serialised among our callers.
    static QMutex mutex;
    QMutexLocker locker(&mutex);
    const QString wanted = QStringLiteral("sessions/hashiterations");
    QVariant value;
    // Scans every key so that the lookup ignores case: "Sessions/HashIterations" matches, and the
    // first match wins.
    const QStringList keys = settings->allKeys();
    for (const QString &key : keys) {
        if (key.compare(wanted, Qt::CaseInsensitive) == 0) {
            value = settings->value(key);
            break;
        }
    }
    bool ok = false;
    // Example: " 200000 " reads as 200000. "0", "abc", a value above kMaxIterations, or a missing
    // key (an invalid QVariant whose text is empty) all give kDefaultIterations.
    const int count = value.toString().trimmed().toInt(&ok);
    if (!ok || count <= 0 || count > kMaxIterations)
        return kDefaultIterations;
    return count;
}

bool PasswordHash::isReceivedHash(const QString &hash)
{
    // Exactly 64 lower-case hex digits are accepted; upper-case letters are rejected.
    if (hash.size() != 64)
        return false;
    for (const QChar c : hash) {
        const ushort u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f')))
            return false;
    }
    return true;
}

QString PasswordHash::toStoredForm(const QString &receivedHash, QSettings *serverSettings)
{
    return makeStored(receivedHash, iterations(serverSettings));
}

QString PasswordHash::toStoredForm(const QString &receivedHash, int iterations, bool *notRun)
{
    // An out-of-range count falls back to the default instead of failing.
    return makeStored(receivedHash, iterations > 0 && iterations <= kMaxIterations ? iterations : kDefaultIterations,
                      notRun);
}

QString PasswordHash::makeStored(const QString &receivedHash, int iterations, bool *notRun)
{
    if (notRun)
        *notRun = false;
    // Bad input leaves notRun false; it becomes true only when the derivation itself fails.
    if (!isReceivedHash(receivedHash) || iterations <= 0)
        return QString();
    // With the input checked and a salt given, only the derivation can fail.
    const QString stored = makeStored(receivedHash, iterations, randomSalt());
    if (stored.isEmpty() && notRun)
        *notRun = true;
    return stored;
}

QString PasswordHash::makeStored(const QString &receivedHash, int iterations, const QByteArray &salt)
{
    if (!isReceivedHash(receivedHash) || iterations <= 0 || salt.isEmpty())
        return QString();
    const QByteArray key = derive(receivedHash, salt, iterations);
    if (key.isEmpty())
        return QString();
    // Base64 never contains '$', so check recovers exactly four parts when it splits on it. With
    // 1000 iterations the text starts "pbkdf2-sha256$1000$".
    return QStringList{kScheme, QString::number(iterations), QString::fromLatin1(salt.toBase64()),
                       QString::fromLatin1(key.toBase64())}
        .join(QLatin1Char('$'));
}

bool PasswordHash::verify(const QString &receivedHash, const QString &stored, bool *needsUpgrade)
{
    return check(receivedHash, stored, needsUpgrade) == Check::Match;
}

PasswordHash::Check PasswordHash::check(const QString &receivedHash, const QString &stored, bool *needsUpgrade)
{
    if (needsUpgrade)
        *needsUpgrade = false;
    if (!isReceivedHash(receivedHash))
        return Check::Mismatch;
    if (isLegacy(stored)) {
        // A legacy text is compared whole, in constant time, and a match asks the caller to store
        // the new form.
        const bool equal = constantTimeEquals(receivedHash.toLatin1(), stored.toLatin1());
        if (needsUpgrade)
            *needsUpgrade = equal;
        return equal ? Check::Match : Check::Mismatch;
    }
    const QStringList parts = stored.split(QLatin1Char('$'));
    if (parts.size() != 4 || parts.at(0) != kScheme)
        return Check::Mismatch;
    bool ok = false;
    const int count = parts.at(1).toInt(&ok);
    // The same cap applies to stored texts, so a forged stored count cannot ask for unbounded
    // work.
    if (!ok || count <= 0 || count > kMaxIterations)
        return Check::Mismatch;
    const auto decoded = [](const QString &text, QByteArray &out) {
        // Strict decoding: a bad character, an empty result, or a key that is not kKeyLength bytes
        // gives Mismatch without any derivation.
        const auto result = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        out = result.decoded;
        return result.decodingStatus == QByteArray::Base64DecodingStatus::Ok && !out.isEmpty();
    };
    QByteArray salt;
    QByteArray expected;
    if (!decoded(parts.at(2), salt) || !decoded(parts.at(3), expected) || expected.size() != kKeyLength)
        return Check::Mismatch;
    const QByteArray derived = derive(receivedHash, salt, count);
    // A library failure is reported as NotRun rather than Mismatch, so the caller can tell a
    // server fault from a wrong password.
    if (derived.isEmpty())
        return Check::NotRun;
    return constantTimeEquals(derived, expected) ? Check::Match : Check::Mismatch;
}

bool PasswordHash::deriveForNothing(int iterations)
{
    // The salt is made once per process. The call runs one derivation at the given cost on a fixed
    // input, throws the key away, and reports only whether the library succeeded.
    static const QByteArray salt = randomSalt();
    if (iterations <= 0 || iterations > kMaxIterations)
        iterations = kDefaultIterations;
    return !derive(QString(64, QLatin1Char('0')), salt, iterations).isEmpty();
}

QString PasswordHash::busyText()
{
    return QCoreApplication::translate("PasswordHash", kBusyText);
}

qint64 PasswordHash::derivationCount()
{
    return s_derivations.load();
}

QByteArray PasswordHash::logDigest(const QByteArray &secret)
{
    // Keeps the first 8 of the 64 hex digits of the SHA-256 digest.
    return QCryptographicHash::hash(secret, QCryptographicHash::Sha256).toHex().left(8);
}

bool PasswordHash::constantTimeEquals(const QByteArray &a, const QByteArray &b)
{
    // Only a length difference returns early. Otherwise the loop ORs the XOR of every byte pair,
    // so it visits all bytes wherever the first difference lies.
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (int i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a.at(i)) ^ static_cast<unsigned char>(b.at(i));
    return diff == 0;
}

} // namespace Axl::Server
