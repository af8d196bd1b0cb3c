#pragma once

#include "client/windows/recordtablemodel.h"
#include "lib/accounts/useraccount.h"

namespace Axl::Client {

// The user accounts of the server: last, first and middle name and login.
// The window owns the accounts; the key of a row is its login.
class UsersListTableModel : public RecordTableModel<Accounts::UserAccount>
{
    Q_OBJECT

public:
    enum Column { LastNameColumn, FirstNameColumn, MiddleNameColumn, LoginColumn, ColumnCount };
    static const ColumnSpec kColumns[ColumnCount];

    explicit UsersListTableModel(QObject *parent = nullptr);

    // Index (column 0) of the first account with exactly that login.
    QModelIndex indexOfLogin(const QString &login) const;

protected:
    QVariant recordData(const Accounts::UserAccount &user, int column, int role) const override;
    QVariant keyOf(const Accounts::UserAccount &user) const override;
};

} // namespace Axl::Client
