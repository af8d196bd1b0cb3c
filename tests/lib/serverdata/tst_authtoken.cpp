/*
 * Checks two parts of the server's login data. AuthToken carries a session id and a user id and
 * converts to and from Base64-encoded JSON. PasswordHash turns a received 64-character hex hash
 * into a salted PBKDF2 stored form and verifies against it. Token tests build tokens directly or
 * parse texts, then compare the fields and the error text. Hash tests pin one known derivation,
 * run verify over matching, altered and malformed stored forms, and read the iteration count from
 * a temporary INI file before feeding it to toStoredForm.
 */
#include "lib/serverdata/authtoken.h"
#include "lib/serverdata/passwordhash.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "common/testsupport.h"

using namespace Axl::Server;

class tst_AuthToken : public QObject
{
    Q_OBJECT

private slots:
    void issuedTokenMatchesGoldenBase64()
    {
        // "admin" is not UUID text, so QUuid yields the null UUID; the token is still valid
        // through its session id alone.
        const AuthToken token(QUuid(QStringLiteral("admin")), "{0f8fad5b-d9cb-469f-a165-70867728950e}");
        QVERIFY(token.usrId().isNull());
        QVERIFY(token.isValid());
        // A fixed expected encoding: any change to key names, key order or UUID formatting in
        // toBase64 breaks this comparison.
        QCOMPARE(token.toBase64(),
                 QByteArray("eyJzZXNzX2lkIjoiezBmOGZhZDViLWQ5Y2ItNDY5Zi1hMTY1LTcwODY3NzI4OTUwZX0iLCJ1c3JfaWQiOiJ7MD"
                            "AwMDAwMDAtMDAwMC0wMDAwLTAwMDAtMDAwMDAwMDAwMDAwfSJ9"));
        QString error;
        // Parsing the output again must give back the same session id and the null user id, with
        // no error text.
        const AuthToken back = AuthToken::parse(token.toBase64(), error);
        QVERIFY(error.isEmpty());
        QCOMPARE(back.sessId(), token.sessId());
        QCOMPARE(back.usrId(), QUuid());
    }

    void validityNeedsUserOrSession_data()
    {
        QTest::addColumn<QUuid>("usrId");
        QTest::addColumn<QByteArray>("sessId");
        QTest::addColumn<bool>("valid");
        // A token is valid when at least one of the two ids is present; an empty session together
        // with a null user makes it invalid.
        QTest::newRow("neither") << QUuid() << QByteArray() << false;
        QTest::newRow("session only") << QUuid() << QByteArray("{x}") << true;
        QTest::newRow("user only") << QUuid::createUuid() << QByteArray() << true;
    }

    void validityNeedsUserOrSession()
    {
        QFETCH(QUuid, usrId);
        QFETCH(QByteArray, sessId);
        QFETCH(bool, valid);
        QCOMPARE(AuthToken(usrId, sessId).isValid(), valid);
    }

