#pragma once

#include <QString>
#include <QVariant>

class QSettings;

namespace Axl::Http {

// INI group and key names are matched without regard to case, as the server
// has always done on its original platform. These helpers resolve the name
// as it is written in the file once, then read with it.

// The top-level group of the file whose name equals `group` ignoring case,
// as written in the file; empty when there is none.
QString findGroup(const QSettings &settings, const QString &group);

// Enters the group `group` (ignoring case) at the top level. Returns false
// and enters nothing when the file has no such group.
bool beginGroupIgnoreCase(QSettings &settings, const QString &group);

// The key of the current group whose name equals `key` ignoring case, as
// written in the file; `key` itself when there is none.
QString findKey(const QSettings &settings, const QString &key);

// The value of `key` (ignoring case) in the current group, or `defaultValue`.
QVariant valueIgnoreCase(const QSettings &settings, const QString &key,
                         const QVariant &defaultValue = QVariant());

} // namespace Axl::Http
