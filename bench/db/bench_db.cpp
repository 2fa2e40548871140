// Reads N rows x 8 columns through DataServices into a recordset and through a bare
// forward-only QSqlQuery loop, on SQLite and (when TARVELO_TEST_PG names a server)
// PostgreSQL, each also through ODBC when Debian's drivers are registered ("SQLite3",
// "PostgreSQL Unicode"), and prints the times and their ratio. Goal: the recordset costs at
// most 1.3x.
//
//   bench_db [rows=100000] [repeats=5]
//   bench_db --generate 1000000     time the large-table generator alone

#include "ConnectionText.h"
#include "DataServices.h"
#include "DemoDatabase.h"
#include "LargeTables.h"
#include "Recordset.h"
#include "DriverHandles.h"
#include "SqlDialect.h"
#include "VbError.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUrl>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

const QString Statement = QStringLiteral(
    "SELECT TOP %1 ID, CODIGO, DESCRIPCION, PRECIO1, PRECIO2, PUNTOPEDIDO, Stock, FECHAHORA_GRABACION "
    "FROM V_MA_ARTICULOS ORDER BY ID");

// The F5 filter's shape: a case-folding search anywhere in the text.
const QString SearchStatement = QStringLiteral(
    "SELECT TOP %1 ID, CODIGO, DESCRIPCION FROM V_MA_ARTICULOS  where DESCRIPCION like '%ñoquis%' ORDER BY ID");

// The best of the runs: on a shared machine the other runs measure the neighbours.
double bestMs(const QList<double> &samples)
{
    return *std::min_element(samples.cbegin(), samples.cend());
}

double timeMs(const std::function<void()> &run)
{
    QElapsedTimer timer;
    timer.start();
    run();
    return double(timer.nsecsElapsed()) / 1e6;
}

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Wall time and this program's own processor time (without the server's, nor the time other
// programs took the processor).
struct Samples
{
    QList<double> wall, cpu;

    void run(const std::function<void()> &work)
    {
        const double cpuBefore = threadCpuMs();
        wall << timeMs(work);
        cpu << threadCpuMs() - cpuBefore;
    }
};

void check(bool ok, const QSqlQuery &query)
{
    if (!ok)
        throw VbError(VbError::DatabaseError, query.lastError().text());
}

qsizetype bareReadOnly(QSqlDatabase &db, const QString &sql)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    check(query.exec(sql), query);
    qsizetype cells = 0;
    while (query.next()) {
        for (int c = 0; c < 8; ++c)
            cells += query.value(c).isValid() ? 1 : 0;
    }
    return cells;
}

qsizetype bareIntoList(QSqlDatabase &db, const QString &sql)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    check(query.exec(sql), query);
    QList<QVariant> values;
    while (query.next()) {
        for (int c = 0; c < 8; ++c)
            values.append(query.value(c));
    }
    return values.size();
}

void measure(const QString &label, int rows, int repeats)
{
    DataServices &data = DataServices::instance();
    QSqlDatabase db = data.GetConnection();
    const QString sql = Statement.arg(rows);
    const QString bareSql = adaptStatement(sql, backendOfConnection(db));

    Samples layer, bare, bareList;
    bareIntoList(db, bareSql); // warm the caches alike for both
    for (int i = 0; i < repeats; ++i) {
        bare.run([&] { bareReadOnly(db, bareSql); });
        bareList.run([&] { bareIntoList(db, bareSql); });
        layer.run([&] {
            RecordsetPtr recordset;
            data.OpenRecordset(sql, recordset);
            if (recordset->recordCount() != rows)
                throw VbError(VbError::General, QStringLiteral("short read: %1 rows").arg(recordset->recordCount()));
            data.CloseRecordset(recordset);
        });
    }
    QList<double> search;
    for (int i = 0; i < repeats; ++i) {
        search << timeMs([&] {
            RecordsetPtr recordset;
            data.OpenRecordset(SearchStatement.arg(rows), recordset);
            data.CloseRecordset(recordset);
        });
    }
    std::printf("%-10s %7d rows: a like search for '%%ñoquis%%' (F5 filter) %.1f ms\n", qPrintable(label), rows,
                bestMs(search));
    auto line = [&](const char *what, const QList<double> &l, const QList<double> &bl, const QList<double> &b) {
        std::printf("%-10s %7d rows x 8, %s, best of %d: recordset %7.1f ms | bare loop into a list %7.1f ms "
                    "(ratio %.2f) | bare loop reading only %7.1f ms (ratio %.2f)\n",
                    qPrintable(label), rows, what, repeats, bestMs(l), bestMs(bl), bestMs(l) / bestMs(bl), bestMs(b),
                    bestMs(l) / bestMs(b));
    };
    line("wall time", layer.wall, bareList.wall, bare.wall);
    line("own processor time", layer.cpu, bareList.cpu, bare.cpu);
    std::fflush(stdout);
}

long peakMemoryMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// The layer's connection only reads: the tables are written on a connection of their own.
void prepare(const QString &connectionText, int rows, const QString &label)
{
    QSqlDatabase db = openDatabase(connectionText, QStringLiteral("bench-writer"));
    const double load = timeMs([&] { DemoDatabase::load(db); });
    const double fill = timeMs([&] { LargeTables::fillArticles(db, rows); });
    std::printf("%-10s demo schema %.0f ms, %d articles generated in %.0f ms\n", qPrintable(label), load, rows, fill);
}

// The same server and user, another database.
QString withDatabase(const QString &serverText, const QString &name)
{
    QUrl url(serverText);
    url.setPath(QLatin1Char('/') + name);
    return url.toString();
}

QString pgDatabaseFor(const QString &serverText, const QString &name)
{
    QSqlDatabase admin = openDatabase(serverText, QStringLiteral("bench-admin"));
    QSqlQuery query(admin);
    query.exec(QStringLiteral("SET client_min_messages = warning"));
    check(query.exec(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(name)), query);
    check(query.exec(QStringLiteral("CREATE DATABASE %1").arg(name)), query);
    return withDatabase(serverText, name);
}

void dropPgDatabase(const QString &name)
{
    QSqlDatabase admin = QSqlDatabase::database(QStringLiteral("bench-admin"));
    QSqlQuery(admin).exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name));
}

// Through the driver manager; a driver that is not registered is said and skipped.
void measureThroughOdbc(const QString &label, const QString &odbcText, int rows, int repeats)
{
    DataServices::instance().setConnectionText(odbcText);
    try {
        measure(label, rows, repeats);
    } catch (const VbError &error) {
        std::printf("%-10s not measured: %s\n", qPrintable(label), qPrintable(error.description()));
    }
}

int run(const QStringList &args)
{
    const bool generateOnly = args.value(1) == QLatin1String("--generate");
    const int rows = generateOnly ? args.value(2, QStringLiteral("1000000")).toInt()
                                  : args.value(1, QStringLiteral("100000")).toInt();
    const int repeats = args.value(2, QStringLiteral("5")).toInt();
    QTemporaryDir dir;
    DataServices &data = DataServices::instance();

    data.setConnectionText(QStringLiteral("sqlite:") + dir.filePath(QStringLiteral("bench.sqlite")));
    prepare(data.effectiveConnectionText(), rows, QStringLiteral("SQLite"));
    if (!generateOnly) {
        measure(QStringLiteral("SQLite"), rows, repeats);
        measureThroughOdbc(QStringLiteral("ODBC SQLite"),
                           QStringLiteral("odbc:DRIVER={SQLite3};DATABASE=%1;NoCreat=1").arg(dir.filePath(QStringLiteral("bench.sqlite"))),
                           rows, repeats);
    }

    const QString server = qEnvironmentVariable("TARVELO_TEST_PG");
    std::printf("peak memory of the process so far: %ld MB\n", peakMemoryMb());
    if (server.isEmpty()) {
        std::printf("PostgreSQL: TARVELO_TEST_PG is not set (source scripts/pg.sh && pg_start)\n");
        return 0;
    }
    const QString name = QStringLiteral("tarvelo_bench_%1").arg(QCoreApplication::applicationPid());
    prepare(pgDatabaseFor(server, name), rows, QStringLiteral("PostgreSQL"));
    // Read as a lookup's login role, which may only read (TARVELO_TEST_PG_LOOKUP).
    data.setConnectionText(withDatabase(qEnvironmentVariable("TARVELO_TEST_PG_LOOKUP"), name));
    if (!generateOnly) {
        measure(QStringLiteral("PostgreSQL"), rows, repeats);
        const QUrl lookup(qEnvironmentVariable("TARVELO_TEST_PG_LOOKUP"));
        measureThroughOdbc(QStringLiteral("ODBC PG"),
                           QStringLiteral("odbc:DRIVER={PostgreSQL Unicode};SERVER=%1;PORT=%2;DATABASE=%3;UID=%4")
                               .arg(lookup.host())
                               .arg(lookup.port(5432))
                               .arg(name, lookup.userName()),
                           rows, repeats);
    }
    data.setConnectionText(QStringLiteral("sqlite:") + dir.filePath(QStringLiteral("bench.sqlite")));
    data.GetConnection(); // lets go of the PostgreSQL database before it is dropped
    QSqlDatabase::database(QStringLiteral("bench-writer"), false).close();
    dropPgDatabase(name);
    std::printf("peak memory of the process: %ld MB\n", peakMemoryMb());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    try {
        return run(app.arguments());
    } catch (const VbError &error) {
        std::fprintf(stderr, "bench_db: %s\n", qPrintable(error.description()));
        return 1;
    }
}
