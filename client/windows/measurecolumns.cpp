/*
 * Gives each measurement table the same cell text and sort value for a field, so rejected and
 * accepted measurements look and sort alike.
 */
#include "client/windows/measurecolumns.h"

#include "client/windows/formatlocale.h"

namespace Axl::Client {

QVariant measureFieldText(const Wear::MeasureData &measure, MeasureField field, const QString &timeFormat)
{
    switch (field) {
    case MeasureField::Time:
        // An empty format falls back to the locale's short date-time format.
        return timeFormat.isEmpty() ? formatLocale().toString(measure.time(), QLocale::ShortFormat)
                                    : formatLocale().toString(measure.time(), timeFormat);
    case MeasureField::Carriage:
        return measure.crgNum();
    case MeasureField::Section:
        return measure.name();
    case MeasureField::Mileage:
        // Mileage is shown with the formatting locale, but sorts by its raw number below.
        return formatLocale().toString(measure.mileage());
    // None, and any field not listed, yields an empty QVariant.
    case MeasureField::None:
        break;
    }
    return QVariant();
}

QVariant measureFieldSortValue(const Wear::MeasureData &measure, MeasureField field)
{
    switch (field) {
    case MeasureField::Time:
        return measure.time();
    case MeasureField::Carriage:
        return measure.crgNum();
    case MeasureField::Section:
        return measure.name();
    case MeasureField::Mileage:
        return measure.mileage();
    case MeasureField::None:
        break;
    }
    return QVariant();
}

} // namespace Axl::Client
