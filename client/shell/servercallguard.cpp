/*
 * Counts server calls in progress across the process and keeps the set of owners that have a call
 * running. A guard built for an owner already in the set stays inactive and touches neither, so
 * destroying it leaves the running call's entry in place.
 */
#include "client/shell/servercallguard.h"

#include <QCoreApplication>
#include <QSet>

namespace Axl::Client {

namespace {

int s_running = 0;

QSet<const QObject *> &busyOwners()
{
    static QSet<const QObject *> owners;
    return owners;
}

} // namespace

ServerCallGuard::ServerCallGuard(const QObject *owner)
    : m_owner(owner)
{
    if (owner) {
        if (busyOwners().contains(owner))
            return;
        busyOwners().insert(owner);
    }
    m_active = true;
    ++s_running;
}

ServerCallGuard::~ServerCallGuard()
{
    // An inactive guard never counted itself, so it must not undo the first guard's count or
    // remove its owner from the set.
    if (!m_active)
        return;
    --s_running;
    if (m_owner)
        busyOwners().remove(m_owner);
}

int ServerCallGuard::runningCalls()
{
    return s_running;
}

bool ServerCallGuard::isBusy(const QObject *owner)
{
    return owner && busyOwners().contains(owner);
}

QString ServerCallGuard::busyText()
{
    return QCoreApplication::translate("ServerCallGuard",
                                       "Выполняется запрос к серверу. Дождитесь его завершения.");
}

} // namespace Axl::Client
