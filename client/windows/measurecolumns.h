#pragma once

#include <QLocale>
#include <QVariant>

#include "lib/wear/measuredata.h"

namespace Axl::Client {

// The fields of a measurement (accepted or rejected) that the measurement
// tables show, with the same texts and sort values in every table.
enum class MeasureField { None, Time, Carriage, Section, Mileage };

// Cell text of a field, numbers and dates in the formatting locale; the
// time in `timeFormat`, or in the locale's short format when it is empty.
QVariant measureFieldText(const Wear::MeasureData &measure, MeasureField field,
                          const QString &timeFormat = QString());
// Typed sort value of a field.
QVariant measureFieldSortValue(const Wear::MeasureData &measure, MeasureField field);

} // namespace Axl::Client
