#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include "lib/accounts/progmodule.h"
#include "lib/accounts/useraccount.h"
#include "lib/wear/carriage.h"
#include "lib/wear/correlcoef.h"
#include "lib/wear/errmeasure.h"
#include "lib/wear/loadsession.h"
#include "lib/wear/measure.h"

// The client's JSON forms of the records it exchanges with the server. The
// measurement and weight XML documents are those of lib/wear.
namespace Axl::Client {

class ProgModuleDirectory;

// A measurement or rejected measurement object of the carriage routes:
// texts trimmed (absent or null: empty), time as ISO 8601 (else invalid),
// mileage an integer (else -1), the sixteen values numbers (else 0.0),
// stt_id an integer (else -1) or restored a boolean (else false). The speed
// is not read.
void measureFromJson(const QJsonObject &object, Axl::Wear::Measure &measure);
void errMeasureFromJson(const QJsonObject &object, Axl::Wear::ErrMeasure &errMeasure);

// A user object: login and the three names; every pmd_id of prog_modules
// is looked up in the directory (the process-wide one in the first form).
// An id the directory lacks gives false with "В справочниках не найден
// программный модуль с идентификатором [%1]"; the modules added before
// stay in the account.
bool userFromJson(const QJsonObject &object, Axl::Accounts::UserAccount &account, QString &error);
bool userFromJson(const QJsonObject &object, Axl::Accounts::UserAccount &account,
                  const ProgModuleDirectory &directory, QString &error);

// The user body the client sends: usr_login, usr_last_name,
// usr_first_name, usr_middle_name, usr_hash (null when empty) and
// prog_modules. These are the client's forms, apart from the server's.
QJsonObject userToJson(const Axl::Accounts::UserAccount &account);
// {pmd_id, pmd_name} per module, in list order.
QJsonArray progModulesToJson(const Axl::Accounts::ProgModuleList &modules);

// cls_id (default 0) and the eight coefficients (default 0.0) through the
// record's setters.
void correlCoefFromJson(const QJsonObject &object, Axl::Wear::CorrelCoef &coef);

// The carriage object: crg_num (null when empty), crg_days (null for -1),
// crg_state, crg_is_pub.
QJsonObject carriageToJson(const Axl::Wear::Carriage &carriage);

// List elements of the load-session and carriage lists.
void loadSessionFromJson(const QJsonObject &object, Axl::Wear::LoadSession &session);
void carriageFromJson(const QJsonObject &object, Axl::Wear::Carriage &carriage);

// {"arguments": object} as compact JSON (no blanks, no line breaks).
QByteArray wrapArguments(const QJsonObject &object);
// {"arguments": object} as indented JSON.
QByteArray wrapArgumentsIndented(const QJsonObject &object);

} // namespace Axl::Client