    void parsesTokenTexts_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("sessId");
        QTest::addColumn<QUuid>("usrId");
        QTest::addColumn<QString>("errorStart");
        const QUuid user(QStringLiteral("{6a2f41a3-c54c-fce8-32d2-0324e1c32e22}"));
        const QByteArray full =
            QByteArray(R"({"sess_id":"s1","usr_id":"{6a2f41a3-c54c-fce8-32d2-0324e1c32e22}"})").toBase64();
        QTest::newRow("object") << full << QByteArray("s1") << user << QString();
        QByteArray noisy = full;
        // Inserting a newline, a space and two symbols at offset 10 checks that the parser drops
        // bytes outside the Base64 alphabet instead of failing.
        noisy.insert(10, "\n !*");
        QTest::newRow("characters outside the alphabet skipped") << noisy << QByteArray("s1") << user << QString();
        // Per its name, this row's user id is not UUID text: parsing reports no error, yet the
        // user id comes back null and the session empty.
        QTest::newRow("user id not a uuid") << QByteArray("eyJ1c3JfaWQiOiJub3BlIn0=") << QByteArray() << QUuid()
                                            << QString();
        // Per the row name, valid JSON that is not an object yields the not-found message; the two
        // rows after it fail earlier and get the error prefix with the parser's detail appended.
        QTest::newRow("array") << QByteArray("WzEsMl0=") << QByteArray() << QUuid()
                               << QStringLiteral("Не найден token сервера аутентификации.");
        QTest::newRow("not json") << QByteArray("bm90IGpzb24=") << QByteArray() << QUuid()
                                  << QStringLiteral("При загрузке token сервера аутентификации обнаружена ошибка: ");
        QTest::newRow("not base64 at all") << QByteArray("%%%") << QByteArray() << QUuid()
                                           << QStringLiteral("При загрузке token сервера аутентификации обнаружена ошибка: ");
    }

    void parsesTokenTexts()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, sessId);
        QFETCH(QUuid, usrId);
        QFETCH(QString, errorStart);
        QString error;
        const AuthToken token = AuthToken::parse(text, error);
        QCOMPARE(token.sessId(), sessId);
        QCOMPARE(token.usrId(), usrId);
        // Rows with an empty errorStart demand no error at all; the others pin only the prefix,
        // since the rest of the text comes from the JSON parser.
        if (errorStart.isEmpty())
            QVERIFY2(error.isEmpty(), qPrintable(error));
        else
            QVERIFY2(error.startsWith(errorStart), qPrintable(error));
    }

    // Stored password forms.

    void storedFormIsSaltedPbkdf2WithItsIterationCount()
    {
        const QString received(64, QLatin1Char('a'));
        // The stored form is split by '$' into the scheme name, the iteration count, then the salt
        // and the derived key in Base64. With the salt fixed the output is deterministic, so it
        // can be compared with a precomputed PBKDF2 result.
        const QString stored = PasswordHash::makeStored(received, 2, "0123456789abcdef");
        // Known answer of PBKDF2-HMAC-SHA256 (password "a" x 64, this salt, 2 rounds).
        QCOMPARE(stored, QStringLiteral("pbkdf2-sha256$2$MDEyMzQ1Njc4OWFiY2RlZg==$"
                                        "35SBq4e0R//W7aZcHrBWr6f3V2yhLyEn4oqfzMK+OHc="));
        // The stored form must stay within 128 characters.
        QVERIFY(stored.size() <= 128);
        QVERIFY(PasswordHash::verify(received, stored));

        // Without an explicit salt, makeStored draws a new one on each call, so two results for
        // one input differ yet both verify.
        const QString a = PasswordHash::makeStored(received, 3);
        const QString b = PasswordHash::makeStored(received, 3);
        QVERIFY(a != b); // a fresh salt each time
        QVERIFY(PasswordHash::verify(received, a));
        QVERIFY(PasswordHash::verify(received, b));
        // The received hash itself must never appear inside the stored form.
        QVERIFY(!a.contains(received));
    }

    void verifiesReceivedHashes_data()
    {
        const QString good = QStringLiteral("5e884898da28047151d0e56f8dc6292773603d0d6aabbdd62a11ef721d1542d8");
        const QString salted = PasswordHash::makeStored(good, 4);
        QString tampered = salted;
        // Replaces the character three from the end, which lies inside the Base64 key field, with
        // A or B, whichever differs from the current one. Only the derived key changes, and
        // verification must then fail.
        tampered[tampered.size() - 3] = tampered.at(tampered.size() - 3) == QLatin1Char('A') ? QLatin1Char('B')
                                                                                             : QLatin1Char('A');
        QTest::addColumn<QString>("received");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("matches");
        QTest::addColumn<bool>("upgrade");
        QTest::newRow("salted match") << good << salted << true << false;
        QTest::newRow("salted other hash") << QString(good).replace(0, 1, QStringLiteral("4")) << salted << false
                                           << false;
        QTest::newRow("salted tampered key") << good << tampered << false << false;
        // A stored value equal to the lowercase received hex is a legacy plain form: it matches
        // and asks for an upgrade. Case differences, 63 characters, an empty or unknown-scheme
        // stored form and zero iterations never match.
        QTest::newRow("legacy plain match") << good << good << true << true;
        QTest::newRow("legacy upper-case stored") << good << good.toUpper() << false << false;
        QTest::newRow("upper-case received") << good.toUpper() << good << false << false;
        QTest::newRow("short received") << good.left(63) << good.left(63) << false << false;
        QTest::newRow("empty stored") << good << QString() << false << false;
        QTest::newRow("unknown scheme") << good << QStringLiteral("md5$1$AA==$AA==") << false << false;
        QTest::newRow("zero iterations") << good << QString(salted).replace(QStringLiteral("$4$"), QStringLiteral("$0$"))
                                         << false << false;
    }

    void verifiesReceivedHashes()
    {
        QFETCH(QString, received);
        QFETCH(QString, stored);
        QFETCH(bool, matches);
        QFETCH(bool, upgrade);
        // needsUpgrade starts at the opposite of the expected value, which proves that verify
        // writes the flag in every row instead of leaving it untouched.
        bool needsUpgrade = !upgrade;
        QCOMPARE(PasswordHash::verify(received, stored, &needsUpgrade), matches);
        QCOMPARE(needsUpgrade, upgrade);
    }

    void iterationsComeFromTheSessionsGroup_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<int>("iterations");
        // Group and key names match in any case; a value that is missing, not a number or negative
        // falls back to kDefaultIterations.
        QTest::newRow("missing") << QByteArray("[sessions]\ncookieName=sid\n") << PasswordHash::kDefaultIterations;
        QTest::newRow("set") << QByteArray("[sessions]\nhashIterations=1000\n") << 1000;
        QTest::newRow("any case") << QByteArray("[Sessions]\nHASHITERATIONS=7\n") << 7;
        QTest::newRow("not a number") << QByteArray("[sessions]\nhashIterations=many\n")
                                      << PasswordHash::kDefaultIterations;
        QTest::newRow("negative") << QByteArray("[sessions]\nhashIterations=-5\n") << PasswordHash::kDefaultIterations;
    }

    void iterationsComeFromTheSessionsGroup()
    {
        QFETCH(QByteArray, ini);
        QFETCH(int, iterations);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.ini"));
        QVERIFY(Axl::Test::writeFile(path, ini));
        QSettings settings(path, QSettings::IniFormat);
        QCOMPARE(PasswordHash::iterations(&settings), iterations);
        // The round trip runs only for counts under 100000, so rows whose count is at or above
        // that skip the derivation.
        if (iterations < 100000) {
            const QString received(64, QLatin1Char('0'));
            const QString stored = PasswordHash::toStoredForm(received, &settings);
            QVERIFY(stored.startsWith(QStringLiteral("pbkdf2-sha256$%1$").arg(iterations)));
            QVERIFY(PasswordHash::verify(received, stored));
            // Input that is not a hash gives an empty stored form instead of a derivation.
            QVERIFY(PasswordHash::toStoredForm(QStringLiteral("not a hash"), &settings).isEmpty());
        }
    }
};

QTEST_GUILESS_MAIN(tst_AuthToken)
#include "tst_authtoken.moc"
