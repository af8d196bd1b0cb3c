/*
 * A test request module that exposes the server's password derivation gate through three routes.
 * StateExecuter reads the gate's counters and the waiting count for four loopback addresses. Two
 * HoldExecuters share one counter owned by ProbeHandler: the hold one takes slots until tryAcquire
 * fails, and the release one gives back that many. init stores the server objects before adding
 * the handler, and each executer reaches the gate through the request context's server data.
 */
#include "gateprobe.h"

#include "lib/module/requestcontext.h"
#include "lib/restdb/abstracthandler.h"
#include "lib/restdb/abstractrequestexecuter.h"
#include "lib/serverdata/derivationgate.h"
#include "lib/serverdata/serverdata.h"

#include <QMutex>
#include <QMutexLocker>


using namespace Axl;
using Module::RequestContext;
using RestDb::AbstractRequestExecuter;
using Server::DerivationGate;

namespace {

QJsonObject dataResult(const QJsonObject &data)
{
    // Wraps the payload under "data", which is how each route here answers.
    return QJsonObject{{QStringLiteral("data"), data}};
}

class StateExecuter : public AbstractRequestExecuter
{
public:
    StateExecuter() : AbstractRequestExecuter(Json) {}
    // No route in this module touches the database.
    bool needsDb() const override { return false; }
    bool executeJson(RequestContext &context, const QJsonDocument &, QJsonObject &result) override
    {
        const DerivationGate *gate = context.serverData()->derivationGate();
        QJsonObject by;
        for (int i = 1; i <= 4; ++i) {
            const QString address = QStringLiteral("127.0.0.%1").arg(i);
            by.insert(address, gate->waiting(address));
        }
        result = dataResult({{QStringLiteral("slots"), gate->slotCount()},
                             {QStringLiteral("places"), gate->places()},
                             {QStringLiteral("running"), gate->running()},
                             {QStringLiteral("waiting"), gate->waiting()},
                             {QStringLiteral("refused"), int(gate->refused())},
                             {QStringLiteral("timed_out"), int(gate->timedOut())},
                             {QStringLiteral("waiting_by"), by}});
        return true;
    }
};

// Slots taken by /hold, given back by /release.
class HoldExecuter : public AbstractRequestExecuter
{
public:
    HoldExecuter(bool hold, int *held) : AbstractRequestExecuter(Json), m_hold(hold), m_held(held) {}
    bool needsDb() const override { return false; }
    bool executeJson(RequestContext &context, const QJsonDocument &, QJsonObject &result) override
    {
        // A function-local static gives one mutex for every HoldExecuter, so a /hold and a
        // /release never interleave and the counter matches the slots actually taken.
        static QMutex mutex;
        QMutexLocker locker(&mutex);
        DerivationGate *gate = context.serverData()->derivationGate();
        if (!m_hold) {
            // Releases exactly as many slots as the shared counter records, then zeroes the
            // counter.
            for (int i = 0; i < *m_held; ++i)
                gate->release();
            result = dataResult({{QStringLiteral("released"), *m_held}});
            *m_held = 0;
            return true;
        }
        // Takes slots until none is free; a second /hold adds to the count already held.
        while (gate->tryAcquire())
            ++*m_held;
        result = dataResult({{QStringLiteral("held"), *m_held}});
        return true;
    }

private:
    const bool m_hold;
    // Points at ProbeHandler::m_held, the same counter for both executers, so the handler must
    // outlive them.
    int *const m_held;
};

class ProbeHandler : public RestDb::AbstractHandler
{
public:
    ProbeHandler()
    {
        const RestDb::RestDataStruct none;
        addRoute(QStringLiteral("/state"), QStringLiteral("Слоты"), QStringLiteral("GET"), none, new StateExecuter);
        addRoute(QStringLiteral("/hold"), QStringLiteral("Занять"), QStringLiteral("PUT"), none,
                 new HoldExecuter(true, &m_held));
        addRoute(QStringLiteral("/release"), QStringLiteral("Отдать"), QStringLiteral("PUT"), none,
                 new HoldExecuter(false, &m_held));
    }

private:
    int m_held = 0;
};

} // namespace

GateProbe::GateProbe()
    : HttpDbRequestInterface(QStringLiteral("/api/gateprobe"))
{
}

GateProbe::~GateProbe() = default;

QStringList GateProbe::basePaths() const
{
    return {m_basePath};
}

bool GateProbe::init(Server::ServerData *serverData, RestDb::DataBaseManager *dbManager, QString &)
{
    // The server objects are stored before any route can run.
    setServerObjects(serverData, dbManager);
    addHandler(new ProbeHandler);
    // Always succeeds and leaves error untouched.
    return true;
}
