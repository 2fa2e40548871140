// QvTarvelo: the monitor that keeps the report server informed about this branch.
#include "FrmTarvelo.h"
#include "MonitorLogic.h"
#include "ProgramVersion.h"
#include "QtSpanish.h"
#include "UiServices.h"
#include "VbError.h"
#include "WidgetDialogs.h"

#include <QApplication>
#include <QNetworkProxyFactory>

int main(int argc, char *argv[])
{
    if (ProgramVersion::answerVersionRequest(argc, argv, "QvTarvelo"))
        return 0;
    // The embedded browser shares its drawing context with the window.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    // The monitor fetches its report page itself: through the proxy the system names, as a browser.
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    installQtSpanish(app, {QStringLiteral("qtbase"), QStringLiteral("qtwebengine")});
    UiServices::installDialogs(std::make_unique<WidgetDialogs>());

    FrmTarvelo window(MonitorLogic::commandLineText(app.arguments()));
    QObject::connect(&window, &FrmTarvelo::programEnded, &app, [] { QCoreApplication::exit(0); });
    try {
        window.Form_Load();
    } catch (...) {
        const VbError error = VbError::fromCurrentException();
        UiServices::dialogs().showMessage(OperatorDialogs::Icon::Critical, QStringLiteral("QvTarvelo"),
                                          QStringLiteral("Error %1\n%2").arg(error.number()).arg(error.description()));
        return 1;
    }
    window.show();
    return app.exec();
}
