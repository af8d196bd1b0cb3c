/*
 * Table model of load sessions showing their load time and file name; each row's key is the
 * session id, which indexOfSession looks up.
 */
#include "client/windows/loadsessiontablemodel.h"

#include "client/windows/formatlocale.h"

namespace Axl::Client {

const ColumnSpec LoadSessionTableModel::kColumns[ColumnCount] = {
    {QT_TRANSLATE_NOOP("TableModel", "Время загрузки"), 33, Qt::AlignLeft},
    {QT_TRANSLATE_NOOP("TableModel", "Имя файла"), 66, Qt::AlignLeft},
};

LoadSessionTableModel::LoadSessionTableModel(QObject *parent)
    : RecordTableModel(kColumns, ColumnCount, Removal::Delete, parent)
{
}

QModelIndex LoadSessionTableModel::indexOfSession(qint64 id) const
{
    // The id is wrapped the same way keyOf wraps it, so the two compare equal.
    return indexOfKey(QVariant(id));
}

QVariant LoadSessionTableModel::recordData(const Wear::LoadSession &session, int column, int role) const
{
    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case TimeColumn:
            // Shown to the minute, while the sort role below returns the date-time itself, so
            // sorting is chronological rather than by the text, which starts with the day.
            return formatLocale().toString(session.time(), QString::fromLatin1(kTimeFormat));
        case FileNameColumn:
            return session.filename();
        }
        break;
    case kSortRole:
        switch (column) {
        case TimeColumn:
            return session.time();
        case FileNameColumn:
            return session.filename();
        }
        break;
    case Qt::TextAlignmentRole:
        // Each column uses the alignment from its entry in kColumns.
        return alignmentOf(column);
    }
    return QVariant();
}

QVariant LoadSessionTableModel::keyOf(const Wear::LoadSession &session) const
{
    return QVariant(session.id());
}

} // namespace Axl::Client
