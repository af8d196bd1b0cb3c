#pragma once

#include "client/windows/recordtablemodel.h"
#include "lib/wear/loadsession.h"

namespace Axl::Client {

// The load sessions of the server: load time and file name. Removing a row
// deletes its session; the key of a row is its lds_id.
class LoadSessionTableModel : public RecordTableModel<Wear::LoadSession>
{
    Q_OBJECT

public:
    enum Column { TimeColumn, FileNameColumn, ColumnCount };
    static const ColumnSpec kColumns[ColumnCount];
    // How the load time is shown.
    static constexpr char kTimeFormat[] = "dd.MM.yyyy HH:mm";

    explicit LoadSessionTableModel(QObject *parent = nullptr);

    // Column 0 of the first session with that id, invalid when none.
    QModelIndex indexOfSession(qint64 id) const;

protected:
    QVariant recordData(const Wear::LoadSession &session, int column, int role) const override;
    QVariant keyOf(const Wear::LoadSession &session) const override;
};

} // namespace Axl::Client
