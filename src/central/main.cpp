#include "QtSpanish.h"
#include "AdminAccess.h"
#include "CentralOptions.h"
#include "CentralServer.h"
#include "ConnectionText.h"
#include "ProgramVersion.h"
#include "VbError.h"

#include <QCoreApplication>
#include <cstdio>
#include <sys/resource.h>

namespace {

// Every monitor's browser holds a connection for a while; the usual soft limit of 1024
// descriptors would cap the branches served at once far below a network's size.
void raiseDescriptorLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    if (ProgramVersion::answerVersionRequest(argc, argv, "QvCentral"))
        return 0;
    QCoreApplication app(argc, argv);
    installQtSpanish(app, {QStringLiteral("qtbase")});
    raiseDescriptorLimit();
    const CentralOptions options = parseCentralOptions(app.arguments());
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
        const AdminAccess admin =
            options.adminTokenFile.isEmpty() ? AdminAccess() : AdminAccess::fromTokenFile(options.adminTokenFile);
        CentralServer server(connectionText, admin, options.autoApprove, options.limits, options.databaseTimeoutMs);
        if (const QString error = server.openDatabase(); !error.isEmpty()) {
            std::fprintf(stderr, "QvCentral: %s\n", qPrintable(error));
            return 1;
        }
        const QStringList names =
            options.publicNames.isEmpty() ? defaultPublicNames(options.address) : options.publicNames;
        const quint16 port = server.listen(options.address, options.port, names);
        if (port == 0) {
            std::fprintf(stderr, "QvCentral: no se puede escuchar en %s:%u\n",
                         qPrintable(options.address.toString()), options.port);
            return 1;
        }
        std::fprintf(stderr, "QvCentral: escuchando en %s (base de datos %s%s)\n",
                     qPrintable(dashboardUrls(options.address, port).join(QStringLiteral(", "))),
                     qPrintable(displayConnectionText(connectionText)), admin.isConfigured() ? "" : ", solo lectura");
        return app.exec();
    } catch (const VbError &error) {
        std::fprintf(stderr, "QvCentral: %s\n", qPrintable(error.description()));
        return 1;
    }
}
