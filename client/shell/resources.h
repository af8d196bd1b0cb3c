#pragma once

namespace Axl::Client {

// Registers the client's compiled-in icons (":quit", ":connect", ...).
// The shell is a static library, so the program and every test that shows
// icons call this once.
void initClientResources();

} // namespace Axl::Client
