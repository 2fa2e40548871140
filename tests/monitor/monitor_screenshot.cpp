// Renders the monitor window offscreen, showing a reply of a report server of its own, to the
// PNG file named by its argument (scripts/screenshot.sh).
#include "FrmTarvelo.h"
#include "LocalHttpServer.h"
#include "SettingsStore.h"

#include <QApplication>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    if (app.arguments().size() != 2) {
        std::fprintf(stderr, "uso: monitor_screenshot ARCHIVO.png\n");
        return 2;
    }
    QTemporaryDir settings;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(settings.path()));
    LocalHttpServer server;
    if (!server.start())
        return 1;
    server.page = [](int) {
        return QByteArray("<html><body style='font-family:sans-serif;font-size:12px'>"
                          "<b>Sucursal REDODARA-ORBEL</b><br>Estado recibido correctamente.</body></html>");
    };
    SettingsStore::instance().WriteSetting(QStringLiteral("tarvelo"), QStringLiteral("ip"), QStringLiteral("Host"),
                                           server.origin() + QStringLiteral("/admin/autorizar.asp?Sucursal="));

    FrmTarvelo window({});
    QSignalSpy replies(&window, &FrmTarvelo::replyHandled);
    window.Form_Load();
    window.show();
    if (!replies.wait(30000))
        return 1;
    // Two refreshes for the log.
    for (int i = 0; i < 2; ++i) {
        window.findChild<QToolButton *>(QStringLiteral("CmdActualizar"))->click();
        if (!replies.wait(30000))
            return 1;
    }
    // Show the address as the operator sees it, and the status the browser left.
    QTest::qWait(500);
    return window.grab().save(app.arguments().at(1)) ? 0 : 1;
}
