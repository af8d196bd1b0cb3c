#pragma once

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringView>

#include "lib/wear/errmeasure.h"
#include "lib/wear/measure.h"

namespace Axl::Client {

// Reads a measurement CSV file (Windows-1251, a header line, then one
// measurement of 26 ";"-separated fields a line) into the caller's lists:
// readable lines become measurements, lines with an unreadable number
// become rejected measurements, lines with a wrong field count or time are
// dropped (logged and counted). Measurements that repeat a carriage number
// and minute within the file are collected as duplicates.
class Loader
{
public:
    static constexpr int kFieldCount = 26;

    // The lists stay the caller's, with their records; they are appended
    // to, never cleared.
    Loader(Axl::Wear::MeasureList *measures, Axl::Wear::ErrMeasureList *errMeasures);
    virtual ~Loader();
    Loader(const Loader &) = delete;
    Loader &operator=(const Loader &) = delete;

    // False only when the file cannot be opened (see errorText).
    bool load(const QString &fileName);

    QString errorText() const { return m_errorText; }
    // Keys (Measure::key) met more than once among the good measurements of
    // the file.
    QSet<QString> duplicates() const { return m_duplicates; }
    // Data lines of the last load dropped for a wrong field count or an
    // unreadable time, and those that went to the rejected list.
    int droppedCount() const { return m_dropped; }
    int rejectedCount() const { return m_rejected; }

    // One data line to a new measurement (the caller owns it), or null with
    // `error` set. `flagged` tells that a number could not be read: the
    // record, with 0 in those fields, belongs to the rejected list.
    static Axl::Wear::Measure *parseLine(const QString &line, bool &flagged, QString &error);
    // "dd.MM.yyyy h:mm" (one blank between) as local time; invalid when it
    // cannot be read.
    static QDateTime parseTime(QStringView text);

protected:
    bool loadFile(const QString &fileName);

private:
    Axl::Wear::MeasureList *m_measures;
    Axl::Wear::ErrMeasureList *m_errMeasures;
    QString m_errorText;
    QSet<QString> m_duplicates;
    int m_dropped = 0;
    int m_rejected = 0;
};

} // namespace Axl::Client
