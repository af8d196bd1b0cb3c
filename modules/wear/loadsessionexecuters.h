#pragma once

#include "lib/restdb/abstractrequestexecuter.h"

// The load-session routes: list, upload, edit, download as XML and delete.
namespace Axl::Wear {

// GET "/loadsession": the stored sessions through the list steps.
class LoadSessionListReader : public RestDb::AbstractRequestExecuter
{
public:
    LoadSessionListReader() : AbstractRequestExecuter(Json) {}
    bool executeJson(Module::RequestContext &context, const QJsonDocument &body,
                     QJsonObject &result) override;
};

// POST "/loadsession/add": the parts "arguments.json", "measures.xml" and
// "bad_measures.xml" stored as one new session in one transaction.
class LoadSessionAddMulti : public RestDb::AbstractRequestExecuter
{
public:
    LoadSessionAddMulti() : AbstractRequestExecuter(Multipart) {}
    bool executeMultipart(Module::RequestContext &context, Http::HttpRequest &request,
                          QJsonObject &result) override;
};

// POST "/loadsession/edit": time, file name and note of one session.
class LoadSessionEdit : public RestDb::AbstractRequestExecuter
{
public:
    LoadSessionEdit() : AbstractRequestExecuter(Json) {}
    bool executeJson(Module::RequestContext &context, const QJsonDocument &body,
                     QJsonObject &result) override;
};

// GET "/loadsession/<id>": the session with its accepted measurements as
// the measurement XML document, chunked.
class LoadSessionReader : public RestDb::AbstractRequestExecuter
{
public:
    LoadSessionReader() : AbstractRequestExecuter(Binary) {}
    void executeBinary(Module::RequestContext &context, const QJsonDocument &body,
                       Http::HttpResponse &response) override;
};

// DELETE "/loadsession/delete": the session with everything it brought.
class LoadSessionRemover : public RestDb::AbstractRequestExecuter
{
public:
    LoadSessionRemover() : AbstractRequestExecuter(Json) {}
    bool executeJson(Module::RequestContext &context, const QJsonDocument &body,
                     QJsonObject &result) override;
};

} // namespace Axl::Wear
