// Processor time of the monitor over ten completed navigations, against the wall time, and its
// memory with the browser engine's processes (proportional set size, summed, so that pages
// the processes share are counted once). The monitor reloads every 3 seconds from a report
// server of its own on 127.0.0.1, in reply-recording mode. Goal: under 10 % of one core on
// average; the memory is reported, with no goal.
//   QT_QPA_PLATFORM=offscreen ./bin/bench_monitor [navigations]
#include "FrmTarvelo.h"
#include "LocalHttpServer.h"
#include "SettingsStore.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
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
    const Memory memory = memoryWithChildren();
    std::printf("navegaciones completas: %d\ntiempo real: %.2f s\nprocesador (usuario + sistema): %.3f s\n"
                "carga media: %.2f %% de un núcleo (objetivo < 10 %%)\n"
                "memoria con los procesos del navegador (PSS sumado): %.1f MB en %d procesos\n",
                navigations, seconds, processor, 100.0 * processor / seconds, memory.kilobytes / 1024.0,
                memory.processes);
    return 0;
}
