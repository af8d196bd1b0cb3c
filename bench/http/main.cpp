// A server made of lib/http alone that answers GET /hello with a short fixed
// body in one write, for the side-by-side measurement against nginx.
//
//   axl-bench-http PORT [MAXTHREADS]

#include "lib/http/httplistener.h"
#include "lib/http/httprequest.h"
#include "lib/http/httprequesthandler.h"
#include "lib/http/httpresponse.h"
#include "lib/http/settingsgroup.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// The same body goes into every reply to GET /hello.
const QByteArray kBody = QByteArrayLiteral("Hello, world!\n");

class HelloHandler : public Axl::Http::HttpRequestHandler
{
public:
    // Any other method or path gets 404 with an empty body; true marks the write as the last.
    void service(Axl::Http::HttpRequest &request, Axl::Http::HttpResponse &response) override
    {
        if (request.getMethod() != "GET" || request.getPath() != "/hello") {
            response.setStatus(404, "Not found");
            response.write(QByteArray(), true);
            return;
        }
        // The whole body goes out in one write flagged as the last part.
        response.setHeader("Content-Type", "text/plain");
        response.write(kBody, true);
    }
};

// Drops debug and info messages; warnings and worse go to stderr as UTF-8.
void quietMessages(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        std::fprintf(stderr, "%s\n", qUtf8Printable(message));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: axl-bench-http PORT [MAXTHREADS]\n");
        return 2;
    }
    // Installed before the listener exists, so the listener's messages are filtered too.
    qInstallMessageHandler(quietMessages);

    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("bench.ini"));
    {
        // The writer closes at the end of the block, so the listener's settings read the written
        // values.
        QSettings writer(ini, QSettings::IniFormat);
        writer.beginGroup(QStringLiteral("listener"));
        writer.setValue(QStringLiteral("host"), QStringLiteral("127.0.0.1"));
        writer.setValue(QStringLiteral("port"), args.at(1).toInt());
        // Without MAXTHREADS the listener gets 300.
        writer.setValue(QStringLiteral("maxThreads"), args.size() > 2 ? args.at(2).toInt() : 300);
        writer.setValue(QStringLiteral("readTimeout"), 60000);
    }
    QSettings settings(ini, QSettings::IniFormat);
    Axl::Http::beginGroupIgnoreCase(settings, QStringLiteral("listener"));

    HelloHandler handler;
    Axl::Http::HttpListener listener(&settings, &handler);
    // If the listener did not start, its error is printed and the exit code is 1.
    if (!listener.isListening()) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(listener.startError()));
        return 1;
    }
    // The port line is flushed at once, so it appears before the event loop starts.
    std::fprintf(stdout, "listening on 127.0.0.1:%d\n", listener.serverPort());
    std::fflush(stdout);
    return app.exec();
}
