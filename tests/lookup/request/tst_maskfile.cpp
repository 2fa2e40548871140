#include "LookupStatement.h"
#include "MaskFile.h"
#include "MaskFixture.h"
#include "Windows1252.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <sys/stat.h>

class TestMaskFile : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QString path(const char *name) const { return m_dir.filePath(QLatin1String(name)); }

    // A file of these bytes in the test's folder; its path.
    QString written(const char *name, const QByteArray &contents) const
    {
        QFile file(path(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
            qFatal("cannot write %s", qPrintable(file.fileName()));
        return file.fileName();
    }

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

    // `bothWays`: the bytes also read back as the text.
    void windows1252_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("bothWays");
        QTest::newRow("high bytes") << QStringLiteral("€“”áñ") << QByteArray("\x80\x93\x94\xE1\xF1", 5) << true;
        QTest::newRow("a character it cannot hold") << QStringLiteral("€ñ✓") << QByteArray("\x80\xF1?") << false;
        QTest::newRow("one ? for a character beyond 16 bits") << QStringLiteral("a😀b") << QByteArray("a?b") << false;
        QTest::newRow("its five undefined bytes are control characters")
            << QString::fromUtf16(u"\u0081\u008D\u008F\u0090\u009D") << QByteArray("\x81\x8D\x8F\x90\x9D") << true;
        QTest::newRow("NUL and 0xFF padding") << QString::fromUtf16(u"A\u0000\u00FF", 3) << QByteArray("A\0\xFF", 3) << true;
        QTest::newRow("a UTF-16 big-endian byte order mark is two letters")
            << QStringLiteral("þÿ[a]") << QByteArray("\xFE\xFF[a]") << true;
        QTest::newRow("a UTF-16 little-endian byte order mark is two letters")
            << QStringLiteral("ÿþ[a]") << QByteArray("\xFF\xFE[a]") << true;
    }
    void windows1252()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, bothWays);
        QCOMPARE(Windows1252::encodeOrMark(text), bytes);
        if (bothWays)
            QCOMPARE(Windows1252::decode(bytes), text);
    }

    // The file has no byte order mark: bytes that would be one in a text file are the first
    // record's text, read as Windows-1252 and written back byte for byte.
    void byteOrderMarkBytesAreText_data()
    {
        QTest::addColumn<QByteArray>("start");
        QTest::addColumn<QString>("texto");
        QTest::newRow("UTF-16 big-endian") << QByteArray("\xFE\xFFM\xE1scara") << QStringLiteral("þÿMáscara");
        QTest::newRow("UTF-16 little-endian") << QByteArray("\xFF\xFEM\xE1scara") << QStringLiteral("ÿþMáscara");
        QTest::newRow("UTF-8") << QByteArray("\xEF\xBB\xBFM\xE1scara") << QStringLiteral("ï»¿Máscara");
    }
    void byteOrderMarkBytesAreText()
    {
        QFETCH(QByteArray, start);
        QByteArray record = mask(QStringLiteral("T"), QStringLiteral("A|B")).toRecord();
        record.replace(0, 100, start.leftJustified(100, ' '));
        const std::optional<MascaraConsulta> found = ::findMask(written("marked.dat", record), QStringLiteral("T"));
        QVERIFY(found);
        QTEST(found->Texto.trimmed(), "texto");
        QCOMPARE(found->Campos.trimmed(), QStringLiteral("A|B"));
        QCOMPARE(found->toRecord(), record);
    }

    void findMask_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("campos"); // "<none>": no mask
        QTest::newRow("first matching record wins") << "VT_CLIENTES" << "CODIGO|NOMBRE";
        QTest::newRow("letter case and blanks ignored") << "  vt_clientes " << "CODIGO|NOMBRE";
        QTest::newRow("record padded with NUL and 0xFF bytes") << "V_TA_FAMILIAS" << "IDFAMILIA";
        QTest::newRow("no record for the table") << "VT_PROVEEDORES" << "<none>";
    }
    void findMask()
    {
        QFETCH(QString, table);
        QFETCH(QString, campos);
        QByteArray padded = mask(QStringLiteral("V_TA_FAMILIAS"), QStringLiteral("IDFAMILIA")).toRecord();
        padded.replace(113, 87, QByteArray(87, '\0'));
        padded[199] = '\xFF';
        const QString file = written("masks.dat", mask(QStringLiteral("VT_CLIENTES"), QStringLiteral("CODIGO|NOMBRE")).toRecord()
                                                      + mask(QStringLiteral("VT_CLIENTES"), QStringLiteral("OTRO")).toRecord() + padded);

        const std::optional<MascaraConsulta> found = ::findMask(file, table);
        QCOMPARE(found ? found->Campos.trimmed() : QStringLiteral("<none>"), campos);
    }

    void filesThatEndTheSearch_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::newRow("partial record is ignored") << mask(QStringLiteral("A")).toRecord() + mask(QStringLiteral("B")).toRecord().left(700);
        QTest::newRow("empty file") << QByteArray();
    }
    void filesThatEndTheSearch()
    {
        QFETCH(QByteArray, contents);
        QVERIFY(!::findMask(written("partial.dat", contents), QStringLiteral("B")));
    }

    // Only a regular file is read: a FIFO with no writer and /dev/zero would hang the
    // lookup (a regression shows as this test timing out).
    void filesThatCannotBeRead_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("problem"); // %1: the path
        QTest::newRow("missing") << path("missing.dat") << "no existe el archivo de máscaras %1";
        QTest::newRow("no path") << QString() << "no se indicó el archivo de máscaras";
        QTest::newRow("folder") << m_dir.path() << "el archivo de máscaras %1 no es un archivo común";
        QTest::newRow("FIFO without a writer") << path("fifo") << "el archivo de máscaras %1 no es un archivo común";
        QTest::newRow("/dev/zero") << "/dev/zero" << "el archivo de máscaras %1 no es un archivo común";
    }
    void filesThatCannotBeRead()
    {
        QFETCH(QString, file);
        QFETCH(QString, problem);
        QVERIFY(::mkfifo(QFile::encodeName(path("fifo")).constData(), 0600) == 0 || errno == EEXIST);
        QFile opened;
        QCOMPARE(openMaskFile(file, opened), std::optional<QString>(problem.contains(u'%') ? problem.arg(file) : problem));
        QVERIFY(!opened.isOpen());
        QVERIFY(!::findMask(file, QStringLiteral("A")));
    }

    void symbolicLinkToARegularFileIsRead()
    {
        writeMaskFile(path("target.dat"), {mask(QStringLiteral("X"), QStringLiteral("A|B"))});
        QVERIFY(QFile::link(path("target.dat"), path("link.dat")));
        const std::optional<MascaraConsulta> found = ::findMask(path("link.dat"), QStringLiteral("X"));
        QVERIFY(found);
        QCOMPARE(found->Campos.trimmed(), QStringLiteral("A|B"));
    }

    void writerRoundTrip()
    {
        writeMaskFile(path("written.dat"), {mask(QStringLiteral("X"), QStringLiteral("A|B")), mask(QStringLiteral("Y"))});
        QCOMPARE(QFileInfo(path("written.dat")).size(), qint64(2404));
        const std::optional<MascaraConsulta> found = ::findMask(path("written.dat"), QStringLiteral("Y"));
        QVERIFY(found);
        QCOMPARE(found->Tabla.trimmed(), QStringLiteral("Y"));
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

    // The suite's older writers padded with NUL or 0xFF bytes instead of blanks.
    void paddedFieldsCountAsBlanks_data()
    {
        QTest::addColumn<QByteArray>("pad");
        QTest::newRow("NUL") << QByteArray(1, '\0');
        QTest::newRow("0xFF") << QByteArray(1, '\xFF');
        QTest::newRow("blanks, then NUL") << QByteArray("  \0", 3);
    }
    void paddedFieldsCountAsBlanks()
    {
        QFETCH(QByteArray, pad);
        QByteArray record = mask(QStringLiteral("T"), QStringLiteral("CODIGO|NOMBRE"), QStringLiteral("C = 1")).toRecord();
        for (const auto &[offset, size] : {std::pair{100, 100}, std::pair{200, 500}, std::pair{700, 500}}) {
            for (int i = offset; i < offset + size; ++i) {
                if (record[i] == ' ')
                    record[i] = pad[i % pad.size()];
            }
        }
        QVERIFY(record.contains('\0') || record.contains('\xFF'));
        const std::optional<MascaraConsulta> found = ::findMask(written("padded.dat", record), QStringLiteral("T"));
        QVERIFY(found);
        QString campo;
        QCOMPARE(LookupStatement::fromMask(*found, 1000, campo, {}), QStringLiteral("SELECT TOP 1000 CODIGO,NOMBRE FROM T WHERE C = 1 ORDER BY CODIGO"));
        QCOMPARE(campo, QStringLiteral("CODIGO"));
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
        QTest::newRow("negative") << "-5" << 1000;
        QTest::newRow("below a half") << "0.4" << 1000;
        QTest::newRow("a half rounds to 0") << "0.5" << 1000;
        QTest::newRow("one and a half rounds to 2") << "1.5" << 2;
        QTest::newRow("just above a half") << "0.51" << 1;
        QTest::newRow("1") << "1" << 1;
        QTest::newRow("beyond a whole number's range") << "99999999999" << 2147483647;
        QTest::newRow("far below it") << "-99999999999" << 1000;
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
