// Processor time of the monitor over ten completed navigations, against the wall time.
// The monitor reloads every 3 seconds from a report server of its own on 127.0.0.1, in
// reply-recording mode. Goal: under 10 % of one core on average.
//   QT_QPA_PLATFORM=offscreen ./bin/bench_monitor [navigations]
#include "FrmTarvelo.h"
#include "LocalHttpServer.h"
#include "SettingsStore.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <sys/resource.h>

namespace {
double processorSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void store(const QString &key, const QString &value)
{
    SettingsStore::instance().WriteSetting(QStringLiteral("tarvelo"), QStringLiteral("ip"), key, value);
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    const int navigations = app.arguments().size() > 1 ? app.arguments().at(1).toInt() : 10;
    QTemporaryDir folder;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder.path()));
    qputenv("temp", QFile::encodeName(folder.path()));
    LocalHttpServer server;
    if (!server.start())
        return 1;
    store(QStringLiteral("Host"), server.origin() + QStringLiteral("/admin/autorizar.asp?Sucursal="));
    store(QStringLiteral("Minutos"), QStringLiteral("3"));

    FrmTarvelo window(QStringLiteral("2 0042"));
    QSignalSpy replies(&window, &FrmTarvelo::replyHandled);
    window.Form_Load();
    window.show();
    // The first navigation starts the browser engine: measure from its end.
    if (!replies.wait(60000))
        return 1;
    const double processorBefore = processorSeconds();
    QElapsedTimer wall;
    wall.start();
    const int start = replies.count();
    while (replies.count() < start + navigations) {
        if (!replies.wait(60000))
            return 1;
    }
    const double processor = processorSeconds() - processorBefore;
    const double seconds = wall.elapsed() / 1000.0;
    std::printf("navegaciones completas: %d\ntiempo real: %.2f s\nprocesador (usuario + sistema): %.3f s\n"
                "carga media: %.2f %% de un núcleo (objetivo < 10 %%)\n",
                navigations, seconds, processor, 100.0 * processor / seconds);
    return 0;
}
