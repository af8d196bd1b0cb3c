/*
 * Turns measurement and weight lists into compact XML and back with QXmlStreamReader and
 * QXmlStreamWriter. Writers open the msrlist root with the session attributes, add one empty msr
 * element per record and close everything with writeEndDocument. Readers find the root with
 * skipToElement, read its session attributes, then build one record per msr element through
 * readRecord, which maps attribute names to Field slots, shares repeated texts through a TextPool
 * and parses numbers and times with fast paths. Records and session are built in locals and handed
 * to the caller only when the reader ends without error, so a failed read leaves the caller's data
 * as it was.
 */
#include "lib/wear/measurexml.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <charconv>
#include <cmath>

namespace Axl::Wear {

namespace {

// Translation context of every message in this file.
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
    // An invalid time is written as an empty attribute, which parseTime reads back as an invalid
    // QDateTime because its size is not 19.
    return time.isValid() ? time.toString(QLatin1String(kDateFormat)) : QString();
}

// "yyyy.MM.dd HH:mm:ss" read field by field: QDateTime::fromString with a
// format costs microseconds per call, which a large upload multiplies.
QDateTime parseTime(const QChar *text, int size)
{
    // Only the exact 19-character shape is accepted; any other length, including an absent
    // attribute, gives an invalid QDateTime.
    if (size != 19)
        return QDateTime();
    // A 'd' marks a position that must hold an ASCII digit; every other character of the shape
    // must appear literally.
    static const char kShape[] = "dddd.dd.dd dd:dd:dd";
    for (int i = 0; i < 19; ++i) {
        const ushort c = text[i].unicode();
        if (kShape[i] == 'd' ? !(c >= '0' && c <= '9') : c != ushort(kShape[i]))
            return QDateTime();
    }
    // Digits are already checked, so each step only appends one digit: number(14, 2) over "07"
    // gives 0, then 0 * 10 + 7 = 7.
    auto number = [text](int from, int length) {
        int value = 0;
        for (int i = from; i < from + length; ++i)
            value = value * 10 + (text[i].unicode() - '0');
        return value;
    };
    const QDate date(number(0, 4), number(5, 2), number(8, 2));
    const QTime time(number(11, 2), number(14, 2), number(17, 2));
    // The digit check lets a month 13 or an hour 25 through; QDate and QTime reject such fields,
    // and the whole time is then invalid.
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    return QDateTime(date, time);
}

QDateTime parseTime(const QStringRef &text)
{
    return parseTime(text.unicode(), text.size());
}

// The next token; a DTD becomes an error of the reader.
QXmlStreamReader::TokenType nextToken(QXmlStreamReader &xml)
{
    // After raiseError the reader reports an error and atEnd() turns true, so every loop built on
    // this call stops at a DTD.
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
    // Wear attributes take their names from kWearXmlNames in index order, the table fieldOf reads
    // them back with, and 6 significant digits: 0.1234567 is written as 0.123457.
    for (int i = 0; i < kWearValueCount; ++i)
        xml.writeAttribute(QLatin1String(kWearXmlNames[i]), QString::number(m.value(i), 'g', 6));
}

void startDocument(QXmlStreamWriter &xml, const LoadSession &session)
{
    // No whitespace is written between elements.
    xml.setAutoFormatting(false);
    xml.writeStartDocument();
    // The root is left open here; writeEndDocument in the callers closes it.
    xml.writeStartElement(QLatin1String(kMsrListElement));
    xml.writeAttribute(QLatin1String(kLdsId), QString::number(session.id()));
    xml.writeAttribute(QLatin1String(kLdsTime), formatTime(session.time()));
    xml.writeAttribute(QLatin1String(kLdsFilename), session.filename());
    xml.writeAttribute(QLatin1String(kLdsNote), session.note());
}

// An integer attribute; absent or unreadable gives 0. Plain decimal digits
// are read here, anything else the way QString reads it.
int intValue(const QStringRef &text)
{
    const int size = text.size();
    const QChar *data = text.unicode();
    // A leading minus is skipped by the fast path and applied at the end: "-42" reads as 42, then
    // becomes -42.
    const int from = size > 0 && data[0] == QLatin1Char('-') ? 1 : 0;
    // At most nine digits always fit in an int (999999999 at most); longer texts, a lone "-" and
    // the empty text go to toInt.
    if (size > from && size - from <= 9) {
        int value = 0;
        int i = from;
        for (; i < size; ++i) {
            const ushort c = data[i].unicode();
            if (c < '0' || c > '9')
                break;
            value = value * 10 + (c - '0');
        }
        // Any non-digit, such as in "+5" or " 5", ends the loop early and sends the text to toInt.
        if (i == size)
            return from ? -value : value;
    }
    bool ok = false;
    const int value = text.toInt(&ok);
    // Absent, empty, malformed or out-of-range text gives 0.
    return ok ? value : 0;
}

// A number attribute: "12", "-12.5" and the like are read with
// std::from_chars (the same correctly rounded value QString gives), every
// other form the way QString reads it.
double doubleValue(const QStringRef &text, bool *ok)
{
    const int size = text.size();
    const QChar *data = text.unicode();
    if (size > 0 && size <= 24) {
        char buffer[24];
        int digitsBefore = 0;
        int digitsAfter = 0;
        bool point = false;
        bool plain = true;
        // Only digits, one point and a minus at index 0 keep the text plain; an exponent, a plus
        // sign or a second point ends the scan.
        for (int i = 0; i < size && plain; ++i) {
            const ushort c = data[i].unicode();
            if (c >= '0' && c <= '9')
                ++(point ? digitsAfter : digitsBefore);
            else if (c == '.' && !point)
                point = true;
            else if (!(c == '-' && i == 0))
                plain = false;
            // Also written for the character that ends the scan, but the buffer is parsed only
            // when every character was plain, and then each one is ASCII.
            buffer[i] = char(c);
        }
        if (plain && digitsBefore > 0 && (!point || digitsAfter > 0)) {
            double value = 0.0;
            const auto result = std::from_chars(buffer, buffer + size, value);
            if (result.ec == std::errc() && result.ptr == buffer + size) {
                *ok = true;
                return value;
            }
        }
    }
    return text.toDouble(ok);
}

// Texts that repeat from row to row (carriage, section, codes) share one
// string instead of one copy per row.
class TextPool
{
public:
    QString text(const QStringRef &ref)
    {
        // Empty text is not pooled; an absent attribute gives an empty string.
        if (ref.isEmpty())
            return ref.toString();
        // kSlots is a power of two, so the mask keeps the hash within 0..1023.
        const uint hash = qHash(ref) & (kSlots - 1);
        QString &slot = m_slots[hash];
        // Two texts that hash to one slot replace each other; the answer is still the requested
        // text, only the sharing with earlier rows is lost.
        if (slot != ref)
            slot = ref.toString();
        // The returned QString shares its data with the slot through Qt's implicit sharing, so
        // rows with the same carriage number hold one buffer.
        return slot;
    }

private:
    static constexpr uint kSlots = 1024;
    QString m_slots[kSlots];
};

// The attributes of <msr>, looked up once per element.
enum Field {
    CrgNum,
    Time,
    Name,
    StartCode,
    StopCode,
    RailWay,
    Vervalue,
    Mileage,
    Uncertain,
    Speed,
    SttId,
    Restored,
    FirstWear,
    // FieldCount sizes the refs and present arrays of readRecord: twelve named fields plus one per
    // wear value.
    FieldCount = FirstWear + kWearValueCount
};

const char *fieldName(int field)
{
    static const char *const kNames[FirstWear] = {"crg_num",  "time",     "name",      "start_code",
                                                  "stop_code", "rail_way", "vervalue", "mileage",
                                                  "uncertain", "speed",    "stt_id",   "restored"};
    // Fields from FirstWear on map to kWearXmlNames, so field FirstWear + i is wear value i.
    return field < FirstWear ? kNames[field] : kWearXmlNames[field - FirstWear];
}

// Field of an attribute name, -1 for none. Writers put the attributes in
// one order, so the field after the last one found is tried first.
int fieldOf(const QStringRef &name, int &hint)
{
    // Built once, on the first call, in Field order.
    static const QVector<QLatin1String> kNames = [] {
        QVector<QLatin1String> names;
        for (int i = 0; i < FieldCount; ++i)
            names.append(QLatin1String(fieldName(i)));
        return names;
    }();
    // hint++ returns the matched field and moves the hint on. Written records put stt_id after the
    // wear values while Field puts it before them, so the first wear name and then stt_id each
    // miss the hint and take the full scan.
    if (hint < FieldCount && name == kNames.at(hint))
        return hint++;
    for (int i = 0; i < FieldCount; ++i) {
        if (name == kNames.at(i)) {
            // After a full scan the hint restarts just after the field found.
            hint = i + 1;
            return i;
        }
    }
    return -1;
}

// A wear value: absent gives 0.0, anything but a finite number a fault.
bool readWearValues(QXmlStreamReader &xml, const QStringRef *refs, const bool *present, MeasureData &m)
{
    for (int i = 0; i < kWearValueCount; ++i) {
        // An absent wear value is skipped and keeps the 0.0 of a new record.
        if (!present[i])
            continue;
        const QStringRef &text = refs[i];
        bool ok = false;
        const double value = doubleValue(text, &ok);
        // NaN and infinity are faults even when read as numbers; the first bad value raises the
        // reader's error and stops the record.
        if (!ok || !std::isfinite(value)) {
            xml.raiseError(badNumberText(QLatin1String(kWearXmlNames[i]), text.toString()));
            return false;
        }
        m.setValue(i, value);
    }
    return true;
}

// Overloads picked by the Record type of readRecord: an accepted measurement takes stt_id, with 0
// when it is absent or unreadable.
void setLast(Measure &m, const QStringRef *refs)
{
    m.setSttId(intValue(refs[SttId]));
}

void setLast(ErrMeasure &m, const QStringRef *refs)
{
    // Any value above 0 counts as restored, so "1" and "2" do; "0", absent or unreadable text does
    // not.
    m.setRestored(intValue(refs[Restored]) > 0);
}

template <typename Record>
bool readRecord(QXmlStreamReader &xml, TextPool &pool, Record &m)
{
    // Each ref points into the strings of attrs, which lives until this function returns; absent
    // fields keep a null ref.
    QStringRef refs[FieldCount];
    bool present[FieldCount] = {};
    const QXmlStreamAttributes attrs = xml.attributes();
    int hint = 0;
    for (const QXmlStreamAttribute &attribute : attrs) {
        const int field = fieldOf(attribute.qualifiedName(), hint);
        // The first of repeated names counts (the reader refuses them anyway).
        if (field >= 0 && !present[field]) {
            refs[field] = attribute.value();
            present[field] = true;
        }
    }
    // Absent texts become empty strings, an absent time an invalid QDateTime and absent integers
    // 0.
    m.setCrgNum(pool.text(refs[CrgNum]));
    m.setTime(parseTime(refs[Time]));
    m.setName(pool.text(refs[Name]));
    m.setStartCode(pool.text(refs[StartCode]));
    m.setStopCode(pool.text(refs[StopCode]));
    m.setRailWay(pool.text(refs[RailWay]));
    m.setVervalue(pool.text(refs[Vervalue]));
    m.setMileage(intValue(refs[Mileage]));
    m.setUncertain(pool.text(refs[Uncertain]));
    m.setSpeed(intValue(refs[Speed]));
    // refs + FirstWear and present + FirstWear shift both arrays so that index 0 is the first wear
    // value.
    if (!readWearValues(xml, refs + FirstWear, present + FirstWear, m))
        return false;
    // A record with a bad wear value never gets its stt_id or restored flag; readDocument then
    // deletes it with the rest.
    setLast(m, refs);
    return true;
}

// Read from a device, the reader decodes the document a block at a time
// rather than all of it at once.
template <typename Record>
bool readDocument(QIODevice *device, LoadSession &session, QList<Record *> &list, QString &error)
{
    QXmlStreamReader xml(device);
    const QString root = QLatin1String(kMsrListElement);
    // Stops on the root's start element, so attributes() below belong to the root.
    if (!skipToElement(xml, root)) {
        // Without a reader error the document ended before the root; the message then names the
        // missing element and the last line read.
        error = xml.hasError() ? xmlFault(xml) : readErrorText(lineText(noRootText(root), xml.lineNumber()));
        return false;
    }
    const QXmlStreamAttributes attrs = xml.attributes();
    bool ok = false;
    // An absent or non-numeric lds_id gives 0, not the -1 of an unstored session.
    qint64 id = attrs.value(QLatin1String(kLdsId)).toLongLong(&ok);
    // Kept in a local so that session is only overwritten after a successful read.
    LoadSession read(ok ? id : 0, parseTime(attrs.value(QLatin1String(kLdsTime))),
                     attrs.value(QLatin1String(kLdsFilename)).toString(),
                     attrs.value(QLatin1String(kLdsNote)).toString());

    QList<Record *> records;
    TextPool pool;
    const QLatin1String element(kMsrElement);
    while (!xml.atEnd()) {
        // Every msr start element after the root is read, at any depth; all other tokens are
        // skipped.
        if (nextToken(xml) != QXmlStreamReader::StartElement || xml.name() != element)
            continue;
        auto *record = new Record;
        // The record joins the list before it is read, so a record that fails is freed with the
        // others.
        records.append(record);
        // readRecord has already raised the reader's error, so hasError() below is true.
        if (!readRecord(xml, pool, *record))
            break;
    }
    // Any error, from a bad wear value, a DTD or malformed XML anywhere after the root, drops
    // every record read so far.
    if (xml.hasError()) {
        error = xmlFault(xml);
        qDeleteAll(records);
        return false;
    }
    session = read;
    // Appends, so records already in the caller's list stay in front.
    list.append(records);
    return true;
}

} // namespace

