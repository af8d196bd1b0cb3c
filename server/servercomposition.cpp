#include "server/servercomposition.h"

#include "lib/http/filelogger.h"
#include "lib/http/settingsgroup.h"
#include "server/shared/serverdata.h"
#include "server/shared/serverglobals.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

#include <cstdio>

namespace Axl::Server {

namespace {

const char kInitializing[] = "axleon-server инициализация (v: %1) ...";
const char kMissingSection[] = "В ini-файле '%1' не найдена секция [%2].";

const char *const kRequiredGroups[] = {"database", "listener", "default", "sessions"};

ServerData s_serverData;

// Section lines of an INI file ("[name]"), for the groups that QSettings
// does not list because they hold no key.
QStringList sectionLines(const QString &iniPath)
{
    QStringList names;
    QFile file(iniPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return names;
    static const QRegularExpression section(QStringLiteral("^\\s*\\[([^\\]]*)\\]"));
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine());
        const QRegularExpressionMatch match = section.match(line);
        if (!match.hasMatch())
            continue;
        // A group "a/b" (or "a\b") lies inside the top-level group "a".
        QString name = match.captured(1).trimmed();
        name = name.section(QRegularExpression(QStringLiteral("[/\\\\]")), 0, 0);
        if (!name.isEmpty())
            names << name;
    }
    return names;
}

bool containsIgnoreCase(const QStringList &list, const QString &name)
{
    return std::any_of(list.cbegin(), list.cend(),
                       [&name](const QString &item) { return item.compare(name, Qt::CaseInsensitive) == 0; });
}

} // namespace

ServerData *serverData()
{
    return &s_serverData;
}

QString iniFilePath(const QString &programPath)
{
    return QStringLiteral("%1/%2.ini")
        .arg(QCoreApplication::applicationDirPath(), QFileInfo(programPath).baseName());
}

void initSettingsAndLogger(const QString &iniPath, QCoreApplication *application)
{
    serverData()->init(new QSettings(iniPath, QSettings::IniFormat, application));

    auto *loggingSettings = new QSettings(iniPath, QSettings::IniFormat, application);
    if (!Http::beginGroupIgnoreCase(*loggingSettings, QStringLiteral("logging"))
        || Http::valueIgnoreCase(*loggingSettings, QStringLiteral("fileName")).isNull()) {
        return;
    }
    auto *logger = new Http::FileLogger(loggingSettings, 0, application);
    setFileLogger(logger);
    Http::Logger::setVariable(QStringLiteral("version"), appVersion());
    Http::Logger::setVariable(QStringLiteral("host"), fullHostName());
    logger->installMsgHandler();
}

QStringList iniGroups(const QString &iniPath)
{
    QStringList groups = QSettings(iniPath, QSettings::IniFormat).childGroups();
    const QStringList sections = sectionLines(iniPath);
    for (const QString &name : sections) {
        if (name.compare(QLatin1String("General"), Qt::CaseInsensitive) != 0 && !containsIgnoreCase(groups, name))
            groups << name;
    }
    return groups;
}

bool checkIniSections(const QString &iniPath, QString &error)
{
    const QStringList groups = iniGroups(iniPath);
    for (const char *required : kRequiredGroups) {
        const QString name = QString::fromLatin1(required);
        if (!containsIgnoreCase(groups, name)) {
            error = QString::fromUtf8(kMissingSection).arg(iniPath, name);
            return false;
        }
    }
    return true;
}

bool initServer(const QString &iniPath, QCoreApplication *application, QString &error)
{
    Q_UNUSED(application)
    logInfo(QString::fromUtf8(kInitializing).arg(appVersion()));
    if (!checkIniSections(iniPath, error))
        return false;
    return true;
}

void reportStartupFailure(const QString &text)
{
    if (fileLogger()) {
        logCritical(text);
        return;
    }
    const QByteArray bytes = (text + QLatin1Char('\n')).toLocal8Bit();
    fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    fflush(stderr);
}

} // namespace Axl::Server
