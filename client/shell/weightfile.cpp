/*
 * Reads a weight coefficient file line by line into a vector of doubles, and on failure returns a
 * translated message that names the offending line or the file.
 */
#include "client/shell/weightfile.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <cmath>

#include "client/shell/valuetext.h"

namespace Axl::Client {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("WeightFile", text);
}

const char *const kOpenFailed = "Ошибка открытия файла %1";
const char *const kNotANumber = "Ошибка преобразования строки '%1' в число";
const char *const kBlankLine = "Пустая строка %1 перед числом в строке %2 файла %3";
const char *const kNoNumbers = "Файл %1 не содержит весовых коэффициентов";

} // namespace

bool loadWeightCoefficients(QString &error, const QString &fileName, QVector<double> &values)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        error = tr(kOpenFailed).arg(fileName);
        return false;
    }
    QTextStream stream(&file);
    // The file is decoded as Windows-1251, whatever the system locale is.
    stream.setCodec("Windows-1251");
    values.clear();

    int lineNumber = 0;
    // The number of the first blank line seen; 0 means none yet, because line numbers start at 1.
    int firstBlank = 0;
    QString line;
    while (stream.readLineInto(&line)) {
        ++lineNumber;
        if (line.trimmed().isEmpty()) {
            if (firstBlank == 0)
                firstBlank = lineNumber;
            continue;
        }
        if (firstBlank != 0) {
            error = tr(kBlankLine).arg(firstBlank).arg(lineNumber).arg(fileName);
            return false;
        }
        bool ok = false;
        // cReadingLocale fails on a comma decimal point or a group separator; a text that the
        // locale does read as infinity or NaN is refused by the isfinite test.
        const double value = cReadingLocale().toDouble(line, &ok);
        if (!ok || !std::isfinite(value)) {
            error = tr(kNotANumber).arg(line);
            return false;
        }
        values.append(value);
    }
    // An empty file, or one with only blank lines, ends here.
    if (values.isEmpty()) {
        error = tr(kNoNumbers).arg(fileName);
        return false;
    }
    return true;
}

} // namespace Axl::Client
