#include "server/serverservice.h"
#include "lib/serverdata/serverglobals.h"

#include <cstring>

int main(int argc, char *argv[])
{
    using namespace Axl::Server;
    if (argc >= 2 && std::strcmp(argv[1], "-run") == 0)
        return runConsole(argc, argv);
    ServerService service(argc, argv, QString::fromLatin1(kAppName));
    return service.exec();
}
