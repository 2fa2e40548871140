/*
 * Starts the central server: answers a version request, prepares the SIGHUP descriptor and raises
 * the descriptor limit, parses options, reads the admin and metrics tokens, loads TLS, opens the
 * database, then listens and runs the event loop. Each failure prints a Spanish message to stderr
 * and returns nonzero: 2 for bad options, 1 for any later step, including a VbError thrown inside
 * the try. With TLS on and a SIGHUP descriptor at hand, the certificate and key are read again on
 * each SIGHUP while the server runs.
 */
#include "QtSpanish.h"
#include "AdminAccess.h"
#include "CentralOptions.h"
#include "CentralServer.h"
#include "ConnectionText.h"
#include "ProgramVersion.h"
#include "VbError.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// Every monitor's browser holds a connection for a while; the usual soft limit of 1024
// descriptors would cap the branches served at once far below a network's size.
void raiseDescriptorLimit()
{
    rlimit limit{};
    // Only the soft limit is raised, up to the hard one; if getrlimit fails or the two are already
    // equal, nothing changes.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// SIGHUP arrives as a readable descriptor on the event loop, blocked before any thread starts
// so that every thread leaves it to that descriptor. -1 when it cannot be had.
int sighupDescriptor()
{
    sigset_t hangup;
    sigemptyset(&hangup);
    sigaddset(&hangup, SIGHUP);
    // signalfd reports only signals that are blocked; left unblocked, SIGHUP's default action
    // would end the process instead.
    if (pthread_sigmask(SIG_BLOCK, &hangup, nullptr) != 0)
        return -1;
    return signalfd(-1, &hangup, SFD_NONBLOCK | SFD_CLOEXEC);
}

void reloadTlsOnSighup(int descriptor, CentralServer &server, const CentralOptions &options)
{
    // The notifier is a child of the server and goes with it; the lambda holds references to
    // server and options, both locals of main that outlive the event loop.
    auto *notifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, &server);
    QObject::connect(notifier, &QSocketNotifier::activated, &server, [descriptor, &server, &options] {
        signalfd_siginfo info{};
        // The descriptor is non-blocking, so this drains every queued record until read comes up
        // short; several SIGHUPs queued together lead to one reload.
        while (::read(descriptor, &info, sizeof info) == sizeof info) {
        }
        if (const QString error = server.loadTls(options.tlsCertFile, options.tlsKeyFile); !error.isEmpty())
            std::fprintf(stderr, "QvCentral: SIGHUP: se sigue con el certificado anterior: %s\n", qPrintable(error));
        else
            std::fprintf(stderr, "QvCentral: SIGHUP: certificado %s leído de nuevo\n", qPrintable(options.tlsCertFile));
    });
}

} // namespace

int main(int argc, char *argv[])
{
    if (ProgramVersion::answerVersionRequest(argc, argv, "QvCentral"))
        return 0;
    // Taken before QCoreApplication is built. It is used only when TLS is configured; otherwise
    // SIGHUP stays blocked and has no effect.
    const int sighup = sighupDescriptor();
    QCoreApplication app(argc, argv);
    installQtSpanish(app, {QStringLiteral("qtbase")});
    raiseDescriptorLimit();
    const CentralOptions options = parseCentralOptions(app.arguments());
    // Help is answered before errors are checked, so it wins even when the parser also reported an
    // error.
    if (options.showHelp) {
        std::fputs(qPrintable(centralUsage()), stdout);
        return 0;
    }
    if (!options.error.isEmpty()) {
        std::fprintf(stderr, "%s\n\n%s", qPrintable(options.error), qPrintable(centralUsage()));
        return 2;
    }
    try {
        const QString connectionText =
            options.connectionText.isEmpty() ? defaultConnectionText() : options.connectionText;
        // An empty token-file option leaves AdminAccess default-constructed; the startup line
        // below reports that as read-only through isConfigured.
        const AdminAccess admin =
            options.adminTokenFile.isEmpty() ? AdminAccess() : AdminAccess::fromTokenFile(options.adminTokenFile);
        const AdminAccess metricsAccess =
            options.metricsTokenFile.isEmpty() ? AdminAccess() : AdminAccess::fromTokenFile(options.metricsTokenFile);
        CentralServer server(connectionText, admin, metricsAccess, options);
        const bool tls = !options.tlsCertFile.isEmpty();
        if (tls) {
            // A certificate that cannot be read at start is fatal, unlike on SIGHUP, where the
            // error is only printed.
            if (const QString error = server.loadTls(options.tlsCertFile, options.tlsKeyFile); !error.isEmpty()) {
                std::fprintf(stderr, "QvCentral: %s\n", qPrintable(error));
                return 1;
            }
            if (sighup >= 0)
                reloadTlsOnSighup(sighup, server, options);
        }
        if (const QString error = server.openDatabase(); !error.isEmpty()) {
            std::fprintf(stderr, "QvCentral: %s\n", qPrintable(error));
            return 1;
        }
        const QStringList names =
            options.publicNames.isEmpty() ? defaultPublicNames(options.address) : options.publicNames;
        // Gives the port bound, or 0 on failure; the printed dashboard URLs use this returned port
        // rather than options.port.
        const quint16 port = server.listen(options.address, options.port, names);
        if (port == 0) {
            std::fprintf(stderr, "QvCentral: no se puede escuchar en %s:%u\n",
                         qPrintable(options.address.toString()), options.port);
            return 1;
        }
        std::fprintf(stderr, "QvCentral: escuchando en %s (base de datos %s%s)\n",
                     qPrintable(dashboardUrls(options.address, port, tls).join(QStringLiteral(", "))),
                     qPrintable(displayConnectionText(connectionText)), admin.isConfigured() ? "" : ", solo lectura");
        // The plaintext warning is skipped for a loopback address.
        if (!tls && !options.address.isLoopback())
            std::fprintf(stderr, "QvCentral: aviso: sin TLS, la clave de administrador y la cookie de sesión viajan "
                                 "en claro por la red (use --tls-cert y --tls-key, o un proxy TLS)\n");
        if (options.publicView)
            std::fprintf(stderr, "QvCentral: aviso: --public-view: cualquiera que llegue al servidor ve las "
                                 "sucursales y sus direcciones\n");
        // Runs until the application quits; its result becomes the exit code.
        return app.exec();
    } catch (const VbError &error) {
        std::fprintf(stderr, "QvCentral: %s\n", qPrintable(error.description()));
        return 1;
    }
}
