#pragma once

#include <QHashFunctions>
#include <QString>

namespace Axl::RestDb {

// Route options (bit set).
enum RouteOption : int {
    // A request of the route carries a JSON body, read before the executer runs.
    roBodyRequired = 1,
};

// The key of one route: a path pattern below the handler's base path and an
// HTTP method, with the route's texts. Two keys are equal when path and
// method are equal; the other fields do not take part.
class RouteKey
{
public:
    RouteKey() = default;
    // Lookup key: texts empty, options 0.
    RouteKey(const QString &path, const QString &method);
    RouteKey(const QString &path, const QString &description, const QString &structName,
             const QString &method, const QString &formatText, int options,
             const QString &parametersText = QString());

    const QString &path() const { return m_path; }
    const QString &description() const { return m_description; }
    const QString &structName() const { return m_structName; }
    const QString &method() const { return m_method; }
    const QString &formatText() const { return m_formatText; }
    int options() const { return m_options; }
    const QString &parametersText() const { return m_parametersText; }

    // "%1 %2": path, a blank, method.
    QString keyText() const;
    // The words of the set options joined by ", " ("roBodyRequired" or empty).
    QString optionsText() const;

    bool operator==(const RouteKey &other) const
    {
        return m_path == other.m_path && m_method == other.m_method;
    }
    bool operator!=(const RouteKey &other) const { return !(*this == other); }

private:
    QString m_path;
    QString m_description;
    QString m_structName;
    QString m_method;
    QString m_formatText;
    int m_options = 0;
    QString m_parametersText;
};

inline uint qHash(const RouteKey &key, uint seed = 0)
{
    return qHash(key.keyText(), seed);
}

} // namespace Axl::RestDb
