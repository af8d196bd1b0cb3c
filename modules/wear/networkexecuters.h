#pragma once

#include "lib/restdb/abstractrequestexecuter.h"

namespace Axl::Wear {

// GET "/learningnn": builds the two networks (32 inputs, two hidden layers
// of 40, one output) with random weights and stores them as classes 41
// and 42.
class NNLearningExecuter : public RestDb::AbstractRequestExecuter
{
public:
    // Class ids of the two networks.
    static constexpr int kFirstClass = 41;
    static constexpr int kSecondClass = 42;

    NNLearningExecuter() : AbstractRequestExecuter(Json) {}
    bool executeJson(Module::RequestContext &context, const QJsonDocument &body,
                     QJsonObject &result) override;
};

// POST "/weights" (multipart "arguments.json" and "weights.xml"): replaces
// every stored weight by the uploaded list.
class WeightUpdateExecuter : public RestDb::AbstractRequestExecuter
{
public:
    WeightUpdateExecuter() : AbstractRequestExecuter(Multipart) {}
    bool executeMultipart(Module::RequestContext &context, Http::HttpRequest &request,
                          QJsonObject &result) override;
};

} // namespace Axl::Wear
