#pragma once

namespace Axl::Client {

class WindowFactory;

// Registers the creator of every working window with the factory, under
// its window tag. Called by the program (and by tests) before the main
// window opens anything; an explicit call, so that no window is lost when
// the window library is linked statically.
void registerWorkingWindows(WindowFactory &factory);

} // namespace Axl::Client
