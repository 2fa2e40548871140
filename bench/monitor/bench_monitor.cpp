// Processor time of the monitor over a run of completed navigations, against the wall time, and
// its memory with the browser engine's processes (proportional set size, summed, so that pages
// the processes share are counted once) along the run. The monitor reloads every few seconds
// from a report server of its own on 127.0.0.1, in reply-recording mode; every tenth reply is a
// 5 MB page, over the monitor's 2 MB limit. Goal: under 10 % of one core on average, and memory
// that stays level over a long run (30 minutes of 2-second refreshes: 900 navigations, 2 s).
//   QT_QPA_PLATFORM=offscreen ./bin/bench_monitor [navigations [seconds between refreshes]]
#include "FrmTarvelo.h"
#include "LocalHttpServer.h"
#include "SettingsStore.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <algorithm>

#include <sys/resource.h>

namespace {
double processorSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The process's parent, from /proc/PID/stat (the field after the name in brackets).
qint64 parentOf(const QString &pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() : -1;
}

qint64 proportionalKilobytes(qint64 pid)
{
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!rollup.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : rollup.readAll().split('\n')) {
        if (line.startsWith("Pss:"))
            return line.mid(4).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

struct Memory
{
    qint64 kilobytes = 0;
    int processes = 0;
};

// This process and every process below it: the browser engine's renderer and helpers.
Memory memoryWithChildren()
{
    QList<qint64> family{QCoreApplication::applicationPid()};
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs);
    for (bool grew = true; grew;) {
        grew = false;
        for (const QString &pid : pids) {
            if (!family.contains(pid.toLongLong()) && family.contains(parentOf(pid))) {
                family.append(pid.toLongLong());
                grew = true;
            }
        }
    }
    Memory memory;
    for (qint64 pid : family)
        memory.kilobytes += proportionalKilobytes(pid);
    memory.processes = int(family.size());
    return memory;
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
    const QString interval = app.arguments().size() > 2 ? app.arguments().at(2) : QStringLiteral("3");
    QTemporaryDir folder;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder.path()));
    qputenv("temp", QFile::encodeName(folder.path()));
    LocalHttpServer server;
    if (!server.start())
        return 1;
    store(QStringLiteral("Host"), server.origin() + QStringLiteral("/admin/autorizar.asp?Sucursal="));
    store(QStringLiteral("Minutos"), interval);
    server.page = [](int number) {
        return number % 10 == 0 ? QByteArray(5 * 1024 * 1024, 'x') : LocalHttpServer::numberedPage(number);
    };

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
    // Ten samples of the memory along the run, the first at its start.
    const int sampleEvery = std::max(1, navigations / 10);
    std::printf("navegación  minuto  memoria (PSS sumado)  procesos\n");
    const auto sample = [&](int done) {
        const Memory memory = memoryWithChildren();
        std::printf("%10d  %6.1f  %17.1f MB  %8d\n", done, wall.elapsed() / 60000.0, memory.kilobytes / 1024.0,
                    memory.processes);
        std::fflush(stdout);
    };
    sample(0);
    for (int done = 1; done <= navigations; ++done) {
        while (replies.count() < start + done) {
            if (!replies.wait(60000))
                return 1;
        }
        if (done % sampleEvery == 0 || done == navigations)
            sample(done);
    }
    const double processor = processorSeconds() - processorBefore;
    const double seconds = wall.elapsed() / 1000.0;
    std::printf("navegaciones completas: %d, cada %s s\ntiempo real: %.2f s\nprocesador (usuario + sistema): %.3f s\n"
                "carga media: %.2f %% de un núcleo (objetivo < 10 %%)\n",
                navigations, qPrintable(interval), seconds, processor, 100.0 * processor / seconds);
    return 0;
}
