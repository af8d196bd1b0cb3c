/*
 * Looks up INI groups and keys in QSettings without regard to case. An exact match is tried first.
 * Failing that, the first name in QSettings' own listing that equals the wanted name ignoring case
 * is used.
 */
#include "lib/http/settingsgroup.h"

#include <QSettings>
#include <QStringList>

namespace Axl::Http {

QString findGroup(const QSettings &settings, const QString &group)
{
    const QStringList groups = settings.childGroups();
    if (groups.contains(group))
        return group;
    for (const QString &name : groups) {
        if (name.compare(group, Qt::CaseInsensitive) == 0)
            return name;
    }
    // An empty result stands for "no such group"; beginGroupIgnoreCase() relies on it to enter
    // nothing.
    return QString();
}

bool beginGroupIgnoreCase(QSettings &settings, const QString &group)
{
    const QString actual = findGroup(settings, group);
    if (actual.isEmpty())
        return false;
    settings.beginGroup(actual);
    return true;
}

QString findKey(const QSettings &settings, const QString &key)
{
    if (settings.contains(key))
        return key;
    const QStringList keys = settings.childKeys();
    for (const QString &name : keys) {
        if (name.compare(key, Qt::CaseInsensitive) == 0)
            return name;
    }
    // Returning the asked key when nothing matches makes value() fall back to its default value.
    return key;
}

QVariant valueIgnoreCase(const QSettings &settings, const QString &key, const QVariant &defaultValue)
{
    return settings.value(findKey(settings, key), defaultValue);
}

} // namespace Axl::Http
