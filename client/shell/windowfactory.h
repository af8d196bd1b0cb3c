#pragma once

#include <QList>

#include <functional>
#include <map>

namespace Axl::Client {

class ChildBaseWindow;

// Creators of the working windows by window tag. The windows register
// themselves through registerWorkingWindows() (client/windows), which the
// program calls before it creates the main window.
class WindowFactory
{
public:
    using Creator = std::function<ChildBaseWindow *()>;

    // False (and the first creator kept) when the tag has one already.
    bool registerCreator(int tag, Creator creator);
    bool contains(int tag) const;
    // A new window without parent; null without a creator.
    ChildBaseWindow *create(int tag) const;
    QList<int> tags() const;

private:
    std::map<int, Creator> m_creators;
};

// The process-wide factory (a Loki singleton: created on first use,
// destroyed at exit; a use after that throws "Dead Reference Detected").
WindowFactory &windowFactory();

} // namespace Axl::Client
