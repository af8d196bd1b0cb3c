#pragma once

#include "lib/restdb/abstractrequestexecuter.h"

// The correlation of consecutive measurements: the run over every carriage
// and the stored record of one measurement.
namespace Axl::Wear {

// GET "/correlcalc": recomputes the correlation records and measurement
// states of every carriage, one carriage per transaction.
class CorrelCalculatorExecuter : public RestDb::AbstractRequestExecuter
{
public:
    CorrelCalculatorExecuter() : AbstractRequestExecuter(Json) {}
    bool executeJson(Module::RequestContext &context, const QJsonDocument &body,
                     QJsonObject &result) override;
};

// GET "/correlcoef/<number>/msrtime/<ISO time>".
class CorrelCoefReader : public RestDb::AbstractRequestExecuter
{
public:
    CorrelCoefReader() : AbstractRequestExecuter(Json) {}
    bool executeJson(Module::RequestContext &context, const QJsonDocument &body,
                     QJsonObject &result) override;
};

} // namespace Axl::Wear
