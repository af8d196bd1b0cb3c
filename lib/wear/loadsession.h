/*
 * Holds one load session as plain values: id, time, file name and note, each with a getter and a
 * setter. The measurement XML readers fill one from the msrlist attributes, and the writers put it
 * back there.
 */
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

namespace Axl::Wear {

// One load of measurement files: lds_id, lds_time, lds_filename, lds_note.
class LoadSession
{
public:
    LoadSession() = default;
    // Takes every field as given; the XML readers pass 0 for an lds_id they cannot read.
    LoadSession(qint64 id, const QDateTime &time, const QString &filename, const QString &note);

    // -1 until the session is stored.
    qint64 id() const { return m_id; }
    void setId(qint64 id) { m_id = id; }
    QDateTime time() const { return m_time; }
    void setTime(const QDateTime &time) { m_time = time; }
    QString filename() const { return m_filename; }
    void setFilename(const QString &filename) { m_filename = filename; }
    QString note() const { return m_note; }
    void setNote(const QString &note) { m_note = note; }

private:
    qint64 m_id = -1;
    QDateTime m_time;
    QString m_filename;
    QString m_note;
};

using LoadSessionList = QList<LoadSession *>;

} // namespace Axl::Wear
