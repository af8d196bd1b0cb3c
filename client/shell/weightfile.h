#pragma once

#include <QString>
#include <QVector>

namespace Axl::Client {

// Reads a weight file (Windows-1251, one C-locale number a line, "." as the
// decimal point, no group separator: a comma is refused) into `values`,
// which is cleared first. Blank lines may only follow the last number.
// False with `error` set when the file cannot be opened, a line is not a
// finite number (the numbers before it stay in `values`), a blank line
// comes before a number, or the file holds no number at all: uploading such
// a file would replace every stored weight.
bool loadWeightCoefficients(QString &error, const QString &fileName, QVector<double> &values);

} // namespace Axl::Client
