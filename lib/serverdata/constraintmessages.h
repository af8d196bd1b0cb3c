#pragma once

#include <QCoreApplication>
#include <QHash>
#include <QString>

namespace Axl::Server {

// Turns the name of a violated database constraint into a message for the
// user. Three tables, by the kind of the failed operation.
class ConstraintMessages
{
    Q_DECLARE_TR_FUNCTIONS(ConstraintMessages)

public:
    enum Kind { Insert = 0, Update = 1, Delete = 2 };

    ConstraintMessages();

    // The message of the constraint named in `errorText` from the table of
    // `kind`; `errorText` itself when the name is not found or the table
    // lacks it.
    QString message(const QString &errorText, int kind) const;

    // The constraint name (lower case) found in a database error text;
    // `found` tells whether there was one (else the text is returned).
    static QString constraintName(const QString &errorText, bool &found);

    // The table of one kind (an empty table for any other kind).
    const QHash<QString, QString> &table(int kind) const;

private:
    QHash<QString, QString> m_insertMessages;
    QHash<QString, QString> m_updateMessages;
    QHash<QString, QString> m_deleteMessages;
};

} // namespace Axl::Server
