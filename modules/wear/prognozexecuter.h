#pragma once

#include "lib/restdb/abstractrequestexecuter.h"
#include "modules/wear/splineclient.h"

#include <functional>
#include <memory>

namespace Axl::Wear {

class Carriage;
class CrgParmList;
class Smoother;

// GET "/prognoz": the wear prognosis of every carriage. Each carriage's
// parameters, prognosis values, days and state are replaced in one
// transaction.
class PrognozExecuter : public RestDb::AbstractRequestExecuter
{
    Q_DECLARE_TR_FUNCTIONS(PrognozExecuter)

public:
    // Makes the smoother of one run.
    using SmootherFactory = std::function<std::unique_ptr<Smoother>()>;

    // Without a factory every run asks the spline service of `settings`.
    explicit PrognozExecuter(const SplineSettings &settings, SmootherFactory factory = {});

    bool executeJson(Module::RequestContext &context, const QJsonDocument &body,
                     QJsonObject &result) override;

    // Loads the carriage's measurements and keeps its current series.
    static bool selectChain(Carriage &carriage, Module::RequestContext &context);
    // Deletes the carriage's parameters, stores the new ones with their
    // days, and its days and state.
    static bool saveCarriage(const CrgParmList &list, Module::RequestContext &context);

private:
    SplineSettings m_settings;
    SmootherFactory m_factory;
};

} // namespace Axl::Wear
