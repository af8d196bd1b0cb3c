#pragma once

#include "lib/accounts/progmodule.h"

#include <QHash>
#include <QList>

namespace Axl::Client {

// The program modules known to the server, by id; filled after every login.
// The directory owns its modules: clear() and the destructor delete them.
// User records read from the server point to them.
class ProgModuleDirectory
{
public:
    ProgModuleDirectory() = default;
    ~ProgModuleDirectory();
    ProgModuleDirectory(const ProgModuleDirectory &) = delete;
    ProgModuleDirectory &operator=(const ProgModuleDirectory &) = delete;

    void clear();
    // Takes the module; one already held under the same id is deleted.
    void insert(Axl::Accounts::ProgModule *module);
    // Null when there is none.
    Axl::Accounts::ProgModule *value(int id) const { return m_modules.value(id); }
    bool contains(int id) const { return m_modules.contains(id); }
    int size() const { return m_modules.size(); }
    bool isEmpty() const { return m_modules.isEmpty(); }
    // The modules, ordered by id.
    QList<Axl::Accounts::ProgModule *> modules() const;

private:
    QHash<int, Axl::Accounts::ProgModule *> m_modules;
};

// The process-wide directory (a Loki singleton).
ProgModuleDirectory &progModuleDirectory();

} // namespace Axl::Client
