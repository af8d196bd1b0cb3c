#pragma once

#include "client/windows/recordtablemodel.h"
#include "lib/accounts/progmodule.h"
#include "lib/accounts/useraccount.h"

namespace Axl::Client {

// The program modules of the server with a check box each: whether the
// edited account may use the module. Checking or unchecking a box adds the
// module to the account or removes it.
class UsrModuleTableModel : public RecordTableModel<Accounts::ProgModule>
{
    Q_OBJECT

public:
    enum Column { NameColumn, GrantedColumn, ColumnCount };
    static const ColumnSpec kColumns[ColumnCount];

    explicit UsrModuleTableModel(QObject *parent = nullptr);

    // The account whose modules the check boxes show; not owned.
    void setUser(Accounts::UserAccount *user);
    Accounts::UserAccount *user() const { return m_user; }

    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

protected:
    QVariant recordData(const Accounts::ProgModule &module, int column, int role) const override;

private:
    bool granted(const Accounts::ProgModule &module) const;

    Accounts::UserAccount *m_user = nullptr;
};

} // namespace Axl::Client
