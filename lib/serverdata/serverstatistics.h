#pragma once

#include <QString>
#include <QtGlobal>

namespace Axl::Server {

// Request statistics of the server (GET "/stat"). Times are milliseconds.
// Totals and counts are 64-bit so that they do not wrap on a long-running
// server; an average never exceeds its max and so fits 32 bits.
struct ServerStatistics
{
    qint64 staticTotalTime = 0;
    qint32 staticMaxTime = 0;
    qint32 staticAvgTime = 0;
    qint64 staticCount = 0;
    qint64 apiTotalTime = 0;
    qint32 apiMaxTime = 0;
    qint32 apiAvgTime = 0;
    qint64 apiCount = 0;
    QString apiMaxPath;
    // Error counters (cleared by PUT "/stat/clear").
    qint64 error500Count = 0;
    qint64 error400Count = 0;
    qint64 error403Count = 0;
    qint64 error405Count = 0;
    qint64 errorDbConnectCount = 0;
    qint64 errorAuthServerCount = 0;
    qint64 error204Count = 0;
};

} // namespace Axl::Server
