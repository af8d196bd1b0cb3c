/*
 * Keeps the owned program modules in a hash by id, deletes them on clear and on destruction, and
 * hands out an id-ordered list.
 */
#include "client/shell/progmoduledirectory.h"

#include <loki/Singleton.h>

#include <algorithm>

namespace Axl::Client {

using Axl::Accounts::ProgModule;

ProgModuleDirectory::~ProgModuleDirectory()
{
    clear();
}

void ProgModuleDirectory::clear()
{
    qDeleteAll(m_modules);
    m_modules.clear();
}

void ProgModuleDirectory::insert(ProgModule *module)
{
    if (!module)
        return;
    ProgModule *old = m_modules.value(module->id());
    // Re-inserting the same pointer must not delete it, or the hash would keep a dangling entry.
    if (old == module)
        return;
    delete old;
    m_modules.insert(module->id(), module);
}

QList<ProgModule *> ProgModuleDirectory::modules() const
{
    QList<ProgModule *> list = m_modules.values();
    // QHash order is arbitrary, so the values are sorted by id; ids 7, 2, 5 come back as 2, 5, 7.
    std::sort(list.begin(), list.end(),
              [](const ProgModule *a, const ProgModule *b) { return a->id() < b->id(); });
    return list;
}

ProgModuleDirectory &progModuleDirectory()
{
    return Loki::SingletonHolder<ProgModuleDirectory>::Instance();
}

} // namespace Axl::Client
