/*
 * Compares and filters list values in memory. compareListValues gives mixed QVariant values a
 * total order: it first ranks each value's class (empty, number, moment, time, text) and only
 * compares values within the same class. ListFilter::accepts applies one filter operator to a
 * value. Range operators use that order, while equality, In and NotIn use QVariant equality.
 * ListQueryText builds the translated error texts shown to the client.
 */
#include "lib/restdb/listquery.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QTime>

#include <cmath>

namespace Axl::RestDb {

namespace {

// Texts the client sees; all through the translation function.
const char *const kNoColumnForFilter = QT_TRANSLATE_NOOP(
    "ListQuery", "Поле filterfield=%1 не доступно для фильтрации");
const char *const kNoColumnForOrder = QT_TRANSLATE_NOOP(
    "ListQuery", "Поле order[%1] не доступно для сортировки");
const char *const kNoFilterValue = QT_TRANSLATE_NOOP(
    "ListQuery", "Не задано значение для поля filterfield=%1");
// The placeholders are filled in the order field, given value and expected type name by
// badFilterValue.
const char *const kBadFilterValue = QT_TRANSLATE_NOOP(
    "ListQuery", "Задано некорректное значение '%2' для поля filterfield=%1, ожидался тип данных %3");

// The context must match the one given to QT_TRANSLATE_NOOP, or the marked texts are not found.
QString trList(const char *text)
{
    return QCoreApplication::translate("ListQuery", text);
}

// Value classes in their sort order; values of different classes compare
// by class, so the ordering stays consistent over mixed columns.
enum ValueClass { EmptyValue = 0, NumberValue, MomentValue, TimeValue, TextValue };

// Bool and the char types count as integral, so true compares as 1 against other numbers.
bool isIntegral(int type)
{
    switch (type) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

bool isFloating(int type)
{
    return type == QMetaType::Double || type == QMetaType::Float;
}

// A null and an empty text both fall into EmptyValue and tie. Any other type goes through
// toString, whose text is handed back so the caller need not convert again.
ValueClass classOf(const QVariant &value, QString *text)
{
    if (!value.isValid() || value.isNull())
        return EmptyValue;
    const int type = value.userType();
    if (isIntegral(type) || isFloating(type))
        return NumberValue;
    if (type == QMetaType::QDate || type == QMetaType::QDateTime)
        return MomentValue;
    if (type == QMetaType::QTime)
        return TimeValue;
    *text = value.toString();
    return text->isEmpty() ? EmptyValue : TextValue;
}

template <typename N>
int threeWay(N a, N b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

int compareNumbers(const QVariant &left, const QVariant &right)
{
    const int lt = left.userType();
    const int rt = right.userType();
    // Signed pairs compare as qint64 and unsigned pairs as quint64, so values above 2^63 keep
    // their order.
    if (isIntegral(lt) && isIntegral(rt)) {
        const bool lu = lt == QMetaType::ULongLong || lt == QMetaType::ULong;
        const bool ru = rt == QMetaType::ULongLong || rt == QMetaType::ULong;
        if (!lu && !ru)
            return threeWay(left.toLongLong(), right.toLongLong());
        if (lu && ru)
            return threeWay(left.toULongLong(), right.toULongLong());
        // One unsigned, one signed: a negative signed value is the smaller.
        const qint64 signedValue = lu ? right.toLongLong() : left.toLongLong();
        const quint64 unsignedValue = lu ? left.toULongLong() : right.toULongLong();
        // Example: left -1 (LongLong) against right 5 (ULongLong) gives c = -1. With the sides
        // swapped, lu is set, c is again -1, and the sign flip returns 1.
        const int c = signedValue < 0 ? -1 : threeWay(quint64(signedValue), unsignedValue);
        return lu ? -c : c;
    }
    const double a = left.toDouble();
    const double b = right.toDouble();
    const bool aNan = std::isnan(a);
    const bool bNan = std::isnan(b);
    // NaN ranks below every number and ties with another NaN, which keeps the order total.
    if (aNan || bNan)
        return aNan && bNan ? 0 : (aNan ? -1 : 1);  // NaN before every number
    return threeWay(a, b);
}

QDateTime momentOf(const QVariant &value)
{
    // A date counts as the start of its day, so it ties with a date-time at 00:00 of that day and
    // precedes any later time on it.
    if (value.userType() == QMetaType::QDate)
        return value.toDate().startOfDay();
    return value.toDateTime();
}

} // namespace

namespace ListQueryText {

QString noColumnForFilter(const QString &field)
{
    return trList(kNoColumnForFilter).arg(field);
}

QString noColumnForOrder(const QString &field)
{
    return trList(kNoColumnForOrder).arg(field);
}

QString noFilterValue(const QString &field)
{
    return trList(kNoFilterValue).arg(field);
}

QString badFilterValue(const QString &field, const QString &value, int dataType)
{
    return trList(kBadFilterValue).arg(field, value, RestDataItem::typeName(dataType));
}

} // namespace ListQueryText

int compareListValues(const QVariant &left, const QVariant &right)
{
    QString leftText;
    QString rightText;
    const ValueClass lc = classOf(left, &leftText);
    const ValueClass rc = classOf(right, &rightText);
    // Values of different classes never reach a value comparison: a number against any text gives
    // -1.
    if (lc != rc)
        return lc < rc ? -1 : 1;
    switch (lc) {
    case EmptyValue:
        return 0;
    case NumberValue:
        return compareNumbers(left, right);
    case MomentValue: {
        const QDateTime a = momentOf(left);
        const QDateTime b = momentOf(right);
        return a < b ? -1 : (b < a ? 1 : 0);
    }
    case TimeValue:
        // Times compare by milliseconds since midnight, so the date part plays no role.
        return threeWay(left.toTime().msecsSinceStartOfDay(), right.toTime().msecsSinceStartOfDay());
    case TextValue: {
        // Texts compare without case, so "abc" and "ABC" tie; the result is reduced to -1, 0 or 1.
        const int c = QString::compare(leftText, rightText, Qt::CaseInsensitive);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    }
    return 0;
}

bool ListFilter::accepts(const QVariant &v) const
{
    switch (type) {
    case FilterField::Ne:
        // Ne, In, NotIn and the default use QVariant equality, not the class order of
        // compareListValues.
        return !(v == value);
    case FilterField::Lt:
        return compareListValues(v, value) < 0;
    case FilterField::Le:
        return compareListValues(v, value) <= 0;
    case FilterField::Gt:
        return compareListValues(v, value) > 0;
    case FilterField::Ge:
        return compareListValues(v, value) >= 0;
    case FilterField::IsNull:
        // This tests QVariant::isNull alone, unlike the class order, which also ranks an empty
        // text as empty.
        return v.isNull();
    case FilterField::NotNull:
        return !v.isNull();
    case FilterField::Like:
        // The filter value must hold a QString, or nothing matches. The match is a plain
        // case-insensitive substring test with no wildcards.
        return value.userType() == QMetaType::QString
               && v.toString().contains(value.toString(), Qt::CaseInsensitive);
    case FilterField::In:
        return values.contains(v);
    case FilterField::NotIn:
        return !values.contains(v);
    case FilterField::Between:
        // The first and last entries are inclusive bounds and the entries between them are
        // ignored. For example, with values [1, 10] a value of 10 passes. An empty list passes
        // nothing.
        return !values.isEmpty() && compareListValues(v, values.first()) >= 0
               && compareListValues(v, values.last()) <= 0;
    case FilterField::InLike: {
        // One case-insensitive substring match among the entries is enough; an empty list passes
        // nothing.
        const QString text = v.toString();
        for (const QVariant &item : values) {
            if (text.contains(item.toString(), Qt::CaseInsensitive))
                return true;
        }
        return false;
    }
    default:
        // Any type not listed above, including plain equality, falls back to QVariant ==.
        return v == value;
    }
}

} // namespace Axl::RestDb
