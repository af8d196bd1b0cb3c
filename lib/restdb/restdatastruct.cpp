/*
 * Describes the data a REST route returns: items and arrays are field nodes, a table holds the
 * fields of one output format in insertion order with a name index, and a struct keeps one such
 * table per format. Every pointer handed to append, insert or addField is taken over and deleted
 * by its new owner, and copying an array or table deep-clones through clone(), so no two owners
 * share a node. A struct starts with an empty List table; addField creates the Detail table the
 * first time it puts a field there.
 */
#include "lib/restdb/restdatastruct.h"

#include <utility>

namespace Axl::RestDb {

namespace {

const QString kVoidName = QStringLiteral("void");
const QString kVoidDescription = QStringLiteral("no data returned");
const QString kListWord = QStringLiteral("list");
const QString kDetailWord = QStringLiteral("detail");

// Returned by fields() for a format without a table, so callers always get a reference that stays
// valid and simply iterates to nothing.
const RestDataFieldTable &emptyTable()
{
    static const RestDataFieldTable table;
    return table;
}

} // namespace

// ---------------------------------------------------------------------------

RestDataBase::RestDataBase(int kind, const QString &name, const QString &description, bool required)
    : m_kind(kind), m_name(name), m_description(description), m_required(required)
{
}

RestDataBase::~RestDataBase() = default;

// ---------------------------------------------------------------------------

RestDataItem::RestDataItem(const QString &name, const QString &description, bool sortable,
                           bool filterable, int dataType, int length, bool required)
    : RestDataBase(Item, name, description, required),
      m_sortable(sortable),
      m_filterable(filterable),
      m_dataType(dataType),
      m_length(length)
{
}

RestDataItem::~RestDataItem() = default;

RestDataBase *RestDataItem::clone() const
{
    return new RestDataItem(*this);
}

// A QVariant::Type number to the word shown for it; String and ByteArray both give "string", and
// any type not listed gives "invalid".
QString RestDataItem::typeName(int dataType)
{
    switch (dataType) {
    case QVariant::Bool:
        return QStringLiteral("boolean");
    case QVariant::Int:
        return QStringLiteral("integer");
    case QVariant::LongLong:
        return QStringLiteral("int64");
    case QVariant::Double:
        return QStringLiteral("double");
    case QVariant::String:
    case QVariant::ByteArray:
        return QStringLiteral("string");
    case QVariant::Date:
        return QStringLiteral("date");
    case QVariant::Time:
        return QStringLiteral("time");
    case QVariant::DateTime:
        return QStringLiteral("datetime");
    case QVariant::Uuid:
        return QStringLiteral("uuid");
    default:
        return QStringLiteral("invalid");
    }
}

// ---------------------------------------------------------------------------

RestDataArray::RestDataArray(const QString &name, const QString &description, bool required)
    : RestDataBase(Array, name, description, required)
{
}

// Each child is cloned, so copy and original own separate nodes and each destructor deletes only
// its own.
RestDataArray::RestDataArray(const RestDataArray &other) : RestDataBase(other)
{
    m_children.reserve(other.m_children.size());
    for (const RestDataBase *child : other.m_children)
        m_children.append(child->clone());
}

// The full copy is built before anything changes, so a failing clone leaves this array untouched;
// after the swap the old children sit in the copy and are deleted with it.
RestDataArray &RestDataArray::operator=(const RestDataArray &other)
{
    if (this == &other)
        return *this;
    RestDataArray copy(other);
    RestDataBase::operator=(copy);
    std::swap(m_children, copy.m_children);
    return *this;
}

RestDataArray::~RestDataArray()
{
    qDeleteAll(m_children);
}

RestDataBase *RestDataArray::clone() const
{
    return new RestDataArray(*this);
}

// A null field is ignored; any other is owned by the array from here on.
void RestDataArray::append(RestDataBase *field)
{
    if (field)
        m_children.append(field);
}

// ---------------------------------------------------------------------------

RestDataFieldTable::RestDataFieldTable(const RestDataFieldTable &other) : m_index(other.m_index)
{
    // The index is copied as is because each clone keeps the position of its original.
    m_fields.reserve(other.m_fields.size());
    for (const RestDataBase *field : other.m_fields)
        m_fields.append(field->clone());
}

RestDataFieldTable &RestDataFieldTable::operator=(const RestDataFieldTable &other)
{
    if (this != &other) {
        RestDataFieldTable copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// The source is left empty so its destructor deletes none of the fields now owned here.
RestDataFieldTable::RestDataFieldTable(RestDataFieldTable &&other) noexcept
    : m_fields(std::move(other.m_fields)), m_index(std::move(other.m_index))
{
    other.m_fields.clear();
    other.m_index.clear();
}

RestDataFieldTable &RestDataFieldTable::operator=(RestDataFieldTable &&other) noexcept
{
    if (this != &other) {
        // This table's own fields are deleted first; the swap then leaves the source empty.
        clear();
        std::swap(m_fields, other.m_fields);
        std::swap(m_index, other.m_index);
    }
    return *this;
}

RestDataFieldTable::~RestDataFieldTable()
{
    clear();
}

void RestDataFieldTable::clear()
{
    qDeleteAll(m_fields);
    m_fields.clear();
    m_index.clear();
}

// A new name is appended and indexed by its position; a known name replaces the field in place,
// deleting the old one unless it is the same pointer. Inserting a, b and then another a keeps
// names() as a, b.
void RestDataFieldTable::insert(RestDataBase *field)
{
    if (!field)
        return;
    const auto found = m_index.constFind(field->name());
    if (found == m_index.constEnd()) {
        m_index.insert(field->name(), m_fields.size());
        m_fields.append(field);
        return;
    }
    RestDataBase *&slot = m_fields[found.value()];
    if (slot != field) {
        delete slot;
        slot = field;
    }
}

// Null for a name that is not in the table.
RestDataBase *RestDataFieldTable::value(const QString &name) const
{
    const auto found = m_index.constFind(name);
    return found == m_index.constEnd() ? nullptr : m_fields.at(found.value());
}

QStringList RestDataFieldTable::names() const
{
    QStringList result;
    result.reserve(m_fields.size());
    for (const RestDataBase *field : m_fields)
        result.append(field->name());
    return result;
}

// ---------------------------------------------------------------------------

RestDataStruct::RestDataStruct() : RestDataStruct(kVoidName, kVoidDescription) {}

RestDataStruct::RestDataStruct(const QString &name, const QString &description)
    : m_name(name), m_description(description)
{
    // The List table exists from the start, so hasFormat(List) does not depend on fields being
    // added.
    m_tables.emplace(List, RestDataFieldTable());
}

void RestDataStruct::addField(RestDataBase *field, int formats)
{
    if (!field)
        return;
    // `formats` is a bit mask of List and Detail; with both, the given field goes to List and a
    // clone to Detail, so each table owns its own node.
    const bool toList = formats & List;
    const bool toDetail = formats & Detail;
    if (toList && toDetail) {
        // Clone first: inserting may delete a field of the same name.
        RestDataBase *copy = field->clone();
        m_tables[List].insert(field);
        m_tables[Detail].insert(copy);
    } else if (toList) {
        m_tables[List].insert(field);
    } else if (toDetail) {
        m_tables[Detail].insert(field);
    } else {
        delete field; // taken over, but belongs to no format
    }
}

void RestDataStruct::addArray(const QString &name, const QString &description, bool required,
                              const RestDataStruct &source, int formats)
{
    // Detail is read only when it is asked for and the source has it; asking for Detail from a
    // list-only source copies its List items. Only Item fields are copied, so arrays inside the
    // source are left out.
    const int sourceFormat = (formats & Detail) && source.hasFormat(Detail) ? Detail : List;
    // Nothing is added when the source lacks the chosen format.
    if (!source.hasFormat(sourceFormat))
        return;
    auto *array = new RestDataArray(name, description, required);
    for (const RestDataBase *field : source.fields(sourceFormat)) {
        if (field->kind() == RestDataBase::Item)
            array->append(field->clone());
    }
    addField(array, formats);
}

RestDataBase *RestDataStruct::field(const QString &name, int format) const
{
    const auto table = m_tables.find(format);
    return table == m_tables.end() ? nullptr : table->second.value(name);
}

const RestDataFieldTable &RestDataStruct::fields(int format) const
{
    const auto table = m_tables.find(format);
    return table == m_tables.end() ? emptyTable() : table->second;
}

QStringList RestDataStruct::fieldNames(int format) const
{
    return fields(format).names();
}

QString RestDataStruct::formatsText() const
{
    // The struct built by the default constructor lists no formats; others give "list", "detail"
    // or "list, detail".
    if (m_name == kVoidName)
        return QString();
    QStringList words;
    if (hasFormat(List))
        words.append(kListWord);
    if (hasFormat(Detail))
        words.append(kDetailWord);
    return words.join(QStringLiteral(", "));
}

} // namespace Axl::RestDb
