/*
 * Table model listing program modules with a check box showing, and changing, whether the current
 * user account holds each one. setUser resets the model so every box is redrawn for the new
 * account. setData writes a check straight into that account, and flags makes only the second
 * column checkable.
 */
#include "client/windows/usrmoduletablemodel.h"

namespace Axl::Client {

using Accounts::ProgModule;

const ColumnSpec UsrModuleTableModel::kColumns[ColumnCount] = {
    {QT_TRANSLATE_NOOP("TableModel", "Название модуля"), 80, Qt::AlignLeft},
    {QT_TRANSLATE_NOOP("TableModel", "Доступен"), 20, Qt::AlignLeft},
};

UsrModuleTableModel::UsrModuleTableModel(QObject *parent)
    : RecordTableModel(kColumns, ColumnCount, Removal::Keep, parent)
{
}

void UsrModuleTableModel::setUser(Accounts::UserAccount *user)
{
    beginResetModel();
    m_user = user;
    endResetModel();
}

bool UsrModuleTableModel::granted(const ProgModule &module) const
{
    // With no account every box reads unchecked; whether a module is held is decided by its id,
    // not by its pointer.
    return m_user && m_user->hasModule(&module);
}

QVariant UsrModuleTableModel::recordData(const ProgModule &module, int column, int role) const
{
    const Qt::CheckState check = granted(module) ? Qt::Checked : Qt::Unchecked;
    switch (role) {
    case Qt::DisplayRole:
        if (column == NameColumn)
            return module.name();
        break;
    case Qt::EditRole:
        return column == NameColumn ? QVariant(module.name()) : QVariant(check);
    case kSortRole:
        // The check column sorts on a bool, so unchecked modules sort before checked ones in
        // ascending order.
        return column == NameColumn ? QVariant(module.name()) : QVariant(granted(module));
    case Qt::CheckStateRole:
        if (column == GrantedColumn)
            return check;
        break;
    case Qt::TextAlignmentRole:
        return alignmentOf(column);
    }
    return QVariant();
}

bool UsrModuleTableModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    ProgModule *module = recordAt(index);
    // Only a check-state change in the check column, on a valid row, with an account set, is
    // taken; anything else is refused.
    if (!module || !m_user || role != Qt::CheckStateRole || index.column() != GrantedColumn)
        return false;
    if (value.toInt() == Qt::Checked) {
        // Checking a module the account already holds adds no duplicate.
        if (!m_user->hasModule(module))
            m_user->addModule(module);
    } else {
        // removeModule changes nothing for a module pointer not in the list.
        m_user->removeModule(module);
    }
    emit dataChanged(index, index);
    return true;
}

Qt::ItemFlags UsrModuleTableModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags result = RecordTableModel::flags(index);
    if (index.isValid() && index.column() == GrantedColumn)
        result |= Qt::ItemIsUserCheckable;
    return result;
}

} // namespace Axl::Client
