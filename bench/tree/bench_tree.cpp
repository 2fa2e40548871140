// Building the tree lookup window's tree against reading the same rows through the
// recordset alone, and one node search over the largest tree. Run by hand:
//   QT_QPA_PLATFORM=offscreen bench_tree [sqlite|psql]     (psql reads TARVELO_TEST_PG)
#include "ConnectionText.h"
#include "DataServices.h"
#include "Lib_FrmCons3Tree.h"
#include "Recordset.h"
#include "TreeShape.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <algorithm>
#include <cstdio>

namespace {

// Reads and builds take turns; the quickest of each is compared, which is what the code
// costs once the other programs of a shared machine let it run.
constexpr int Repeats = 5;

void exec(QSqlDatabase db, const QString &sql)
{
    QSqlQuery query(db);
    if (!query.exec(sql))
        qFatal("%s: %s", qPrintable(sql), qPrintable(query.lastError().text()));
}

// Four levels of two-digit codes: 10 groups of 10 of 10, each with `leaves` members.
int fillTable(const QString &writerText, const QString &table, int leaves)
{
    // The lookup's connection only reads: the table is written on a connection of its own.
    QSqlDatabase db = openDatabase(writerText, QStringLiteral("bench-writer"));
    exec(db, QStringLiteral("DROP TABLE IF EXISTS %1").arg(table));
    exec(db, QStringLiteral("CREATE TABLE %1 (CODIGO VARCHAR(20), DESCRIPCION VARCHAR(60))").arg(table));
    QVariantList codes, texts;
    const auto add = [&](const QString &code) {
        codes << code;
        texts << QStringLiteral("Grupo %1").arg(code);
    };
    for (int a = 1; a <= 10; ++a) {
        const QString ca = QStringLiteral("%1").arg(a, 2, 10, QLatin1Char('0'));
        add(ca);
        for (int b = 1; b <= 10; ++b) {
            const QString cb = ca + QStringLiteral("%1").arg(b, 2, 10, QLatin1Char('0'));
            add(cb);
            for (int c = 1; c <= 10; ++c) {
                const QString cc = cb + QStringLiteral("%1").arg(c, 2, 10, QLatin1Char('0'));
                add(cc);
                for (int d = 1; d <= leaves; ++d)
                    add(cc + QStringLiteral("%1").arg(d, 2, 10, QLatin1Char('0')));
            }
        }
    }
    db.transaction();
    QSqlQuery insert(db);
    insert.prepare(QStringLiteral("INSERT INTO %1 VALUES (?, ?)").arg(table));
    insert.addBindValue(codes);
    insert.addBindValue(texts);
    if (!insert.execBatch())
        qFatal("insert: %s", qPrintable(insert.lastError().text()));
    db.commit();
    return int(codes.size());
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double quickest(const QList<double> &values)
{
    return *std::min_element(values.begin(), values.end());
}

double bareReadMs(const QString &sql)
{
    QElapsedTimer timer;
    timer.start();
    RecordsetPtr recordset;
    DataServices &data = DataServices::instance();
    data.OpenRecordset(sql, recordset);
    recordset->moveLast();
    recordset->moveFirst();
    const auto rows = recordset->getRows(recordset->recordCount());
    data.CloseRecordset(recordset);
    return rows.isEmpty() ? 0 : timer.nsecsElapsed() / 1e6;
}

// The tree the window shows.
const TreeShape &shapeOf(Lib_FrmCons3Tree &window)
{
    return static_cast<const TreeModel *>(window.findChild<QTreeView *>(QStringLiteral("TreeV"))->model())->shape();
}

double treeBuildMs(Lib_FrmCons3Tree &window)
{
    QElapsedTimer timer;
    timer.start();
    window.ArmarTreeVAutomatico();
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString backend = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("sqlite");
    QTemporaryDir dir;
    QString writerText;
    if (backend == QLatin1String("psql")) {
        writerText = qEnvironmentVariable("TARVELO_TEST_PG");
        if (writerText.isEmpty())
            qFatal("TARVELO_TEST_PG is not set (source scripts/pg.sh && pg_start)");
        DataServices::instance().setConnectionText(qEnvironmentVariable("TARVELO_TEST_PG_LOOKUP"));
    } else {
        writerText = QStringLiteral("sqlite:") + dir.filePath(QStringLiteral("bench.sqlite"));
        DataServices::instance().setConnectionText(writerText);
    }

    std::printf("backend %s\n%8s %12s %12s %8s\n", qPrintable(backend), "rows", "read ms", "tree ms", "ratio");
    Lib_FrmCons3Tree window;
    window.show();
    for (const int leaves : {29, 99}) {
        const QString table = QStringLiteral("ARBOL_%1").arg(leaves);
        const int rows = fillTable(writerText, table, leaves);
        window.Sql = QStringLiteral("SELECT CODIGO, DESCRIPCION FROM %1 ORDER BY CODIGO").arg(table);
        QList<double> reads, builds;
        for (int i = 0; i < Repeats; ++i) {
            reads << bareReadMs(window.Sql);
            builds << treeBuildMs(window);
            QCoreApplication::processEvents();
        }
        if (shapeOf(window).nodes().size() != rows + 1)
            qFatal("the tree has %lld nodes for %d rows", qlonglong(shapeOf(window).nodes().size()), rows);
        std::printf("%8d %12.1f %12.1f %8.2f\n", rows, quickest(reads), quickest(builds), quickest(builds) / quickest(reads));
    }

    // The node search as the operator triggers it, one keystroke, for the last group's
    // code; the first search after a build also folds the texts.
    auto *box = window.findChild<QComboBox *>(QStringLiteral("CmbSearch"));
    window.ArmarTreeVAutomatico();
    QElapsedTimer first;
    first.start();
    box->setEditText(QStringLiteral("10101"));
    const double firstMs = first.nsecsElapsed() / 1e6;
    QList<double> searches;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer timer;
        timer.start();
        QTest::keyClick(box, Qt::Key_0);
        searches << timer.nsecsElapsed() / 1e6;
        QTest::keyClick(box, Qt::Key_Backspace);
    }
    auto *tree = window.findChild<QTreeView *>(QStringLiteral("TreeV"));
    std::printf("node search over %lld nodes: first %.2f ms, then %.2f ms (selected %s)\n",
                qlonglong(shapeOf(window).nodes().size()), firstMs, median(searches),
                qPrintable(tree->currentIndex().data().toString()));
    DataServices::replaceInstance(nullptr); // its connection goes while Qt Sql is still there
    return 0;
}
