#pragma once

#include <QJsonObject>
#include <QString>

namespace Axl::Client {

// The three CSV files of one carriage's prognosis data, written into a
// folder the operator chose: the carriage line, its wear parameters and
// their prognosis values. Fields are separated by ";", lines end with a
// line feed, text is UTF-8; decimals have six places, a decimal comma and no
// group separators; a missing day count is an empty field.
namespace CarriageExport {

struct FileNames
{
    QString carriage;    // <folder>/<number>.csv
    QString parameters;  // <folder>/<number>_параметры.csv
    QString prognoz;     // <folder>/<number>_прогноз.csv
};

// The carriage number made safe as part of a file name: path separators,
// "..", control characters and characters file systems refuse become "_";
// an empty number becomes "_".
QString safeNumber(const QString &number);
// The three names (native separators), always inside `folder`.
FileNames fileNames(const QString &folder, const QString &number);

// The contents of the three files, from the carriage's prognosis object.
QByteArray carriageContent(const QJsonObject &object);
// The parameters file; also collects the prognosis file.
QByteArray parametersContent(const QJsonObject &object, QByteArray &prognoz);

// Writes the carriage file, then the parameters file, then the prognosis
// file. A file that cannot be written gives false with "Ошибка создания
// файла: %1" and its error text; the later files are not written, those
// written before stay. When any of the three names is a symbolic link,
// nothing is written and the same text names the link.
bool write(const QString &folder, const QString &number, const QJsonObject &object, QString &error);

} // namespace CarriageExport

} // namespace Axl::Client
