#pragma once

#include <QList>
#include <QString>

namespace Axl::Accounts {

// One program module: a functional area of the client that a user may be
// allowed to use (a row of the table prog_modules).
class ProgModule
{
public:
    ProgModule() = default;
    ProgModule(int id, const QString &name);

    int id() const { return m_id; }
    void setId(int id) { m_id = id; }
    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }

private:
    int m_id = -1;
    QString m_name;
};

using ProgModuleList = QList<ProgModule *>;

} // namespace Axl::Accounts
