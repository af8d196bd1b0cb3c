#pragma once

#include <QCoreApplication>

namespace Axl::Server {

// The server's application object. In service mode it holds the
// single-instance lock for its lifetime.
class CoreApplication : public QCoreApplication
{
    Q_OBJECT

public:
    CoreApplication(int &argc, char **argv);
    ~CoreApplication() override;

    // Takes the exclusive lock named after `identifier`; false, with "The
    // program '%1' is already running.", while another process holds it.
    bool checkSingleInstance(const QString &identifier, QString &error);

    // The lock file for `identifier`: in AXLEON_RUN_DIR when set, else in
    // /run/lock when writable, else in the temporary folder. It holds the
    // process id of the holder.
    static QString lockFilePath(const QString &identifier);

private:
    int m_lockFd = -1;
};

} // namespace Axl::Server