bool skipToElement(QXmlStreamReader &xml, const QString &name)
{
    while (!xml.atEnd()) {
        // Leaves the reader on that start element, so its attributes can be read next.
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
    // Each record is dereferenced, so the list must hold no null pointers.
    for (const Measure *m : measures) {
        xml.writeEmptyElement(QLatin1String(kMsrElement));
        writeMeasureData(xml, *m);
        xml.writeAttribute(QStringLiteral("stt_id"), QString::number(m->sttId()));
    }
    // Closes the root element before ending the document.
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
        // Written as "1" or "0"; the reader treats any value above 0 as restored.
        xml.writeAttribute(QStringLiteral("restored"), m->isRestored() ? QStringLiteral("1") : QStringLiteral("0"));
    }
    xml.writeEndDocument();
    return true;
}

bool readMeasuresXml(QIODevice *device, LoadSession &session, MeasureList &measures, QString &error)
{
    return readDocument(device, session, measures, error);
}

bool readErrMeasuresXml(QIODevice *device, LoadSession &session, ErrMeasureList &errMeasures, QString &error)
{
    return readDocument(device, session, errMeasures, error);
}

bool readMeasuresXml(const QByteArray &document, LoadSession &session, MeasureList &measures, QString &error)
{
    QBuffer buffer;
    // The buffer serves the byte array as a device, so both overloads share one reading path.
    buffer.setData(document);
    buffer.open(QIODevice::ReadOnly);
    return readDocument(&buffer, session, measures, error);
}

bool readErrMeasuresXml(const QByteArray &document, LoadSession &session, ErrMeasureList &errMeasures,
                        QString &error)
{
    QBuffer buffer;
    buffer.setData(document);
    buffer.open(QIODevice::ReadOnly);
    return readDocument(&buffer, session, errMeasures, error);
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
        // 9 significant digits: 0.1234567891 is written as 0.123456789.
        xml.writeAttribute(QLatin1String(kWeightAttribute), QString::number(w, 'g', 9));
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    return true;
}

bool readWeightsXml(const QByteArray &document, QVector<double> &weights, QString &error)
{
    // Parses the byte array directly, with no device.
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
            // Leaves the loop with the raised error, which the check below reports.
            break;
        }
        read.append(value);
    }
    if (xml.hasError()) {
        error = xmlFault(xml);
        return false;
    }
    // Appended only after the whole document read without error.
    weights += read;
    return true;
}

} // namespace Axl::Wear
