/*
 * Constructor of LoadSession that sets the id, time, file name and note.
 */
#include "lib/wear/loadsession.h"

namespace Axl::Wear {

LoadSession::LoadSession(qint64 id, const QDateTime &time, const QString &filename, const QString &note)
    : m_id(id)
    , m_time(time)
    , m_filename(filename)
    , m_note(note)
{
}

} // namespace Axl::Wear
