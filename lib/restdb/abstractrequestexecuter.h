#pragma once

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace Axl::Http {
class HttpRequest;
class HttpResponse;
} // namespace Axl::Http

namespace Axl::Module {
class RequestContext;
} // namespace Axl::Module

namespace Axl::RestDb {

// Base of every request executer. One executer object serves its route on
// every connection thread at once, so it keeps no per-request state.
class AbstractRequestExecuterBase
{
    Q_DECLARE_TR_FUNCTIONS(AbstractRequestExecuterBase)

public:
    enum Kind { Json = 0, Binary = 1, Multipart = 2, Server = 3 };

    explicit AbstractRequestExecuterBase(int kind);
    AbstractRequestExecuterBase(const AbstractRequestExecuterBase &) = delete;
    AbstractRequestExecuterBase &operator=(const AbstractRequestExecuterBase &) = delete;

    // Binary executers write the whole response themselves.
    virtual void executeBinary(Module::RequestContext &context, const QJsonDocument &body,
                               Http::HttpResponse &response);
    // Json executers fill `result`; false reports a failure whose text is in the context.
    virtual bool executeJson(Module::RequestContext &context, const QJsonDocument &body,
                             QJsonObject &result);
    // Multipart executers read the uploaded files of `request` and fill `result`.
    virtual bool executeMultipart(Module::RequestContext &context, Http::HttpRequest &request,
                                  QJsonObject &result);
    // The server's built-in executers answer the request directly.
    virtual void service(Http::HttpRequest &request, Http::HttpResponse &response);
    // Whether the dispatch checks the database connection before the call.
    virtual bool needsDb() const;

    virtual ~AbstractRequestExecuterBase();

    int kind() const { return m_kind; }

    // RequestContext belongs to the module library; it installs the function
    // through which the default operations above put their error text into a
    // context. Without it (a deliverable that has no contexts) the default
    // operations only log the text.
    using ContextErrorSetter = void (*)(Module::RequestContext &context, const QString &text);
    static void setContextErrorSetter(ContextErrorSetter setter);

private:
    static void setContextError(Module::RequestContext &context, const QString &text);

    int m_kind;
};

// Base of the executers that work on the database.
class AbstractRequestExecuter : public AbstractRequestExecuterBase
{
public:
    using AbstractRequestExecuterBase::AbstractRequestExecuterBase;
    bool needsDb() const override;
};

} // namespace Axl::RestDb
