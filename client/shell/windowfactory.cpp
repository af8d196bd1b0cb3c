/*
 * Maps window tags to creator functions in an ordered map, held by one process-wide instance.
 * Registration keeps the first creator given for a tag. create runs that creator again on every
 * request.
 */
#include "client/shell/windowfactory.h"

#include "client/shell/childbasewindow.h"

#include <loki/Singleton.h>

namespace Axl::Client {

bool WindowFactory::registerCreator(int tag, Creator creator)
{
    if (!creator)
        return false;
    // emplace leaves the map unchanged when the tag is already taken; `.second` reports whether it
    // inserted.
    return m_creators.emplace(tag, std::move(creator)).second;
}

bool WindowFactory::contains(int tag) const
{
    return m_creators.count(tag) != 0;
}

ChildBaseWindow *WindowFactory::create(int tag) const
{
    const auto it = m_creators.find(tag);
    return it == m_creators.end() ? nullptr : it->second();
}

QList<int> WindowFactory::tags() const
{
    QList<int> tags;
    // std::map iterates by key, so the tags come out in ascending order.
    for (const auto &entry : m_creators)
        tags.append(entry.first);
    return tags;
}

WindowFactory &windowFactory()
{
    return Loki::SingletonHolder<WindowFactory>::Instance();
}

} // namespace Axl::Client
