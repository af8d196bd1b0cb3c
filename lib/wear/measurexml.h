#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVector>

#include "lib/wear/errmeasure.h"
#include "lib/wear/loadsession.h"
#include "lib/wear/measure.h"

class QIODevice;
class QXmlStreamReader;

namespace Axl::Wear {

// The measurement document: <msrlist lds_id lds_time lds_filename lds_note>
// with one empty <msr> per measurement, UTF-8, no indentation; wear values
// with 6 significant digits. Accepted measurements end with stt_id,
// rejected ones with restored (1 or 0). Writers always succeed.
bool writeSessionXml(const LoadSession &session, const MeasureList &measures, QByteArray &out);
bool writeErrMeasuresXml(const LoadSession &session, const ErrMeasureList &errMeasures, QByteArray &out);

// Read a measurement document: the session attributes of msrlist into
// session and one new record per msr element appended to the list (the
// caller owns them). The whole document must be well-formed, without a
// DTD, with every wear value a finite number; otherwise the answer is false
// with "Ошибка чтения XML: %1" in error, and neither the session nor the
// list is changed.
bool readMeasuresXml(const QByteArray &document, LoadSession &session, MeasureList &measures,
                     QString &error);
bool readErrMeasuresXml(const QByteArray &document, LoadSession &session, ErrMeasureList &errMeasures,
                        QString &error);
// The same from an open device, read from its current position on.
bool readMeasuresXml(QIODevice *device, LoadSession &session, MeasureList &measures, QString &error);
bool readErrMeasuresXml(QIODevice *device, LoadSession &session, ErrMeasureList &errMeasures, QString &error);

// The weight document: <weight_list> with one <w v="..."/> per weight,
// 9 significant digits. The writer always succeeds.
bool weightsToXml(const QVector<double> &weights, QByteArray &out);
// Appends the weights in order; a weight that is not a finite number or an
// XML fault gives false with "Ошибка чтения XML: %1" and appends nothing.
bool readWeightsXml(const QByteArray &document, QVector<double> &weights, QString &error);

// Reads on to the next start element of that name; false when the document
// ends or breaks first. A DTD breaks the document.
bool skipToElement(QXmlStreamReader &xml, const QString &name);

} // namespace Axl::Wear
