// Renders the monitor window offscreen, after three check-ins with the report server at
// ADDRESS, to the PNG file PNG (scripts/screenshot.sh starts a QvCentral for it).
#include "FrmTarvelo.h"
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
    if (app.arguments().size() != 3) {
        std::fprintf(stderr, "uso: monitor_screenshot ARCHIVO.png DIRECCION\n");
        return 2;
    }
    QTemporaryDir settings;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(settings.path()));
    SettingsStore::instance().WriteSetting(QStringLiteral("tarvelo"), QStringLiteral("ip"), QStringLiteral("Host"),
                                           app.arguments().at(2));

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
