#pragma once

#include <QJsonObject>

#include "lib/wear/carriage.h"
#include "lib/wear/crgparameter.h"

namespace Axl::Client {

// The wear parameters of one carriage read from the carriage's prognosis
// object (GET ldm/carriage/<number>/prognozvalue): every element of
// crg_parameters becomes a CrgParameter of `carriage` with its day points,
// appended to `rim` when its type is the rim, else to `flange`. The caller
// owns the new parameters (and through them their day points).
void readPrognozParameters(const QJsonObject &object, Axl::Wear::Carriage *carriage,
                           Axl::Wear::CrgParameterList &rim, Axl::Wear::CrgParameterList &flange);

// True when the day count is a count of days: neither "none computed"
// (negative) nor "no limit in sight".
bool hasDayCount(int days);

} // namespace Axl::Client
