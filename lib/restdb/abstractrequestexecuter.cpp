/*
 * Supplies the default behaviour of every request executer entry point: unless a subclass
 * overrides it, each one reports that it is not implemented. Binary and server calls write a JSON
 * error response. JSON and multipart calls return false and put the text into the request context,
 * through a process-wide function that the module library installs; without one, the text only
 * goes to the warning log. The database subclass differs only in that needsDb() answers true.
 */
#include "lib/restdb/abstractrequestexecuter.h"

#include "lib/restdb/jsonresponse.h"

#include <QtGlobal>

#include <atomic>

namespace Axl::RestDb {

namespace {

const char kBinaryNotImplemented[] = "Не реализовано (RequestExecuter типа binary)!";
const char kJsonNotImplemented[] = "Не реализовано (RequestExecuter типа json)!";
const char kMultipartNotImplemented[] = "Не реализовано (RequestExecuter типа Multipart)!";
const char kServerNotImplemented[] = "Не реализовано (RequestExecuter типа server)!";

// Read on every connection thread and written by setContextErrorSetter(). The atomic makes that
// read and write well defined without a lock. It stays null until a setter is installed.
std::atomic<AbstractRequestExecuterBase::ContextErrorSetter> s_contextErrorSetter{nullptr};

} // namespace

AbstractRequestExecuterBase::AbstractRequestExecuterBase(int kind) : m_kind(kind) {}

AbstractRequestExecuterBase::~AbstractRequestExecuterBase() = default;

void AbstractRequestExecuterBase::executeBinary(Module::RequestContext &, const QJsonDocument &,
                                                Http::HttpResponse &response)
{
    // These kinds produce the whole response themselves, so the default answers with an error JSON
    // instead of returning a failure flag.
    writeJsonResponse(response, QJsonObject(), tr(kBinaryNotImplemented), true, 0);
}

bool AbstractRequestExecuterBase::executeJson(Module::RequestContext &context,
                                              const QJsonDocument &, QJsonObject &)
{
    setContextError(context, tr(kJsonNotImplemented));
    return false;
}

bool AbstractRequestExecuterBase::executeMultipart(Module::RequestContext &context,
                                                   Http::HttpRequest &, QJsonObject &)
{
    setContextError(context, tr(kMultipartNotImplemented));
    return false;
}

void AbstractRequestExecuterBase::service(Http::HttpRequest &, Http::HttpResponse &response)
{
    writeJsonResponse(response, QJsonObject(), tr(kServerNotImplemented), true, 0);
}

bool AbstractRequestExecuterBase::needsDb() const
{
    return false;
}

void AbstractRequestExecuterBase::setContextErrorSetter(ContextErrorSetter setter)
{
    s_contextErrorSetter.store(setter);
}

void AbstractRequestExecuterBase::setContextError(Module::RequestContext &context,
                                                  const QString &text)
{
    // The pointer is loaded once, so the test and the call use the same value.
    if (const ContextErrorSetter setter = s_contextErrorSetter.load()) {
        setter(context, text);
        return;
    }
    qWarning("AbstractRequestExecuterBase: %s", qUtf8Printable(text));
}

bool AbstractRequestExecuter::needsDb() const
{
    return true;
}

} // namespace Axl::RestDb
