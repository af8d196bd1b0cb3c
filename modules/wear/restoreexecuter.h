#pragma once

#include "lib/restdb/abstractrequestexecuter.h"

namespace Axl::Wear {

// PUT "/errmeasure/action": fills the missing values of the rejected
// measurements from the prognosis and answers {"total", "restored"}.
class RestoreErrMeasureExecuter : public RestDb::AbstractRequestExecuter
{
public:
    RestoreErrMeasureExecuter() : AbstractRequestExecuter(Json) {}
    bool executeJson(Module::RequestContext &context, const QJsonDocument &body,
                     QJsonObject &result) override;
};

} // namespace Axl::Wear
