#include "LookupStatement.h"
#include "MaskFile.h"
#include "MaskFixture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestMaskFile : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QString path(const char *name) const { return m_dir.filePath(QLatin1String(name)); }

private slots:
    void recordLayout()
    {
        MascaraConsulta m = mask(QStringLiteral("V_MA_ARTICULOS"), QStringLiteral("CODIGO|DESCRIPCIÓN"), QStringLiteral("RUBRO = 'Ñ'"));
        m.Valor = 0x0102;
        const QByteArray record = m.toRecord();
        QCOMPARE(record.size(), 1202);
        QCOMPARE(record.mid(100, 14), QByteArray("V_MA_ARTICULOS"));
        QCOMPARE(record.mid(200, 18), QByteArray("CODIGO|DESCRIPCI\xD3N"));
        QCOMPARE(record.mid(700, 11), QByteArray("RUBRO = '\xD1'"));
        QCOMPARE(record[699], ' ');
        QCOMPARE(record.mid(1200, 2), QByteArray("\x02\x01"));
        const MascaraConsulta back = MascaraConsulta::fromRecord(record);
        QCOMPARE(back.Campos.trimmed(), m.Campos);
        QCOMPARE(back.Filtro.trimmed(), m.Filtro);
        QCOMPARE(back.Valor, quint16(0x0102));
    }

    void windows1252HighBytes()
    {
        QCOMPARE(fromWindows1252(QByteArray("\x80\x93\x94\xE1\xF1", 5)), QStringLiteral("€“”áñ"));
        QCOMPARE(toWindows1252(QStringLiteral("€ñ✓")), QByteArray("\x80\xF1?"));
    }

    void findMask_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("campos");
        QTest::newRow("first matching record wins") << "VT_CLIENTES" << int(MaskSearch::Found) << "CODIGO|NOMBRE";
        QTest::newRow("letter case and blanks ignored") << "  vt_clientes " << int(MaskSearch::Found) << "CODIGO|NOMBRE";
        QTest::newRow("record padded with NUL and 0xFF bytes") << "V_TA_FAMILIAS" << int(MaskSearch::Found) << "IDFAMILIA";
        QTest::newRow("no record for the table") << "VT_PROVEEDORES" << int(MaskSearch::NotFound) << "";
    }
    void findMask()
    {
        QFETCH(QString, table);
        QFETCH(int, result);
        QFETCH(QString, campos);
        QByteArray padded = mask(QStringLiteral("V_TA_FAMILIAS"), QStringLiteral("IDFAMILIA")).toRecord();
        padded.replace(113, 87, QByteArray(87, '\0'));
        padded[199] = '\xFF';
        QFile file(path("masks.dat"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(mask(QStringLiteral("VT_CLIENTES"), QStringLiteral("CODIGO|NOMBRE")).toRecord());
        file.write(mask(QStringLiteral("VT_CLIENTES"), QStringLiteral("OTRO")).toRecord());
        file.write(padded);
        file.close();

        MascaraConsulta found;
        QCOMPARE(int(::findMask(file.fileName(), table, found)), result);
        QCOMPARE(found.Campos.trimmed(), campos);
    }

    void filesThatEndTheSearch_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<int>("result");
        QTest::newRow("partial record is ignored")
            << mask(QStringLiteral("A")).toRecord() + mask(QStringLiteral("B")).toRecord().left(700) << int(MaskSearch::NotFound);
        QTest::newRow("empty file") << QByteArray() << int(MaskSearch::NotFound);
    }
    void filesThatEndTheSearch()
    {
        QFETCH(QByteArray, contents);
        QFETCH(int, result);
        QFile file(path("partial.dat"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(contents);
        file.close();
        MascaraConsulta found;
        QCOMPARE(int(::findMask(file.fileName(), QStringLiteral("B"), found)), result);
    }

    void unreadableOrMissingFiles()
    {
        MascaraConsulta found;
        QCOMPARE(::findMask(path("missing.dat"), QStringLiteral("A"), found), MaskSearch::NoFile);
        QCOMPARE(::findMask(QString(), QStringLiteral("A"), found), MaskSearch::NoFile);
        QCOMPARE(::findMask(m_dir.path(), QStringLiteral("A"), found), MaskSearch::NotFound); // a folder
    }

    void writerRoundTrip()
    {
        writeMaskFile(path("written.dat"), {mask(QStringLiteral("X"), QStringLiteral("A|B")), mask(QStringLiteral("Y"))});
        QCOMPARE(QFileInfo(path("written.dat")).size(), qint64(2404));
        MascaraConsulta found;
        QCOMPARE(::findMask(path("written.dat"), QStringLiteral("Y"), found), MaskSearch::Found);
        QCOMPARE(found.Tabla.trimmed(), QStringLiteral("Y"));
    }

    // The demo's masks file is this writer's output for the demo database's tables.
    void demoMasksFile()
    {
        QList<MascaraConsulta> masks;
        for (const auto &[tabla, campos] : QList<std::pair<QString, QString>>{
                 {"VT_CLIENTES", "CODIGO|NOMBRE|LOCALIDAD|TELEFONO"},
                 {"VT_PROVEEDORES", "CODIGO|NOMBRE|LOCALIDAD"},
                 {"V_MA_ARTICULOS", "CODIGO|DESCRIPCION|PRECIO1|Stock|PUNTOPEDIDO"},
                 {"V_TA_FAMILIAS", "IDFAMILIA|Descripcion"}}) {
            MascaraConsulta m = mask(tabla, campos);
            m.Texto = QStringLiteral("Máscara de demostración");
            masks << m;
        }
        writeMaskFile(path("demo.dat"), masks);
        QFile written(path("demo.dat"));
        QFile committed(qEnvironmentVariable("TARVELO_SOURCE_DIR") + QStringLiteral("/data/mascaras_demo.dat"));
        QVERIFY(written.open(QIODevice::ReadOnly));
        QVERIFY2(committed.open(QIODevice::ReadOnly), qPrintable(committed.fileName()));
        QCOMPARE(committed.readAll(), written.readAll());
    }

    void statementFromMask_data()
    {
        QTest::addColumn<QString>("tabla");
        QTest::addColumn<QString>("campos");
        QTest::addColumn<QString>("filtro");
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("campoBusqueda");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("expectedCampo");
        QTest::newRow("commas and bars around the fields") << "T" << ",A|B," << "" << "" << "" << "SELECT TOP 1000 A,B FROM T ORDER BY A" << "A";
        QTest::newRow("blank field list is all fields, caller's order") << "T" << "" << "" << "" << "X" << "SELECT TOP 1000 * FROM T ORDER BY X" << "X";
        QTest::newRow("caller's search field is kept") << "T" << "A|B" << "" << "" << "B" << "SELECT TOP 1000 A,B FROM T ORDER BY B" << "B";
        QTest::newRow("mask filter") << "T" << "A|B" << "C = 1" << "Z = 9" << "" << "SELECT TOP 1000 A,B FROM T WHERE C = 1 ORDER BY A" << "A";
        QTest::newRow("VT_CLIENTES without where") << "VT_CLIENTES" << "CODIGO|NOMBRE" << "" << "" << ""
                                                   << "SELECT TOP 1000 CODIGO,NOMBRE FROM VT_CLIENTES WHERE Dada_De_Baja = 0 ORDER BY CODIGO" << "CODIGO";
        QTest::newRow("VT_CLIENTES with where") << "VT_CLIENTES" << "CODIGO|NOMBRE" << "" << "ZONA = 3" << ""
                                                << "SELECT TOP 1000 CODIGO,NOMBRE FROM VT_CLIENTES WHERE ZONA = 3 ORDER BY CODIGO" << "CODIGO";
        QTest::newRow("blank where counts as none") << "vt_proveedores" << "A|B" << "" << "   " << ""
                                                    << "SELECT TOP 1000 A,B FROM vt_proveedores WHERE Dada_De_Baja = 0 ORDER BY A" << "A";
        QTest::newRow("articles") << "V_MA_ARTICULOS" << "CODIGO|DESCRIPCION" << "" << "" << ""
                                  << "SELECT TOP 1000 CODIGO,DESCRIPCION FROM V_MA_ARTICULOS WHERE SUSPENDIDO = 0 ORDER BY CODIGO" << "CODIGO";
        QTest::newRow("single field becomes the search field") << "T" << "NOMBRE" << "" << "" << "" << "SELECT TOP 1000 NOMBRE FROM T ORDER BY NOMBRE" << "NOMBRE";
        QTest::newRow("star alone leaves the order out") << "T" << "*" << "" << "" << "" << "SELECT TOP 1000 * FROM T" << "";
    }
    void statementFromMask()
    {
        QFETCH(QString, tabla);
        QFETCH(QString, campos);
        QFETCH(QString, filtro);
        QFETCH(QString, where);
        QFETCH(QString, campoBusqueda);
        QFETCH(QString, expected);
        QFETCH(QString, expectedCampo);
        const MascaraConsulta record = MascaraConsulta::fromRecord(mask(tabla, campos, filtro).toRecord());
        QCOMPARE(LookupStatement::fromMask(record, 1000, campoBusqueda, where), expected);
        QCOMPARE(campoBusqueda, expectedCampo);
    }

    void statementFromColumns_data()
    {
        QTest::addColumn<QStringList>("columns");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("expectedCampo");
        QTest::newRow("ID, CODIGO, NOMBRE, PRECIO") << QStringList{"ID", "CODIGO", "NOMBRE", "PRECIO"}
                                                     << "SELECT TOP 10 PRECIO,NOMBRE,CODIGO FROM T ORDER BY NOMBRE" << "NOMBRE";
        QTest::newRow("ID, CODIGO, PRECIO") << QStringList{"ID", "CODIGO", "PRECIO"} << "SELECT TOP 10 PRECIO,CODIGO FROM T ORDER BY CODIGO" << "CODIGO";
        QTest::newRow("last of the names wins") << QStringList{"Descripcion", "CODIGO", "detalle", "OTRO"}
                                                << "SELECT TOP 10 OTRO,detalle,CODIGO,Descripcion FROM T ORDER BY detalle" << "detalle";
        QTest::newRow("only skipped fields") << QStringList{"id", "FECHAHORA_MODIFICACION", "FECHAHORA_GRABACION"}
                                             << "SELECT TOP 10  *  FROM T ORDER BY PEDIDO" << "PEDIDO";
        QTest::newRow("probe failed") << QStringList{} << "SELECT TOP 10  *  FROM T ORDER BY PEDIDO" << "PEDIDO";
    }
    void statementFromColumns()
    {
        QFETCH(QStringList, columns);
        QFETCH(QString, expected);
        QFETCH(QString, expectedCampo);
        QString campo = QStringLiteral("PEDIDO");
        QCOMPARE(LookupStatement::fromColumns(columns, 10, QStringLiteral("T"), campo), expected);
        QCOMPARE(campo, expectedCampo);
    }

    void rowCap_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("cap");
        QTest::newRow("250") << "250" << 250;
        QTest::newRow("abc") << "abc" << 1000;
        QTest::newRow("0") << "0" << 1000;
        QTest::newRow("blank (missing key)") << " " << 1000;
        QTest::newRow("failed read") << "" << 1000;
        QTest::newRow("half to even down") << "250.5" << 250;
        QTest::newRow("half to even up") << "251.5" << 252;
        QTest::newRow("leading number") << " 300 filas" << 300;
    }
    void rowCap()
    {
        QFETCH(QString, value);
        QFETCH(int, cap);
        QCOMPARE(LookupStatement::rowCap(value, value), cap);
    }

    void completeStatement()
    {
        QVERIFY(LookupStatement::isCompleteStatement(QStringLiteral("MISSELECTOS")));
        QVERIFY(LookupStatement::isCompleteStatement(QStringLiteral("select a from b")));
        QVERIFY(!LookupStatement::isCompleteStatement(QStringLiteral("V_SELECCION")));
    }
};

QTEST_GUILESS_MAIN(TestMaskFile)
#include "tst_maskfile.moc"
