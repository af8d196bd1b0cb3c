/*
 * Builds multipart form-data bodies for uploads, either as a QHttpMultiPart for the network layer
 * or as raw bytes with a caller-chosen boundary. Both give every part the same Content-Type and
 * Content-Disposition, so the two bodies differ only in their boundary.
 */
#include "lib/wear/uploadform.h"

#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>

namespace Axl::Wear {

namespace {

const char kPartContentType[] = "text/xml; charset=UTF-8";

QByteArray disposition(const QString &name)
{
    // The part name doubles as its file name.
    return QStringLiteral("form-data; name=\"%1\"; filename=\"%1\"").arg(name).toUtf8();
}

} // namespace

QByteArray uploadArguments(const QString &fileName, qint64 fileSize)
{
    QJsonObject arguments;
    arguments.insert(QStringLiteral("file_name"), fileName);
    arguments.insert(QStringLiteral("file_size"), fileSize);
    QJsonObject root;
    root.insert(QStringLiteral("arguments"), arguments);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

QHttpMultiPart *makeUploadForm(const QVector<UploadPart> &parts, QObject *parent)
{
    // The form belongs to parent when one is given; with none, the caller must delete it.
    auto *form = new QHttpMultiPart(QHttpMultiPart::FormDataType, parent);
    for (const UploadPart &part : parts) {
        QHttpPart http;
        http.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray(kPartContentType));
        http.setHeader(QNetworkRequest::ContentDispositionHeader, disposition(part.name));
        http.setBody(part.body);
        form->append(http);
    }
    return form;
}

QByteArray encodeUploadForm(const QVector<UploadPart> &parts, const QByteArray &boundary)
{
    QByteArray body;
    for (const UploadPart &part : parts) {
        body += "--" + boundary + "\r\n";
        body += "Content-Type: " + QByteArray(kPartContentType) + "\r\n";
        body += "Content-Disposition: " + disposition(part.name) + "\r\n\r\n";
        body += part.body;
        body += "\r\n";
    }
    // The closing delimiter; with no parts, the body is only this line.
    body += "--" + boundary + "--\r\n";
    return body;
}

QByteArray uploadContentType(const QByteArray &boundary)
{
    return "multipart/form-data; boundary=" + boundary;
}

} // namespace Axl::Wear
