#include "lib/wear/measurexml.h"

#include <QCoreApplication>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cmath>

namespace Axl::Wear {

namespace {

const char kContext[] = "Axl::Wear::MeasureXml";

QString tr(const char *text)
{
    return QCoreApplication::translate(kContext, text);
}

QString readErrorText(const QString &message)
{
    return tr("Ошибка чтения XML: %1").arg(message);
}
QString lineText(const QString &message, qint64 line)
{
    return tr("%1 (строка %2)").arg(message).arg(line);
}
QString dtdText() { return tr("документ с DTD не принимается"); }
QString noRootText(const QString &name) { return tr("не найден элемент '%1'").arg(name); }
QString badNumberText(const QString &attribute, const QString &value)
{
    return tr("значение '%1' атрибута '%2' не является числом").arg(value, attribute);
}

// The reader's own message with its line.
QString xmlFault(const QXmlStreamReader &xml)
{
    return readErrorText(lineText(xml.errorString(), xml.lineNumber()));
}

QString formatTime(const QDateTime &time)
{
    return time.isValid() ? time.toString(QLatin1String(kDateFormat)) : QString();
}

// "yyyy.MM.dd HH:mm:ss" read field by field: QDateTime::fromString with a
// format costs microseconds per call, which a large upload multiplies.
QDateTime parseTime(const QString &text)
{
    if (text.size() != 19)
        return QDateTime();
    static const char kShape[] = "dddd.dd.dd dd:dd:dd";
    for (int i = 0; i < 19; ++i) {
        const QChar c = text.at(i);
        if (kShape[i] == 'd' ? !(c >= QLatin1Char('0') && c <= QLatin1Char('9')) : c != QLatin1Char(kShape[i]))
            return QDateTime();
    }
    auto number = [&text](int from, int length) {
        int value = 0;
        for (int i = from; i < from + length; ++i)
            value = value * 10 + text.at(i).digitValue();
        return value;
    };
    const QDate date(number(0, 4), number(5, 2), number(8, 2));
    const QTime time(number(11, 2), number(14, 2), number(17, 2));
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    return QDateTime(date, time);
}

// The next token; a DTD becomes an error of the reader.
QXmlStreamReader::TokenType nextToken(QXmlStreamReader &xml)
{
    const QXmlStreamReader::TokenType token = xml.readNext();
    if (token == QXmlStreamReader::DTD) {
        xml.raiseError(dtdText());
        return QXmlStreamReader::Invalid;
    }
    return token;
}

void writeMeasureData(QXmlStreamWriter &xml, const MeasureData &m)
{
    xml.writeAttribute(QStringLiteral("crg_num"), m.crgNum());
    xml.writeAttribute(QStringLiteral("time"), formatTime(m.time()));
    xml.writeAttribute(QStringLiteral("name"), m.name());
    xml.writeAttribute(QStringLiteral("start_code"), m.startCode());
    xml.writeAttribute(QStringLiteral("stop_code"), m.stopCode());
    xml.writeAttribute(QStringLiteral("rail_way"), m.railWay());
    xml.writeAttribute(QStringLiteral("vervalue"), m.vervalue());
    xml.writeAttribute(QStringLiteral("mileage"), QString::number(m.mileage()));
    xml.writeAttribute(QStringLiteral("uncertain"), m.uncertain());
    xml.writeAttribute(QStringLiteral("speed"), QString::number(m.speed()));
    for (int i = 0; i < kWearValueCount; ++i)
        xml.writeAttribute(QLatin1String(kWearXmlNames[i]), QString::number(m.value(i), 'g', 6));
}

void startDocument(QXmlStreamWriter &xml, const LoadSession &session)
{
    xml.setAutoFormatting(false);
    xml.writeStartDocument();
    xml.writeStartElement(QLatin1String(kMsrListElement));
    xml.writeAttribute(QLatin1String(kLdsId), QString::number(session.id()));
    xml.writeAttribute(QLatin1String(kLdsTime), formatTime(session.time()));
    xml.writeAttribute(QLatin1String(kLdsFilename), session.filename());
    xml.writeAttribute(QLatin1String(kLdsNote), session.note());
}

int intAttribute(const QXmlStreamAttributes &attrs, const char *name)
{
    bool ok = false;
    const int value = attrs.value(QLatin1String(name)).toInt(&ok);
    return ok ? value : 0;
}

// A wear value: absent gives 0.0, anything but a finite number a fault.
bool readWearValues(QXmlStreamReader &xml, MeasureData &m)
{
    const QXmlStreamAttributes attrs = xml.attributes();
    for (int i = 0; i < kWearValueCount; ++i) {
        const QLatin1String name(kWearXmlNames[i]);
        if (!attrs.hasAttribute(name))
            continue;
        const QStringRef text = attrs.value(name);
        bool ok = false;
        const double value = text.toDouble(&ok);
        if (!ok || !std::isfinite(value)) {
            xml.raiseError(badNumberText(name, text.toString()));
            return false;
        }
        m.setValue(i, value);
    }
    return true;
}

bool readMeasureData(QXmlStreamReader &xml, MeasureData &m)
{
    const QXmlStreamAttributes attrs = xml.attributes();
    m.setCrgNum(attrs.value(QLatin1String("crg_num")).toString());
    m.setTime(parseTime(attrs.value(QLatin1String("time")).toString()));
    m.setName(attrs.value(QLatin1String("name")).toString());
    m.setStartCode(attrs.value(QLatin1String("start_code")).toString());
    m.setStopCode(attrs.value(QLatin1String("stop_code")).toString());
    m.setRailWay(attrs.value(QLatin1String("rail_way")).toString());
    m.setVervalue(attrs.value(QLatin1String("vervalue")).toString());
    m.setMileage(intAttribute(attrs, "mileage"));
    m.setUncertain(attrs.value(QLatin1String("uncertain")).toString());
    m.setSpeed(intAttribute(attrs, "speed"));
    return readWearValues(xml, m);
}

bool readLast(QXmlStreamReader &xml, Measure &m)
{
    m.setSttId(intAttribute(xml.attributes(), "stt_id"));
    return true;
}

bool readLast(QXmlStreamReader &xml, ErrMeasure &m)
{
    m.setRestored(intAttribute(xml.attributes(), "restored") > 0);
    return true;
}

template <typename Record>
bool readDocument(const QByteArray &document, LoadSession &session, QList<Record *> &list, QString &error)
{
    QXmlStreamReader xml(document);
    const QString root = QLatin1String(kMsrListElement);
    if (!skipToElement(xml, root)) {
        error = xml.hasError() ? xmlFault(xml) : readErrorText(lineText(noRootText(root), xml.lineNumber()));
        return false;
    }
    const QXmlStreamAttributes attrs = xml.attributes();
    bool ok = false;
    qint64 id = attrs.value(QLatin1String(kLdsId)).toLongLong(&ok);
    LoadSession read(ok ? id : 0, parseTime(attrs.value(QLatin1String(kLdsTime)).toString()),
                     attrs.value(QLatin1String(kLdsFilename)).toString(),
                     attrs.value(QLatin1String(kLdsNote)).toString());

    QList<Record *> records;
    const QLatin1String element(kMsrElement);
    while (!xml.atEnd()) {
        if (nextToken(xml) != QXmlStreamReader::StartElement || xml.name() != element)
            continue;
        auto *record = new Record;
        records.append(record);
        if (!readMeasureData(xml, *record) || !readLast(xml, *record))
            break;
    }
    if (xml.hasError()) {
        error = xmlFault(xml);
        qDeleteAll(records);
        return false;
    }
    session = read;
    list.append(records);
    return true;
}

} // namespace

bool skipToElement(QXmlStreamReader &xml, const QString &name)
{
    while (!xml.atEnd()) {
        if (nextToken(xml) == QXmlStreamReader::StartElement && xml.name() == name)
            return true;
    }
    return false;
}

bool writeSessionXml(const LoadSession &session, const MeasureList &measures, QByteArray &out)
{
    out.clear();
    QXmlStreamWriter xml(&out);
    startDocument(xml, session);
    for (const Measure *m : measures) {
        xml.writeEmptyElement(QLatin1String(kMsrElement));
        writeMeasureData(xml, *m);
        xml.writeAttribute(QStringLiteral("stt_id"), QString::number(m->sttId()));
    }
    xml.writeEndDocument();
    return true;
}

bool writeErrMeasuresXml(const LoadSession &session, const ErrMeasureList &errMeasures, QByteArray &out)
{
    out.clear();
    QXmlStreamWriter xml(&out);
    startDocument(xml, session);
    for (const ErrMeasure *m : errMeasures) {
        xml.writeEmptyElement(QLatin1String(kMsrElement));
        writeMeasureData(xml, *m);
        xml.writeAttribute(QStringLiteral("restored"), m->isRestored() ? QStringLiteral("1") : QStringLiteral("0"));
    }
    xml.writeEndDocument();
    return true;
}

bool readMeasuresXml(const QByteArray &document, LoadSession &session, MeasureList &measures, QString &error)
{
    return readDocument(document, session, measures, error);
}

bool readErrMeasuresXml(const QByteArray &document, LoadSession &session, ErrMeasureList &errMeasures,
                        QString &error)
{
    return readDocument(document, session, errMeasures, error);
}

bool weightsToXml(const QVector<double> &weights, QByteArray &out)
{
    out.clear();
    QXmlStreamWriter xml(&out);
    xml.setAutoFormatting(false);
    xml.writeStartDocument();
    xml.writeStartElement(QLatin1String(kWeightListElement));
    for (double w : weights) {
        xml.writeEmptyElement(QLatin1String(kWeightElement));
        xml.writeAttribute(QLatin1String(kWeightAttribute), QString::number(w, 'g', 9));
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    return true;
}

bool readWeightsXml(const QByteArray &document, QVector<double> &weights, QString &error)
{
    QXmlStreamReader xml(document);
    const QString root = QLatin1String(kWeightListElement);
    if (!skipToElement(xml, root)) {
        error = xml.hasError() ? xmlFault(xml) : readErrorText(lineText(noRootText(root), xml.lineNumber()));
        return false;
    }
    QVector<double> read;
    const QLatin1String element(kWeightElement);
    const QLatin1String attribute(kWeightAttribute);
    while (!xml.atEnd()) {
        if (nextToken(xml) != QXmlStreamReader::StartElement || xml.name() != element)
            continue;
        const QStringRef text = xml.attributes().value(attribute);
        bool ok = false;
        const double value = text.toDouble(&ok);
        if (!ok || !std::isfinite(value)) {
            xml.raiseError(badNumberText(attribute, text.toString()));
            break;
        }
        read.append(value);
    }
    if (xml.hasError()) {
        error = xmlFault(xml);
        return false;
    }
    weights += read;
    return true;
}

} // namespace Axl::Wear
