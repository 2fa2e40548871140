#include "AdminAccess.h"
#include "BranchStore.h"
#include "CentralOptions.h"
#include "CentralServer.h"
#include "ConnectionText.h"
#include "VbError.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Everything runs on one thread: a database host that does not answer must not hold it
    // for long (libpq waits for ever by default).
    if (qEnvironmentVariableIsEmpty("PGCONNECT_TIMEOUT"))
        qputenv("PGCONNECT_TIMEOUT", "3");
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
        BranchStore store(connectionText);
        store.open();
        CentralServer server(store, admin, options.autoApprove);
        const quint16 port = server.listen(options.address, options.port);
        if (port == 0) {
            std::fprintf(stderr, "QvCentral: no se puede escuchar en %s:%u\n",
                         qPrintable(options.address.toString()), options.port);
            return 1;
        }
        std::fprintf(stderr, "QvCentral: escuchando en http://%s:%u/admin/sucursales (base de datos %s%s)\n",
                     qPrintable(options.address.toString()), port, qPrintable(displayConnectionText(connectionText)),
                     admin.isConfigured() ? "" : ", solo lectura");
        return app.exec();
    } catch (const VbError &error) {
        std::fprintf(stderr, "QvCentral: %s\n", qPrintable(error.description()));
        return 1;
    }
}
