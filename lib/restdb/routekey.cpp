/*
 * Builds route keys and their two derived texts. keyText joins path and method, and it is also
 * what qHash hashes, so two keys that compare equal hash alike. optionsText spells the set option
 * bits as words.
 */
#include "lib/restdb/routekey.h"

#include <QStringList>

namespace Axl::RestDb {

RouteKey::RouteKey(const QString &path, const QString &method) : m_path(path), m_method(method) {}

RouteKey::RouteKey(const QString &path, const QString &description, const QString &structName,
                   const QString &method, const QString &formatText, int options,
                   const QString &parametersText)
    : m_path(path),
      m_description(description),
      m_structName(structName),
      m_method(method),
      m_formatText(formatText),
      m_options(options),
      m_parametersText(parametersText)
{
}

QString RouteKey::keyText() const
{
    return m_path + QLatin1Char(' ') + m_method;
}

QString RouteKey::optionsText() const
{
    QStringList words;
    // Only roBodyRequired is spelled out, so a key with options 0 gives an empty text.
    if (m_options & roBodyRequired)
        words.append(QStringLiteral("roBodyRequired"));
    return words.join(QStringLiteral(", "));
}

} // namespace Axl::RestDb
