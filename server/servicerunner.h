#pragma once

#include <QString>
#include <QStringList>

class QCoreApplication;

namespace Axl::Server {

// Runs a program as a Linux system service (a systemd unit of Type=simple):
// the service runs in the foreground, and systemd stops it with SIGTERM.
//
// The command line (first argument after the program name):
//   (none), -e/-exec      run the service in the foreground
//   -i/-install [account] write the systemd unit for this program, run as
//                         `account`; a password after it is refused
//   -u/-uninstall         remove the unit
//   -t/-terminate         stop the running instance (found through its lock
//                         file)
//   -p/-pause, -r/-resume, -c/-command  not supported by this service
//   -v/-version, -h/-help print
// While the service runs, `start` is called from inside the running event
// loop; SIGTERM, SIGINT and SIGHUP set the stop flag and call `stop`, then
// quit the event loop.
class ServiceRunner
{
public:
    enum ServiceFlag { Default = 0x00, CanBeSuspended = 0x01, CannotBeStopped = 0x02 };
    Q_DECLARE_FLAGS(ServiceFlags, ServiceFlag)

    ServiceRunner(int argc, char **argv, const QString &name);
    virtual ~ServiceRunner();
    ServiceRunner(const ServiceRunner &) = delete;
    ServiceRunner &operator=(const ServiceRunner &) = delete;

    QString serviceName() const { return m_name; }
    QString serviceDescription() const { return m_description; }
    void setServiceDescription(const QString &description) { m_description = description; }
    ServiceFlags serviceFlags() const { return m_flags; }
    void setServiceFlags(ServiceFlags flags) { m_flags = flags; }

    // Parses the command line, does what it asks and returns the exit code.
    int exec();

    // The folder the systemd unit is written to: AXLEON_SYSTEMD_DIR when
    // set, else /etc/systemd/system.
    static QString unitDirectory();

protected:
    virtual void start() = 0;
    virtual void stop() {}

    virtual void createApplication(int &argc, char **argv) = 0;
    virtual int executeApplication() = 0;
    virtual QCoreApplication *application() const = 0;
    virtual void deleteApplication() = 0;

    // The process id of the running instance read from the lock file named
    // after `lockIdentifier` (set by the subclass), or 0 when none runs.
    void setLockIdentifier(const QString &identifier) { m_lockIdentifier = identifier; }

private:
    int runService();
    int install(const QStringList &args);
    int uninstall();
    int terminate();
    int unsupported(const QString &operation);
    void printUsage(FILE *out) const;
    QString unitPath() const;

    int m_argc;
    char **m_argv;
    QString m_name;
    QString m_description;
    ServiceFlags m_flags = Default;
    QString m_lockIdentifier;
};

// A ServiceRunner whose application object is an `Application`.
template <typename Application>
class Service : public ServiceRunner
{
public:
    using ServiceRunner::ServiceRunner;
    ~Service() override { deleteApplication(); }

protected:
    void createApplication(int &argc, char **argv) override { m_app = new Application(argc, argv); }
    int executeApplication() override { return Application::exec(); }
    QCoreApplication *application() const override { return m_app; }
    void deleteApplication() override
    {
        delete m_app;
        m_app = nullptr;
    }
    Application *app() const { return m_app; }

private:
    Application *m_app = nullptr;
};

} // namespace Axl::Server

Q_DECLARE_OPERATORS_FOR_FLAGS(Axl::Server::ServiceRunner::ServiceFlags)
