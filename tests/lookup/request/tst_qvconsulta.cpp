// QvConsulta as a user runs it: a child process on a virtual X display (Xvfb), answered
// with real key presses (xdotool), its JSON and exit status read back.
#include "ConnectionText.h"
#include "MaskFile.h"
#include "MaskFixture.h"
#include "TestDatabases.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sys/stat.h>

namespace {

const QString Program = QStringLiteral(QVCONSULTA_PATH);

struct Run
{
    int exitCode = -1;
    QJsonObject json;
    QString output;
    QString errors;
};

} // namespace

class TestQvConsulta : public QObject
{
    Q_OBJECT

    QProcess m_xvfb;
    QString m_display;
    QTemporaryDir m_dir;

    QString masksPath() const { return m_dir.filePath(QStringLiteral("mascaras.dat")); }
    QString missingDatabase() const { return m_dir.filePath(QStringLiteral("no_existe.db")); }
    QString fifoPath() const { return m_dir.filePath(QStringLiteral("mascaras.fifo")); }

    QProcessEnvironment environment(bool onDisplay) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (onDisplay) {
            env.insert(QStringLiteral("DISPLAY"), m_display);
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        } else {
            env.remove(QStringLiteral("DISPLAY"));
            env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        }
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
        return env;
    }

    bool xdotool(const QStringList &arguments, QString *output = nullptr)
    {
        QProcess tool;
        tool.setProcessEnvironment(environment(true));
        tool.start(QStringLiteral("xdotool"), arguments);
        if (!tool.waitForFinished(15000)) {
            qWarning("xdotool %s did not finish", qPrintable(arguments.join(' ')));
            tool.kill();
            tool.waitForFinished();
            return false;
        }
        if (tool.exitCode() != 0) {
            qWarning("xdotool %s: %s", qPrintable(arguments.join(' ')), tool.readAllStandardError().constData());
            return false;
        }
        if (output)
            *output = QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
        return true;
    }

    // Runs QvConsulta; once its window is up, focuses it and sends the keys, one xdotool
    // command each ("type:TEXT" types a text, anything else is a key name).
    Run run(const QStringList &arguments, const QStringList &keys = {}, bool onDisplay = true)
    {
        Run result;
        QProcess program;
        program.setProcessEnvironment(environment(onDisplay));
        program.start(Program, arguments);
        if (!program.waitForStarted(10000))
            return result;
        if (!keys.isEmpty()) {
            QString window;
            if (!xdotool({"search", "--sync", "--onlyvisible", "--name", "^Consulta\\.\\.\\.$"}, &window)) {
                program.kill();
                program.waitForFinished();
                return result;
            }
            window = window.section(QLatin1Char('\n'), 0, 0);
            xdotool({"windowfocus", "--sync", window});
            QThread::msleep(300); // the window takes the focus and settles on its search box
            for (const QString &key : keys) {
                if (key.startsWith(QLatin1String("type:")))
                    xdotool({"type", "--delay", "40", key.mid(5)});
                else
                    xdotool({"key", key});
                QThread::msleep(100);
            }
        }
        if (!program.waitForFinished(30000)) {
            program.kill();
            program.waitForFinished();
        }
        result.exitCode = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
        result.output = QString::fromUtf8(program.readAllStandardOutput());
        result.errors = QString::fromUtf8(program.readAllStandardError());
        result.json = QJsonDocument::fromJson(result.output.toUtf8()).object();
        return result;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(QFileInfo(Program).isExecutable());
        QVERIFY(m_dir.isValid());
        writeMaskFile(masksPath(), {mask(QStringLiteral("VT_CLIENTES"), QStringLiteral("CODIGO|NOMBRE")),
                                    mask(QStringLiteral("V_TA_FAMILIAS"), QStringLiteral("IDFAMILIA|Descripcion"))});
        QCOMPARE(::mkfifo(QFile::encodeName(fifoPath()).constData(), 0600), 0);
        // Xvfb picks a free display itself and writes its number once it accepts clients.
        m_xvfb.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
        QVERIFY2(m_xvfb.waitForStarted(10000), "Xvfb did not start");
        QTRY_VERIFY_WITH_TIMEOUT(m_xvfb.canReadLine() || m_xvfb.state() != QProcess::Running, 15000);
        const QByteArray number = m_xvfb.readLine().trimmed();
        QVERIFY2(!number.isEmpty(), m_xvfb.readAllStandardError().constData());
        m_display = QStringLiteral(":") + QString::fromLatin1(number);
    }
    void cleanupTestCase()
    {
        m_xvfb.terminate();
        m_xvfb.waitForFinished(5000);
    }

    void lookups_data()
    {
        TestDatabases::addBackendColumn();
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("json");
        for (const QString &b : TestDatabases::backends()) {
            TestDatabases::newRow(b, "list lookup accepted with Enter")
                << QStringList{"--return", "NOMBRE", "--also", "CODIGO", "--also", "NOMBRE", "--key", "C0003", "VT_CLIENTES"}
                << QStringList{"Return"} << 0
                << R"({"ValorDevuelto":"Giménez, Celia","Valores":["C0003","Giménez, Celia"],"Cantidades":[],"CampoBusqueda":"CODIGO"})";
            TestDatabases::newRow(b, "list lookup cancelled with Escape")
                << QStringList{"--return", "NOMBRE", "VT_CLIENTES"} << QStringList{"Escape"} << 1
                << R"({"ValorDevuelto":"","Valores":[],"Cantidades":[],"CampoBusqueda":"CODIGO"})";
            TestDatabases::newRow(b, "tree lookup typed and accepted")
                << QStringList{"--tree", "--return", "Descripcion", "V_TA_FAMILIAS"} << QStringList{"type:0302", "Return"} << 0
                << R"({"ValorDevuelto":"Quesos","Valores":[],"Cantidades":[],"CampoBusqueda":"IDFAMILIA"})";
            TestDatabases::newRow(b, "check-box lookup through the search box")
                << QStringList{"--checks", "--key", "C0002", "VT_CLIENTES"} << QStringList{"Down", "space", "Return"} << 0
                << R"({"ValorDevuelto":"","Valores":["C0002"],"Cantidades":[],"CampoBusqueda":"CODIGO"})";
            TestDatabases::newRow(b, "empty list accepted: nothing picked")
                << QStringList{"--return", "CODIGO", "SELECT CODIGO, NOMBRE FROM VT_CLIENTES WHERE CODIGO = 'NINGUNO' ORDER BY CODIGO"}
                << QStringList{"Return"} << 1 << R"({"ValorDevuelto":"","Valores":[],"Cantidades":[],"CampoBusqueda":""})";
            TestDatabases::newRow(b, "check boxes, none checked: nothing picked")
                << QStringList{"--checks", "VT_CLIENTES"} << QStringList{"Return"} << 1
                << R"({"ValorDevuelto":"","Valores":[],"Cantidades":[],"CampoBusqueda":"CODIGO"})";
            TestDatabases::newRow(b, "root of the tree accepted: nothing picked")
                << QStringList{"--tree", "--return", "Descripcion", "V_TA_FAMILIAS"} << QStringList{"type:C", "Return"} << 1
                << R"({"ValorDevuelto":"","Valores":[],"Cantidades":[],"CampoBusqueda":"IDFAMILIA"})";
        }
    }

    // Fields to hand back are checked against what the window would list before it shows:
    // a misspelt one ends the run with exit status 2 and its name, and no window.
    void unknownReturnFields_data()
    {
        TestDatabases::addBackendColumn();
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        for (const QString &b : TestDatabases::backends()) {
            TestDatabases::newRow(b, "--return") << QStringList{"--return", "NOMBRES", "VT_CLIENTES"}
                                                 << R"(QvConsulta: el campo a devolver "NOMBRES" no es una columna de la consulta)";
            TestDatabases::newRow(b, "--also, after good ones")
                << QStringList{"--return", "nombre", "--also", " CODIGO ", "--also", "CUIT", "VT_CLIENTES"}
                << R"(QvConsulta: el campo a devolver "CUIT" no es una columna de la consulta)";
            TestDatabases::newRow(b, "--return of a complete statement")
                << QStringList{"--return", "NOMBRE", "SELECT CODIGO FROM VT_CLIENTES ORDER BY CODIGO"}
                << R"(QvConsulta: el campo a devolver "NOMBRE" no es una columna de la consulta)";
            TestDatabases::newRow(b, "--return of the tree")
                << QStringList{"--tree", "--return", "Descripcio", "V_TA_FAMILIAS"}
                << R"(QvConsulta: el campo a devolver "Descripcio" no es una columna de V_TA_FAMILIAS)";
        }
    }
    void unknownReturnFields()
    {
        QFETCH(QString, backend);
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        TARVELO_OPEN_TEST_DATABASE(backend);
        const Run result = run(QStringList{"--db", TestDatabases::connectionText(), "--masks", masksPath()} + arguments);
        QCOMPARE(result.exitCode, 2);
        QVERIFY2(result.errors.endsWith(message + u'\n'), qPrintable(result.errors)); // Qt may warn before it
        QCOMPARE(result.output, QString());
    }
    void lookups()
    {
        QFETCH(QString, backend);
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, keys);
        QFETCH(int, exitCode);
        QFETCH(QString, json);
        TARVELO_OPEN_TEST_DATABASE(backend);
        const Run result = run(QStringList{"--db", TestDatabases::connectionText(), "--masks", masksPath()} + arguments, keys);
        QVERIFY2(result.exitCode == exitCode, qPrintable(QStringLiteral("exit %1, stderr: %2").arg(result.exitCode).arg(result.errors)));
        QCOMPARE(result.json, QJsonDocument::fromJson(json.toUtf8()).object());
    }

    void withoutAWindow_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        QTest::newRow("help") << QStringList{"--help"} << 0 << "";
        QTest::newRow("unknown option") << QStringList{"--tabla", "X"} << 2 << "opción desconocida: --tabla";
        QTest::newRow("version among others") << QStringList{"--version", "X"} << 2 << "--version va como único argumento.";
        QTest::newRow("no table") << QStringList{"--tree"} << 2 << "falta la tabla, vista o sentencia";
        QTest::newRow("two tables") << QStringList{"A", "B"} << 2 << "sobra un argumento: B";
        QTest::newRow("option without its value") << QStringList{"X", "--db"} << 2 << "falta el valor de una opción";
        QTest::newRow("SQLite file that does not exist") << QStringList{"--db", "sqlite:" + missingDatabase(), "X"} << 2
                                                         << "no existe la base de datos " + missingDatabase();
        QTest::newRow("masks file that does not exist") << QStringList{"--masks", m_dir.filePath("no_hay.dat"), "X"} << 2
                                                        << "no existe el archivo de máscaras " + m_dir.filePath("no_hay.dat");
        QTest::newRow("masks file that is a FIFO") << QStringList{"--masks", fifoPath(), "X"} << 2
                                                   << "el archivo de máscaras " + fifoPath() + " no es un archivo común";
        QTest::newRow("tree without a field to hand back") << QStringList{"--tree", "V_TA_FAMILIAS"} << 2
                                                           << "la consulta en árbol necesita --return";
        QTest::newRow("database that cannot be opened, password hidden")
            << QStringList{"--db", "postgresql://tarvelo:secreto@127.0.0.1:1/nada", "X"} << 2 << "postgresql://tarvelo:***@127.0.0.1:1/nada";
        // The driver named by its file, so that no registration is needed.
        const QUrl server(qEnvironmentVariable("TARVELO_TEST_PG_LOOKUP"));
        const QString odbc = QStringLiteral("odbc:DRIVER=" TARVELO_ODBC_DRIVER_DIR "/psqlodbcw.so;SERVER=%1;PORT=%2;"
                                            "DATABASE=%3;UID=clave_prueba;PWD=")
                                 .arg(server.host())
                                 .arg(server.port())
                                 .arg(server.path().mid(1));
        QTest::newRow("ODBC text with a wrong password, password hidden")
            << QStringList{"--db", odbc + "MalaClave9", "V_MA_ARTICULOS"} << 2
            << "No se puede abrir la base de datos " + odbc + "***: connection to server at \"" + server.host()
                   + "\", port " + QString::number(server.port())
                   + " failed: FATAL:  password authentication failed for user \"clave_prueba\"";
        QTest::newRow("superuser refused before the window")
            << QStringList{"--db", qEnvironmentVariable("TARVELO_TEST_PG"), "V_MA_ARTICULOS"} << 2
            << "La consulta no se conecta como «postgres» (" + qEnvironmentVariable("TARVELO_TEST_PG")
                   + "): es superusuario: una consulta se conecta con un usuario que solo puede leer";
    }
    // Fields to hand back are checked from the statement's columns alone: the server's log
    // shows the statement itself run once, for the window.
    void statementRunsOnce()
    {
        TARVELO_OPEN_TEST_DATABASE(QStringLiteral("psql"));
        const QString database = parseConnectionText(TestDatabases::connectionText()).databaseName;
        TARVELO_EXEC_TEST_SQL(QStringLiteral("CREATE TABLE T_UNA_VEZ (CODIGO VARCHAR(10), NOMBRE VARCHAR(40));"
                                             "INSERT INTO T_UNA_VEZ VALUES ('U1', 'Uno');"
                                             "ALTER DATABASE %1 SET log_statement = 'all'")
                                  .arg(database));
        const QString statement = QStringLiteral("SELECT CODIGO, NOMBRE FROM T_UNA_VEZ ORDER BY CODIGO");
        QFile log(qEnvironmentVariable("PG_DIR") + QStringLiteral("/log"));
        QVERIFY2(log.open(QIODevice::ReadOnly), qPrintable(log.fileName()));
        log.seek(log.size()); // the server's log is shared by every test of the run: this lookup's lines only
        const Run result = run({"--db", TestDatabases::connectionText(), "--return", "CODIGO", "--also", "NOMBRE", statement},
                               {"Return"});
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.json.value("Valores").toArray(), (QJsonArray{"Uno"}));
        int runs = 0, columnsOnly = 0;
        for (const QByteArray &line : log.readAll().split('\n')) {
            if (!line.contains(statement.toUtf8()))
                continue;
            ++(line.contains("LIMIT 0") ? columnsOnly : runs);
        }
        QCOMPARE(runs, 1);
        QCOMPARE(columnsOnly, 1);
    }

    // No display to show the window on: a Spanish reason and exit 2, not Qt's English abort.
    void withoutAScreen_data()
    {
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("message");
        QTest::newRow("no DISPLAY") << "" << "no hay pantalla gráfica: la variable DISPLAY no está definida";
        QTest::newRow("a display nobody serves") << ":97" << "no hay pantalla gráfica: no se puede conectar con la pantalla :97";
    }
    void withoutAScreen()
    {
        QFETCH(QString, display);
        QProcessEnvironment env = environment(false);
        if (!display.isEmpty())
            env.insert(QStringLiteral("DISPLAY"), display);
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(Program, {QStringLiteral("VT_CLIENTES")});
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 2);
        QFETCH(QString, message);
        const QString errors = QString::fromUtf8(program.readAllStandardError());
        QVERIFY2(errors.contains(message), qPrintable(errors));
        QCOMPARE(program.readAllStandardOutput(), QByteArray());
    }
    void withoutAWindow()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        // The database check needs the application; it still shows no window.
        const bool needsPlatform = arguments.first() == QLatin1String("--db");
        const Run result = run(arguments, {}, needsPlatform);
        QCOMPARE(result.exitCode, exitCode);
        QVERIFY2(result.errors.contains(message), qPrintable(result.errors));
        QVERIFY(!result.errors.contains(QLatin1String("secreto")));
        QVERIFY(!result.errors.contains(QLatin1String("MalaClave9")));
        QCOMPARE(result.errors.count(QLatin1String("QvConsulta: ")), exitCode == 0 ? 0 : 1); // one message
        QVERIFY(!QFileInfo::exists(missingDatabase())); // nothing is made in its place
        if (exitCode == 0)
            QVERIFY(result.output.startsWith(QLatin1String("Uso: QvConsulta")));
        else
            QCOMPARE(result.output, QString());
    }
};

QTEST_GUILESS_MAIN(TestQvConsulta)
#include "tst_qvconsulta.moc"
