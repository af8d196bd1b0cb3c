#pragma once

#include "lib/restdb/abstractrequestexecuter.h"

// The carriage routes: the carriage list, the measurements and rejected
// measurements of one carriage, publishing, and the prognosis values.
namespace Axl::Wear {

// GET "/carriage".
class CarriageListReader : public RestDb::AbstractRequestExecuter
{
public:
    CarriageListReader() : AbstractRequestExecuter(Json) {}
    bool executeJson(Module::RequestContext &context, const QJsonDocument &body,
                     QJsonObject &result) override;
};

// GET "/carriage/<number>".
class CarMeasureListReader : public RestDb::AbstractRequestExecuter
{
public:
    CarMeasureListReader() : AbstractRequestExecuter(Json) {}
    bool executeJson(Module::RequestContext &context, const QJsonDocument &body,
                     QJsonObject &result) override;
};

// GET "/carriage/<number>/errmeasure".
class CarErrMeasureListReader : public RestDb::AbstractRequestExecuter
{
public:
    CarErrMeasureListReader() : AbstractRequestExecuter(Json) {}
    bool executeJson(Module::RequestContext &context, const QJsonDocument &body,
                     QJsonObject &result) override;
};

// PUT "/carriage/action": {"arguments": {"crg_num", "crg_is_pub"}} sets or
// clears the published flag of a stored carriage.
class CarriagePublicExecuter : public RestDb::AbstractRequestExecuter
{
public:
    CarriagePublicExecuter() : AbstractRequestExecuter(Json) {}
    bool executeJson(Module::RequestContext &context, const QJsonDocument &body,
                     QJsonObject &result) override;
};

// GET "/carriage/<number>/prognozvalue": the carriage with its wear
// parameters and their prognosis days as one bare JSON object.
class CarriagePrognozValuesReader : public RestDb::AbstractRequestExecuter
{
public:
    CarriagePrognozValuesReader() : AbstractRequestExecuter(Binary) {}
    void executeBinary(Module::RequestContext &context, const QJsonDocument &body,
                       Http::HttpResponse &response) override;
};

} // namespace Axl::Wear
