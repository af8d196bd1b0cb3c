/*
 * Builds the three CSV byte arrays from a carriage's prognosis JSON object and writes them into a
 * chosen folder. safeNumber and fileNames turn the carriage number into three absolute paths
 * inside the folder. write refuses all three if any path is a symbolic link. It then writes them
 * in order through writeFile. writeFile checks again that the file's directory is the folder and
 * that the path is not a link before saving.
 */
#include "client/windows/exportfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QSaveFile>

#include "client/shell/valuetext.h"
#include "client/windows/formatlocale.h"

namespace Axl::Client::CarriageExport {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("CarriageExport", text);
}

// These are translation sources: the local tr looks them up in the "CarriageExport" context when
// the error text is built.
const char *const kCreateFailed = "Ошибка создания файла: %1";
const char *const kOutsideFolder = "имя файла выходит за пределы выбранной папки";
const char *const kLinkedFile = "файл %1 является символической ссылкой";

const QChar kSeparator = QLatin1Char(';');
const QChar kLineFeed = QLatin1Char('\n');

// Refuses C0 controls, DEL, the C1 range 0x80 to 0x9f, and the characters Windows does not allow
// in file names, path separators among them.
bool isRefused(QChar c)
{
    static const QString refused = QStringLiteral("/\\<>:\"|?*");
    return c.unicode() < 0x20 || c.unicode() == 0x7f || (c.unicode() >= 0x80 && c.unicode() < 0xa0)
        || refused.contains(c);
}

QString integer(const QJsonValue &value)
{
    // Passes 0 as the fallback value to jsonToInt.
    return QString::number(jsonToInt(value, 0));
}

QString dayCount(const QJsonValue &value)
{
    // Passing -1 as the fallback lets a missing day count become an empty field; a negative day
    // count from the server also gives an empty field.
    const int days = jsonToInt(value, -1);
    return days < 0 ? QString() : QString::number(days);
}

QString decimal(const QJsonValue &value)
{
    // For example, 1.5 becomes "1,500000": six places, a decimal comma and no grouping.
    return formatLocale().toString(jsonToDouble(value), 'f', 6);
}

QString line(const QStringList &fields)
{
    return fields.join(kSeparator);
}

// A file of the folder that is a symbolic link (even one pointing nowhere)
// would be written through to wherever it points, outside the folder.
bool refuseLink(const QString &path, QString &error)
{
    if (!QFileInfo(path).isSymLink())
        return false;
    error = tr(kCreateFailed).arg(tr(kLinkedFile).arg(path));
    return true;
}

bool writeFile(const QString &folder, const QString &path, const QByteArray &content, QString &error)
{
    // Compares the directory the path resolves to against the folder itself, so a name that
    // reaches a subfolder or a parent is refused.
    if (QFileInfo(path).absolutePath() != QDir(folder).absolutePath()) {
        error = tr(kCreateFailed).arg(tr(kOutsideFolder));
        return false;
    }
    // Checked again here, just before the file is opened, on top of write's check of all three
    // names.
    if (refuseLink(path, error))
        return false;
    QSaveFile file(path);
    // Written in place: an existing file is overwritten, as the export always did.
    file.setDirectWriteFallback(true);
    // A short write also counts as failure, and nothing is final until commit succeeds.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit()) {
        error = tr(kCreateFailed).arg(file.errorString());
        return false;
    }
    return true;
}

} // namespace

QString safeNumber(const QString &number)
{
    QString safe;
    safe.reserve(number.size());
    for (const QChar c : number)
        safe += isRefused(c) ? QLatin1Char('_') : c;
    // Runs after the character pass. For example, "a/../b" becomes "a_.._b" and then "a___b".
    safe.replace(QLatin1String(".."), QLatin1String("_"));
    // An empty result, or a lone ".", becomes "_", so the name never reduces to only a suffix.
    if (safe.isEmpty() || safe == QLatin1String("."))
        safe = QStringLiteral("_");
    return safe;
}

FileNames fileNames(const QString &folder, const QString &number)
{
    // Starts from the folder's absolute path so that the three names are absolute; on Windows
    // toNativeSeparators turns "/" into "\".
    const QString base = QDir(folder).absolutePath() + QLatin1Char('/') + safeNumber(number);
    return {QDir::toNativeSeparators(base + QLatin1String(".csv")),
            QDir::toNativeSeparators(base + QStringLiteral("_параметры.csv")),
            QDir::toNativeSeparators(base + QStringLiteral("_прогноз.csv"))};
}

QByteArray carriageContent(const QJsonObject &object)
{
    // The carriage file is a single line with no trailing line feed; crg_is_pub gives "1" only
    // when it is a JSON true.
    return line({object.value(QLatin1String("crg_num")).toString(),
                 dayCount(object.value(QLatin1String("crg_days"))),
                 integer(object.value(QLatin1String("crg_state"))),
                 object.value(QLatin1String("crg_is_pub")).toBool() ? QStringLiteral("1") : QStringLiteral("0")})
        .toUtf8();
}

QByteArray parametersContent(const QJsonObject &object, QByteArray &prognoz)
{
    QString parameters;
    QString values;
    const QJsonArray list = object.value(QLatin1String("crg_parameters")).toArray();
    for (const QJsonValue &element : list) {
        const QJsonObject parameter = element.toObject();
        parameters += line({integer(parameter.value(QLatin1String("cgp_id"))),
                            parameter.value(QLatin1String("crg_num")).toString(),
                            integer(parameter.value(QLatin1String("cgp_num"))),
                            integer(parameter.value(QLatin1String("cgp_parm_type"))),
                            integer(parameter.value(QLatin1String("cgp_side"))),
                            dayCount(parameter.value(QLatin1String("cgp_days"))),
                            integer(parameter.value(QLatin1String("cgp_state")))});
        // Each parameter line ends with a line feed, so the parameters file ends with one.
        parameters += kLineFeed;
        // The prognosis values are nested in each parameter, so the prognosis file lists them
        // grouped in parameter order.
        const QJsonArray points = parameter.value(QLatin1String("prognoz_values")).toArray();
        for (const QJsonValue &pointValue : points) {
            const QJsonObject point = pointValue.toObject();
            // Line feeds go only between prognosis lines, so that file has no trailing line feed.
            if (!values.isEmpty())
                values += kLineFeed;
            values += line({integer(point.value(QLatin1String("cgp_id"))),
                            integer(point.value(QLatin1String("pzv_day_num"))),
                            jsonDateToText(point.value(QLatin1String("pzv_date"))),
                            decimal(point.value(QLatin1String("pzv_value"))),
                            decimal(point.value(QLatin1String("pzv_smooth_value")))});
        }
    }
    prognoz = values.toUtf8();
    return parameters.toUtf8();
}

bool write(const QString &folder, const QString &number, const QJsonObject &object, QString &error)
{
    const FileNames names = fileNames(folder, number);
    // Nothing is written when any of the three is a link.
    for (const QString &path : {names.carriage, names.parameters, names.prognoz}) {
        if (refuseLink(path, error))
            return false;
    }
    if (!writeFile(folder, names.carriage, carriageContent(object), error))
        return false;
    QByteArray prognoz;
    const QByteArray parameters = parametersContent(object, prognoz);
    // && stops at the first failure: if the parameters file fails, the prognosis file is not
    // attempted, and error keeps the parameters message.
    return writeFile(folder, names.parameters, parameters, error)
        && writeFile(folder, names.prognoz, prognoz, error);
}

} // namespace Axl::Client::CarriageExport
