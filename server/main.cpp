#include "server/serverservice.h"
#include "lib/serverdata/serverglobals.h"

#include "lib/http/httpconnectionhandlerpool.h"

#include <cstdlib>
#include <cstring>

#include <malloc.h>
#include <unistd.h>

namespace {

// glibc gives each thread that allocates at once an arena of its own (up to
// eight per core) and keeps what was freed in them: after a burst on many
// handler threads the server held many times what it used. The arenas are
// capped and freed memory is given back once the handlers are idle again.
// AXL_MALLOC_TUNING=off leaves glibc's defaults (for comparison).
void tuneMalloc()
{
    const char *tuning = std::getenv("AXL_MALLOC_TUNING");
    if (tuning && std::strcmp(tuning, "off") == 0)
        return;
    const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
    ::mallopt(M_ARENA_MAX, int(2 * (cores > 0 ? cores : 1)));
    Axl::Http::HttpConnectionHandlerPool::setTrimAfterLoad(true);
}

} // namespace

int main(int argc, char *argv[])
{
    using namespace Axl::Server;
    tuneMalloc();
    if (argc >= 2 && std::strcmp(argv[1], "-run") == 0)
        return runConsole(argc, argv);
    ServerService service(argc, argv, QString::fromLatin1(kAppName));
    return service.exec();
}
