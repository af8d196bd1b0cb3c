#pragma once

#include "server/coreapplication.h"
#include "server/servicerunner.h"

namespace Axl::Server {

// axleon-server as a system service: start-up from the INI file beside the
// program once the event loop runs, single instance, stop on SIGTERM.
class ServerService : public Service<CoreApplication>
{
public:
    ServerService(int argc, char **argv, const QString &name);

protected:
    void start() override;
    void stop() override;
    int executeApplication() override;

private:
    QString m_programPath;
};

// The console mode ("-run"): runs the server in the foreground until
// Ctrl-C, a closed terminal or SIGTERM, and returns the exit code.
int runConsole(int argc, char **argv);

} // namespace Axl::Server
