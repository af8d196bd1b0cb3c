/*
 * Keeps a handler's routes in two parallel stores. Descriptions hold a data structure per route
 * key, including the "/<name>/struct" GET routes added automatically. Executers exist only for
 * routes registered with one. Each store is an append-order list of key/value pairs plus a hash
 * from key to list index. Registration goes through addRoute or insertRoute, which store the
 * description, the executer and the struct route, while lookups build a key from path and method
 * only. The handler deletes each distinct executer once and also keeps per-route required program
 * modules. Static helpers render a data structure as a JSON schema for the struct routes.
 */
#include "lib/restdb/abstracthandler.h"

#include "lib/restdb/abstractrequestexecuter.h"
#include "lib/restdb/restarguments.h"

#include <QJsonArray>
#include <QSet>

namespace Axl::RestDb {

namespace {

const QString kGet = QStringLiteral("GET");
const QString kStructPath = QStringLiteral("/%1/struct");
const QString kSchemaDraft4 = QStringLiteral("http://json-schema.org/draft-04/schema#");
const QString kSortableWord = QStringLiteral(" сортируемое");
const QString kFilterableWord = QStringLiteral(" фильтруемое");

// The schema "type" of an item of the given type name.
QString schemaType(const QString &typeName)
{
    // Date, time, datetime and uuid become string in the schema, and the three numeric names
    // become number. Any other name, such as boolean, passes through unchanged.
    static const QSet<QString> strings = {QStringLiteral("string"), QStringLiteral("date"),
                                          QStringLiteral("time"), QStringLiteral("datetime"),
                                          QStringLiteral("uuid")};
    static const QSet<QString> numbers = {QStringLiteral("integer"), QStringLiteral("int64"),
                                          QStringLiteral("double")};
    if (strings.contains(typeName))
        return QStringLiteral("string");
    if (numbers.contains(typeName))
        return QStringLiteral("number");
    return typeName;
}

// "maxLength" of an item, or -1 when the type has none.
int schemaMaxLength(const RestDataItem &item)
{
    // Temporal and uuid types get fixed widths (a Date gives 10, a DateTime 19), while string and
    // byte array items use their declared length. Types without a case return -1 and so get no
    // maxLength.
    switch (item.dataType()) {
    case QVariant::String:
    case QVariant::ByteArray:
        return item.length();
    case QVariant::Date:
        return 10;
    case QVariant::Time:
        return 8;
    case QVariant::DateTime:
        return 19;
    case QVariant::Uuid:
        return 40;
    default:
        return -1;
    }
}

QString schemaPattern(const RestDataItem &item)
{
    // The pattern is not a regular expression. It is a space-led run of words: the type name for
    // types other than string, boolean and invalid, then the sortable and filterable words. For
    // example, a sortable date item gives a space, its type name, then the sortable word.
    QString pattern;
    const QString typeName = RestDataItem::typeName(item.dataType());
    if (typeName != QLatin1String("string") && typeName != QLatin1String("boolean")
        && typeName != QLatin1String("invalid"))
        pattern = QLatin1Char(' ') + typeName;
    if (item.isSortable())
        pattern += kSortableWord;
    if (item.isFilterable())
        pattern += kFilterableWord;
    return pattern;
}

} // namespace

AbstractHandler::AbstractHandler() = default;

AbstractHandler::~AbstractHandler()
{
    // One executer object may serve several routes: delete each one once.
    QSet<AbstractRequestExecuterBase *> owned;
    for (const auto &entry : qAsConst(m_executers))
        owned.insert(entry.second);
    qDeleteAll(owned);
    // The lists are cleared only after the distinct executers have been collected from them,
    // because the set is built from m_executers.
    m_executers.clear();
    m_executerIndex.clear();
    m_descriptions.clear();
    m_descriptionIndex.clear();
    m_requiredModules.clear();
}

void AbstractHandler::addRoute(const QString &path, const QString &description,
                               const QString &method, const RestDataStruct &data,
                               AbstractRequestExecuterBase *executer, const QString &parametersText)
{
    // Only GET routes are registered without roBodyRequired. The method is compared after
    // upper-casing, so "get" also counts as GET.
    const int options = method.toUpper() == kGet ? 0 : roBodyRequired;
    insertRoute(path, description, method, data, executer, options, parametersText);
}

void AbstractHandler::insertRoute(const QString &path, const QString &description,
                                  const QString &method, const RestDataStruct &data,
                                  AbstractRequestExecuterBase *executer, int options,
                                  const QString &parametersText)
{
    // The full key carries the description, struct name, formats, options and parameter text for
    // listings, while later lookups build a key from path and method alone.
    const RouteKey key(path, description, data.name(), method, data.formatsText(), options,
                       parametersText);
    putDescription(key, data);
    // A route without an executer still gets its description, so hasRoute and routeOptions see it
    // while findExecuter returns null for it.
    if (executer)
        putExecuter(key, executer);
    // Every registration also adds or refreshes the GET route "/<name>/struct" for its data
    // structure; registering the same structure again only replaces the stored description.
    addStructRoute(data);
}

void AbstractHandler::addStructRoute(const RestDataStruct &data)
{
    // The struct route has no executer and options 0, so dispatch answers it with the schema and
    // never reads a body for it.
    const RouteKey key(kStructPath.arg(data.name()), data.description(), data.name(), kGet,
                       data.formatsText(), 0);
    putDescription(key, data);
}

void AbstractHandler::putDescription(const RouteKey &key, const RestDataStruct &data)
{
    // A repeated key keeps its list position and the first key's texts; only the data structure is
    // replaced.
    const auto found = m_descriptionIndex.constFind(key);
    if (found != m_descriptionIndex.constEnd()) {
        // The stored key keeps its first texts and options.
        m_descriptions[found.value()].second = data;
        return;
    }
    // The stored index is the position the pair is about to take, so the index and the list stay
    // in step as long as entries are only appended.
    m_descriptionIndex.insert(key, m_descriptions.size());
    m_descriptions.append({key, data});
}

void AbstractHandler::putExecuter(const RouteKey &key, AbstractRequestExecuterBase *executer)
{
    // A new key is appended. For an existing key, the old executer is deleted unless it is the
    // same object or still serves another route. Example: executer A serves two routes and one is
    // rebound to B, so A stays alive for the other route.
    const auto found = m_executerIndex.constFind(key);
    if (found == m_executerIndex.constEnd()) {
        m_executerIndex.insert(key, m_executers.size());
        m_executers.append({key, executer});
        return;
    }
    AbstractRequestExecuterBase *previous = m_executers[found.value()].second;
    m_executers[found.value()].second = executer;
    if (previous == executer)
        return;
    for (const auto &entry : qAsConst(m_executers)) {
        if (entry.second == previous)
            return; // still serves another route
    }
    delete previous;
}

AbstractRequestExecuterBase *AbstractHandler::findExecuter(const QString &path,
                                                           const QString &method) const
{
    const auto found = m_executerIndex.constFind(RouteKey(path, method));
    return found == m_executerIndex.constEnd() ? nullptr : m_executers.at(found.value()).second;
}

bool AbstractHandler::hasRoute(const QString &path, const QString &method) const
{
    return m_descriptionIndex.contains(RouteKey(path, method));
}

RestDataStruct AbstractHandler::findStruct(const QString &path) const
{
    // Linear scan by path only, ignoring the method: the first description in registration order
    // with that path wins, and an unknown path yields an empty structure.
    for (const auto &entry : m_descriptions) {
        if (entry.first.path() == path)
            return entry.second;
    }
    return RestDataStruct();
}

int AbstractHandler::routeOptions(const QString &path, const QString &method) const
{
    const auto found = m_descriptionIndex.constFind(RouteKey(path, method));
    // Unknown routes report 0, meaning no body required.
    return found == m_descriptionIndex.constEnd() ? 0 : m_descriptions.at(found.value()).first.options();
}

int AbstractHandler::routeOptions(const RestArguments &arguments) const
{
    return routeOptions(arguments.routePattern(false), QString::fromLatin1(arguments.method()));
}

QList<RouteKey> AbstractHandler::routes() const
{
    QList<RouteKey> keys;
    keys.reserve(m_descriptions.size());
    for (const auto &entry : m_descriptions)
        keys.append(entry.first);
    return keys;
}

void AbstractHandler::setRequiredModule(const QString &path, const QString &method, int moduleId)
{
    // 0 removes the entry instead of storing it, since requiredModule already returns 0 for absent
    // keys.
    if (moduleId == 0)
        m_requiredModules.remove(RouteKey(path, method));
    else
        m_requiredModules.insert(RouteKey(path, method), moduleId);
}

int AbstractHandler::requiredModule(const QString &path, const QString &method) const
{
    return m_requiredModules.value(RouteKey(path, method), 0);
}

void AbstractHandler::structToJsonSchema(QJsonObject &result, const RestDataStruct &data,
                                         int format)
{
    QJsonObject properties;
    QJsonArray required;
    // Fields are taken for the requested format, and those marked required are collected in field
    // order into the required array.
    for (const RestDataBase *field : data.fields(format)) {
        properties.insert(field->name(), fieldToJsonSchema(field));
        if (field->isRequired())
            required.append(field->name());
    }
    QJsonObject schema;
    schema.insert(QStringLiteral("$schema"), kSchemaDraft4);
    schema.insert(QStringLiteral("description"), data.description());
    // The list format declares the type array and every other format object; additionalProperties
    // is always false.
    schema.insert(QStringLiteral("type"), format == RestDataStruct::List ? QStringLiteral("array")
                                                                         : QStringLiteral("object"));
    schema.insert(QStringLiteral("properties"), properties);
    schema.insert(QStringLiteral("required"), required);
    schema.insert(QStringLiteral("additionalProperties"), false);
    // The schema is placed under data in result, which dispatch then wraps in the reply envelope.
    result.insert(QStringLiteral("data"), schema);
}

QJsonObject AbstractHandler::fieldToJsonSchema(const RestDataBase *field)
{
    QJsonObject schema;
    // A null field gives an empty object instead of failing.
    if (!field)
        return schema;
    // Arrays use their own keys, with data_length and both flags fixed, and list their children
    // under the array's own name. Each child schema also carries its name, since children sit in a
    // list rather than under named keys.
    if (field->kind() == RestDataBase::Array) {
        const auto *array = static_cast<const RestDataArray *>(field);
        QJsonArray children;
        for (const RestDataBase *child : array->children()) {
            QJsonObject childSchema = fieldToJsonSchema(child);
            childSchema.insert(QStringLiteral("name"), child->name());
            children.append(childSchema);
        }
        schema.insert(QStringLiteral("data_type"), QStringLiteral("array"));
        schema.insert(QStringLiteral("data_length"), 0);
        schema.insert(QStringLiteral("sortable"), false);
        schema.insert(QStringLiteral("filterable"), false);
        schema.insert(QStringLiteral("required"), array->isRequired());
        schema.insert(array->name(), children);
        return schema;
    }
    // Kinds other than Array and Item produce an empty schema.
    if (field->kind() != RestDataBase::Item)
        return schema;
    const auto *item = static_cast<const RestDataItem *>(field);
    schema.insert(QStringLiteral("type"), schemaType(RestDataItem::typeName(item->dataType())));
    schema.insert(QStringLiteral("description"), item->description());
    const int maxLength = schemaMaxLength(*item);
    if (maxLength >= 0)
        schema.insert(QStringLiteral("maxLength"), maxLength);
    // The pattern is always inserted, even when it is an empty string.
    schema.insert(QStringLiteral("pattern"), schemaPattern(*item));
    return schema;
}

} // namespace Axl::RestDb
