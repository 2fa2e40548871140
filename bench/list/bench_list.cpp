// The list window's load and search at scale, on SQLite.
//
// Load: Form_Load of N rows x 8 columns against the same rows through the recordset alone,
// as ratios in one run: the recordset opened (the database layer's read of every row) and
// the recordset read into texts (each value through FieldValue as text, as any list must);
// and the memory the rows take in the window. Goals: at most 1.3x the recordset, 100,000 rows under 0.3 s, under
// 1 KB a row with the search data.
// Search: one positioning (Busqueda) against the naive loop of QString::startsWith over the
// same values, worst case (nothing matches) and typical (a code in the middle of the list).
// Goals: at least 10x faster than the naive loop, under 5 ms at 1,000,000 rows.
//
//   bench_list [sizes=1000,100000,1000000] [repeats=3]

#include "ConnectionText.h"
#include "DataServices.h"
#include "DemoDatabase.h"
#include "LargeTables.h"
#include "Lib_FrmCons3.h"
#include "ModGlobal.h"
#include "Recordset.h"
#include "RowModel.h"
#include "UiServices.h"
#include "VbError.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QHeaderView>
#include <QTreeView>

#include <algorithm>
#include <ctime>
#include <malloc.h>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

const QString Statement = QStringLiteral(
    "SELECT TOP %1 CODIGO, DESCRIPCION, IDFAMILIA, UNIDAD, PRECIO1, PRECIO2, PUNTOPEDIDO, Stock "
    "FROM V_MA_ARTICULOS ORDER BY ID");

double timeMs(const std::function<void()> &run)
{
    QElapsedTimer timer;
    timer.start();
    run();
    return double(timer.nsecsElapsed()) / 1e6;
}

// Processor time of the whole process: steadier than the clock on a shared machine.
double cpuMs(const std::function<void()> &run)
{
    timespec start{}, end{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
    run();
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &end);
    return double(end.tv_sec - start.tv_sec) * 1e3 + double(end.tv_nsec - start.tv_nsec) / 1e6;
}

double median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// Heap bytes in use now.
qint64 heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

// The most resident memory the process has had, in bytes.
qint64 peakResident()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

// The rows the window's list shows.
RowModel &rowsOf(Lib_FrmCons3 &window)
{
    return *qobject_cast<RowModel *>(window.findChild<QTreeView *>(QStringLiteral("ListView1"))->model());
}

void measureLoad(int rows, int repeats, Lib_FrmCons3 &window)
{
    DataServices &data = DataServices::instance();
    const QString sql = Statement.arg(rows);
    std::vector<double> recordsetMs, loadMs, recordsetCpu, loadCpu, textsMs, textsCpu;
    double heldPerRow = 0;
    double shownMs = 0;
    window.Sql = sql;
    for (int i = 0; i < repeats; ++i) {
        textsCpu.push_back(cpuMs([&] {
            textsMs.push_back(timeMs([&] {
                RecordsetPtr recordset;
                data.OpenRecordset(sql, recordset);
                const UiServices &ui = UiServices::instance();
                qsizetype characters = 0;
                for (; !recordset->isEOF(); recordset->moveNext()) {
                    for (int c = 0; c < recordset->fieldCount(); ++c)
                        characters += ui.FieldValue(*recordset, c).toString().size();
                }
                if (characters == 0)
                    throw VbError::general(QStringLiteral("nothing read"));
                data.CloseRecordset(recordset);
            }));
        }));
        recordsetCpu.push_back(cpuMs([&] {
            recordsetMs.push_back(timeMs([&] {
                RecordsetPtr recordset;
                data.OpenRecordset(sql, recordset);
                if (recordset->recordCount() != rows)
                    throw VbError::general(QStringLiteral("short read: %1 rows").arg(recordset->recordCount()));
                data.CloseRecordset(recordset);
            }));
        }));
        window.hide();
        rowsOf(window).removeAllRows();
        QCoreApplication::processEvents();
        const qint64 before = heapInUse();
        loadCpu.push_back(cpuMs([&] { loadMs.push_back(timeMs([&] { window.Form_Load(); })); }));
        if (rowsOf(window).rowCount() != rows)
            throw VbError::general(QStringLiteral("the window shows %1 rows").arg(rowsOf(window).rowCount()));
        // Shown and painted, so the list's own per-row layout is counted too.
        if (i == 0) { // a fresh window: what it holds for the rows, the list's own layout included
            shownMs = timeMs([&] {
                window.show();
                QCoreApplication::processEvents();
            });
            heldPerRow = double(heapInUse() - before) / rows;
        }
        if (i == repeats - 1) {
            const double r = median(recordsetMs), l = median(loadMs), t = median(textsMs);
            const double rc = median(recordsetCpu), lc = median(loadCpu), tc = median(textsCpu);
            std::printf("load   %8d rows x 8: Form_Load %7.1f ms (cpu %7.1f) | recordset opened %7.1f ms (cpu %7.1f), "
                        "ratio %.2f (cpu %.2f) | recordset read into texts %7.1f ms (cpu %7.1f), ratio %.2f (cpu %.2f)\n"
                        "       first show %5.1f ms | row store %4.0f B/row | heap held by the window %4.0f B/row\n",
                        rows, l, lc, r, rc, l / r, lc / rc, t, tc, l / t, lc / tc, shownMs,
                        double(rowsOf(window).store().memoryBytes()) / rows, heldPerRow);
        }
    }
    std::fflush(stdout);
}

