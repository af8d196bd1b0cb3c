/*
 * Shows user accounts in four columns of equal width share and finds a row again by its login.
 */
#include "client/windows/userslisttablemodel.h"

namespace Axl::Client {

const ColumnSpec UsersListTableModel::kColumns[ColumnCount] = {
    {QT_TRANSLATE_NOOP("TableModel", "Фамилия"), 25, Qt::AlignLeft},
    {QT_TRANSLATE_NOOP("TableModel", "Имя"), 25, Qt::AlignLeft},
    {QT_TRANSLATE_NOOP("TableModel", "Отчество"), 25, Qt::AlignLeft},
    {QT_TRANSLATE_NOOP("TableModel", "Логин"), 25, Qt::AlignLeft},
};

UsersListTableModel::UsersListTableModel(QObject *parent)
    : RecordTableModel(kColumns, ColumnCount, Removal::Keep, parent)
{
}

QModelIndex UsersListTableModel::indexOfLogin(const QString &login) const
{
    return indexOfKey(QVariant(login));
}

QVariant UsersListTableModel::recordData(const Accounts::UserAccount &user, int column, int role) const
{
    switch (role) {
    case Qt::DisplayRole:
    // The sort value is the same string as the display text, so every column sorts as text.
    case kSortRole:
        switch (column) {
        case LastNameColumn:
            return user.lastName();
        case FirstNameColumn:
            return user.firstName();
        case MiddleNameColumn:
            return user.middleName();
        case LoginColumn:
            return user.login();
        }
        // An unknown column falls through to the invalid QVariant at the end.
        break;
    case Qt::TextAlignmentRole:
        return alignmentOf(column);
    }
    return QVariant();
}

QVariant UsersListTableModel::keyOf(const Accounts::UserAccount &user) const
{
    // indexOfLogin wraps its login the same way; QString comparison is exact and case-sensitive,
    // so "Admin" and "admin" are different keys here.
    return QVariant(user.login());
}

} // namespace Axl::Client
