#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <map>

namespace Axl::RestDb {

// One field of a data description: an item (a scalar) or an array of items.
class RestDataBase
{
public:
    enum Kind { Item = 1, Array = 2 };

    RestDataBase(int kind, const QString &name, const QString &description, bool required);
    RestDataBase(const RestDataBase &other) = default;
    RestDataBase &operator=(const RestDataBase &other) = default;
    virtual ~RestDataBase();

    // A deep copy of the field, owned by the caller.
    virtual RestDataBase *clone() const = 0;

    int kind() const { return m_kind; }
    const QString &name() const { return m_name; }
    const QString &description() const { return m_description; }
    bool isRequired() const { return m_required; }

private:
    int m_kind;
    QString m_name;
    QString m_description;
    bool m_required;
};

// A scalar field; the data type is a QVariant::Type number.
class RestDataItem : public RestDataBase
{
public:
    RestDataItem(const QString &name, const QString &description, bool sortable, bool filterable,
                 int dataType, int length = 0, bool required = false);
    ~RestDataItem() override;

    RestDataBase *clone() const override;

    bool isSortable() const { return m_sortable; }
    bool isFilterable() const { return m_filterable; }
    int dataType() const { return m_dataType; }
    int length() const { return m_length; }
    const QVariant &value() const { return m_value; }
    void setValue(const QVariant &value) { m_value = value; }

    // "boolean", "integer", "int64", "double", "string", "date", "time",
    // "datetime", "uuid", or "invalid" for any other type.
    static QString typeName(int dataType);

private:
    bool m_sortable;
    bool m_filterable;
    int m_dataType;
    int m_length;
    QVariant m_value;
};

// A named list of child fields (sub-records); owns its children.
class RestDataArray : public RestDataBase
{
public:
    RestDataArray(const QString &name, const QString &description, bool required = false);
    RestDataArray(const RestDataArray &other);
    RestDataArray &operator=(const RestDataArray &other);
    ~RestDataArray() override;

    RestDataBase *clone() const override;

    // Takes ownership of `field`.
    void append(RestDataBase *field);
    const QVector<RestDataBase *> &children() const { return m_children; }

private:
    QVector<RestDataBase *> m_children;
};

// The fields of one format of a data description, by name, in the order in
// which they were added. Owns its fields; copies are deep.
class RestDataFieldTable
{
public:
    using const_iterator = QVector<RestDataBase *>::const_iterator;

    RestDataFieldTable() = default;
    RestDataFieldTable(const RestDataFieldTable &other);
    RestDataFieldTable &operator=(const RestDataFieldTable &other);
    RestDataFieldTable(RestDataFieldTable &&other) noexcept;
    RestDataFieldTable &operator=(RestDataFieldTable &&other) noexcept;
    ~RestDataFieldTable();

    // Takes ownership of `field`. A field of the same name is replaced in
    // its place and deleted (unless it is the same object).
    void insert(RestDataBase *field);

    // The field of that name, or null.
    RestDataBase *value(const QString &name) const;
    bool contains(const QString &name) const { return m_index.contains(name); }
    int size() const { return m_fields.size(); }
    bool isEmpty() const { return m_fields.isEmpty(); }
    QStringList names() const;
    const QVector<RestDataBase *> &list() const { return m_fields; }

    const_iterator begin() const { return m_fields.cbegin(); }
    const_iterator end() const { return m_fields.cend(); }

private:
    void clear();

    QVector<RestDataBase *> m_fields;
    QHash<QString, int> m_index;
};

// The data description of a route: a named set of fields per output format
// (1 "list", 2 "detail"). Owns every field; copies are deep.
class RestDataStruct
{
public:
    enum Format { List = 1, Detail = 2, ListAndDetail = List | Detail };

    // The "void" description: routes that return no data.
    RestDataStruct();
    RestDataStruct(const QString &name, const QString &description);

    // Takes ownership of `field`. Bit 0 of `formats` puts it into the list
    // table, bit 1 into the detail table (a clone when both are set).
    void addField(RestDataBase *field, int formats);

    // Adds an array whose children are clones of the item fields of
    // `source` (its detail fields when `formats` includes detail and the
    // source has them, else its list fields).
    void addArray(const QString &name, const QString &description, bool required,
                  const RestDataStruct &source, int formats);

    RestDataBase *field(const QString &name, int format) const;
    const RestDataFieldTable &fields(int format) const;
    QStringList fieldNames(int format) const;
    bool hasFormat(int format) const { return m_tables.count(format) != 0; }

    // "list", "list, detail" (or "detail"); empty for the "void" description.
    QString formatsText() const;

    const QString &name() const { return m_name; }
    const QString &description() const { return m_description; }

private:
    QString m_name;
    QString m_description;
    // A standard map, so that a copy clones the fields at once.
    std::map<int, RestDataFieldTable> m_tables;
};

} // namespace Axl::RestDb