void measureSearch(int rows, Lib_FrmCons3 &window)
{
    const RowModel &model = rowsOf(window);
    struct Case
    {
        const char *name;
        int column;
        QString text;
    };
    const QString middleCode = model.store().text(rows / 2, 0);
    const std::vector<Case> cases{
        {"worst (no match)", 1, QStringLiteral("zzzz no existe")},
        {"worst, 2 letters", 1, QStringLiteral("zq")},
        {"typical (middle code)", 0, middleCode},
    };
    for (const Case &c : cases) {
        std::vector<QString> values;
        values.reserve(size_t(rows));
        for (int r = 0; r < rows; ++r)
            values.push_back(model.store().text(r, c.column));
        std::vector<double> fast, naive;
        qint32 found = 0;
        int naiveFound = -1;
        for (int i = 0; i < 15; ++i) {
            fast.push_back(timeMs([&] { found = window.Busqueda(c.column, c.text); }));
            naive.push_back(timeMs([&] {
                naiveFound = -1;
                for (size_t r = 0; r < values.size(); ++r) {
                    if (values[r].startsWith(c.text, Qt::CaseInsensitive)) {
                        naiveFound = int(r);
                        break;
                    }
                }
            }));
        }
        if (found != naiveFound + 1)
            throw VbError::general(QStringLiteral("the searches disagree: %1 and %2").arg(found).arg(naiveFound + 1));
        const double f = median(fast), n = median(naive);
        std::printf("search %8d rows, %-22s: Busqueda %7.3f ms | naive startsWith %7.3f ms | %5.1fx faster\n", rows,
                    c.name, f, n, n / f);
    }
    std::fflush(stdout);
}

int run(const QStringList &args)
{
    QList<int> sizes;
    for (const QString &s : args.value(1, QStringLiteral("1000,100000,1000000")).split(u','))
        sizes.append(s.toInt());
    const int repeats = args.value(2, QStringLiteral("3")).toInt();

    QTemporaryDir dir;
    DataServices &data = DataServices::instance();
    data.setConnectionText(QStringLiteral("sqlite:") + dir.filePath(QStringLiteral("bench.sqlite")));
    // The lookup's connection only reads: the tables are written on a connection of their own.
    QSqlDatabase db = openDatabase(data.effectiveConnectionText(), QStringLiteral("bench-writer"));
    DemoDatabase::load(db);
    const double settingsMs = timeMs([] {
        for (const char *key : {"MostrarStockenConsultas", "Stk_Nivel1", "Stk_Nivel2", "Stk_Nivel3", "Stk_Nivel4"})
            Cfg(QLatin1String(key));
    });
    std::printf("the five settings a load reads: %.2f ms\n", settingsMs);
    for (int rows : sizes) {
        const double fill = timeMs([&] { LargeTables::fillArticles(db, rows); });
        std::printf("%d articles generated in %.0f ms\n", rows, fill);
        Lib_FrmCons3 window;
        measureLoad(rows, rows >= 1000000 ? 1 : repeats, window);
        if (rows >= 100000) {
            measureSearch(rows, window);
            // A click on a column's header, as the operator sorts.
            QHeaderView *header = window.findChild<QTreeView *>(QStringLiteral("ListView1"))->header();
            const double byText = timeMs([&] { emit header->sectionClicked(1); });
            const double byNumber = timeMs([&] { emit header->sectionClicked(4); });
            std::printf("sort   %8d rows: by a text column %7.1f ms | by a number column %7.1f ms\n", rows, byText, byNumber);
        }
    }
    std::printf("peak resident memory %.0f MB\n", double(peakResident()) / (1 << 20));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    try {
        return run(app.arguments());
    } catch (const VbError &error) {
        std::fprintf(stderr, "bench_list: %s\n", qPrintable(error.description()));
        return 1;
    }
}
