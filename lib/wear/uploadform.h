#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

class QHttpMultiPart;
class QObject;

namespace Axl::Wear {

// Part names of the two multipart uploads (load session, weights).
inline constexpr char kArgumentsPart[] = "arguments.json";
inline constexpr char kMeasuresPart[] = "measures.xml";
inline constexpr char kBadMeasuresPart[] = "bad_measures.xml";
inline constexpr char kWeightsPart[] = "weights.xml";

// One part of an upload: its name and its document.
struct UploadPart
{
    QString name;
    QByteArray body;
};

// The "arguments.json" part: {"arguments": {"file_name", "file_size"}},
// indented.
QByteArray uploadArguments(const QString &fileName, qint64 fileSize);

// The form-data body of the parts in order: every part with Content-Type
// "text/xml; charset=UTF-8" and Content-Disposition
// form-data; name="<name>"; filename="<name>".
QHttpMultiPart *makeUploadForm(const QVector<UploadPart> &parts, QObject *parent = nullptr);

// The same body as raw bytes with the given boundary, and the request's
// Content-Type for it; for senders outside the network layer.
QByteArray encodeUploadForm(const QVector<UploadPart> &parts, const QByteArray &boundary);
QByteArray uploadContentType(const QByteArray &boundary);

} // namespace Axl::Wear
