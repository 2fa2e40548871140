// A database server that stops answering in the middle of a lookup: the operator gets one
// Spanish report instead of a window that waits for ever, and the lookup goes on with a new
// connection.
#include "DataServices.h"
#include "KeyPresses.h"
#include "Lib_ClsCons3.h"
#include "ScriptedDialogs.h"
#include "TestDatabases.h"

#include <QApplication>
#include <QDialog>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <chrono>
#include <csignal>
#include <sys/types.h>

class TestLookupDeadline : public QObject
{
    Q_OBJECT

private slots:
    void frozenServerGivesOneReport();
};

void TestLookupDeadline::frozenServerGivesOneReport()
{
    ScriptedDialogs &dialogs = ScriptedDialogs::install();
    dialogs.errorAnswers.enqueue(3); // Anular: the setting is given up, the lookup goes on
    TARVELO_OPEN_TEST_DATABASE(QStringLiteral("psql"));
    DataServices &data = DataServices::instance();
    data.setStatementDeadline(std::chrono::seconds(1));
    auto restore = qScopeGuard([&] { data.setStatementDeadline(std::chrono::seconds(30)); });
    const auto backendPid = pid_t(data.query(QStringLiteral("SELECT pg_backend_pid()")).value(0).toLongLong());
    QVERIFY(backendPid > 0);
    QCOMPARE(::kill(backendPid, SIGSTOP), 0);
    auto thaw = qScopeGuard([&] { ::kill(backendPid, SIGCONT); });

    int rowsShown = -1;
    auto *poll = new QTimer(this);
    poll->setInterval(10);
    connect(poll, &QTimer::timeout, this, [&, poll] {
        auto *window = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!window || !window->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        if (!QTest::qWaitForWindowActive(window))
            qWarning("the lookup window did not become active");
        rowsShown = window->findChild<QTreeView *>(QStringLiteral("ListView1"))->model()->rowCount();
        KeyPresses::keyInFocus(Qt::Key_Escape);
    });
    poll->start();

    Lib_ClsCons3 lookup;
    lookup.CampoDevuelto = QStringLiteral("NOMBRE");
    Collection cmps;
    QString clave, campo, where, sentencia;
    bool tree = false;
    lookup.ConsultaSearch(QStringLiteral("VT_CLIENTES"), cmps, clave, campo, where, sentencia, tree);

    QCOMPARE(dialogs.errors().size(), 1);
    QVERIFY2(dialogs.errors().first().text.contains(QStringLiteral("La base de datos dejó de responder")),
             qPrintable(dialogs.errors().first().text));
    QCOMPARE(rowsShown, 120);
}

QTEST_MAIN(TestLookupDeadline)
#include "tst_lookupdeadline.moc"
