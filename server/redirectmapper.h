#pragma once

#include "lib/http/httprequesthandler.h"

#include <QByteArray>

class QSettings;

namespace Axl::Server {

// The handler of the optional second listener: every request is answered
// with a permanent redirect to the configured address.
class RedirectMapper : public Http::HttpRequestHandler
{
    Q_OBJECT
    Q_DISABLE_COPY(RedirectMapper)
public:
    // `settings` is positioned on the group `redirect`; `redirectUrl` is read
    // once (empty when the key is missing).
    explicit RedirectMapper(QSettings *settings, QObject *parent = nullptr);
    ~RedirectMapper() override;

    void service(Http::HttpRequest &request, Http::HttpResponse &response) override;

    QByteArray redirectUrl() const { return m_redirectUrl; }

private:
    QByteArray m_redirectUrl;
};

} // namespace Axl::Server
