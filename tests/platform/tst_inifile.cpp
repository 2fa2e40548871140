#include "IniFile.h"
#include "ScopedEnvironment.h"
#include "SettingsStore.h"
#include "VbError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <sys/stat.h>

namespace {
// UTF-16LE with its byte order mark, for text of Latin-1 letters only: each byte widened.
QByteArray utf16le(const QByteArray &latin1)
{
    QByteArray bytes("\xFF\xFE");
    for (char c : latin1) {
        bytes.append(c);
        bytes.append('\0');
    }
    return bytes;
}

// Literal bytes that hold NULs: the whole array but its terminating NUL.
template<qsizetype N>
QByteArray bytesOf(const char (&text)[N])
{
    return QByteArray(text, N - 1);
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<no existe>");
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

int modeOf(const QString &path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}
} // namespace

// The suite's INI files are shared with other programs and other stations: a write changes
// one line and nothing else, and concurrent writers lose nothing.
class TestIniFile : public QObject
{
    Q_OBJECT

private slots:
    void readsAsWindowsDoes_data();
    void readsAsWindowsDoes();
    void writePreservesEverythingElse_data();
    void writePreservesEverythingElse();
    void writeRefused_data();
    void writeRefused();
    void valuesWithBlanksRoundTrip_data();
    void valuesWithBlanksRoundTrip();
    void settingsStorePlacesFiles();
    void userSettingsFolder_data();
    void userSettingsFolder();
    void unreadableFileFailsLoudly();
    void sharedFileStaysShared();
    void readOnlyFileRefused();
    void concurrentWritersLoseNothing_data();
    void concurrentWritersLoseNothing();

private:
    QTemporaryDir m_dir;
};

void TestIniFile::readsAsWindowsDoes_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected"); // "<none>" when absent

    const QByteArray file = "; comentario\r\n[PC01|JUAN]\r\nQvTarvelo = 1 \r\n[ip]\r\nHost=http://x/?Sucursal=\r\n";
    QTest::newRow("section and key in other letter case") << file << "pc01|juan" << "qvtarvelo" << "1";
    QTest::newRow("blanks around = trimmed") << file << "PC01|JUAN" << "QvTarvelo" << "1";
    QTest::newRow("value holding = and ?") << file << "ip" << "Host" << "http://x/?Sucursal=";
    QTest::newRow("missing key") << file << "ip" << "Base" << "<none>";
    QTest::newRow("missing section") << file << "otra" << "Host" << "<none>";
    QTest::newRow("commented key ignored") << QByteArray("[a]\n;k=1\n") << "a" << "k" << "<none>";
    QTest::newRow("key outside any section ignored") << QByteArray("k=1\n[a]\n") << "a" << "k" << "<none>";
    QTest::newRow("garbage lines skipped") << QByteArray("[a]\n\xff\xfe garbage\nk=2\n") << "a" << "k" << "2";
    QTest::newRow("quoted value unquoted") << QByteArray("[a]\nk=\" 45 \"\n") << "a" << "k" << " 45 ";
    QTest::newRow("UTF-16 big-endian, with its byte order mark")
        << bytesOf("\xFE\xFF\0[\0N\0I\0\xD1\0O\0]\0\r\0\n\0k\0=\0\xE1\0\r\0\n") << "NIÑO" << "k" << "á";
    QTest::newRow("UTF-16 little-endian, with its byte order mark")
        << bytesOf("\xFF\xFE[\0N\0I\0\xD1\0O\0]\0\r\0\n\0k\0=\0\xE1\0\r\0\n\0") << "NIÑO" << "k" << "á";
}

void TestIniFile::readsAsWindowsDoes()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    const auto value = IniText::value(text, section, key);
    QCOMPARE(value.value_or(QStringLiteral("<none>")), expected);
}

void TestIniFile::writePreservesEverythingElse_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after");

    const QByteArray crlf = "; estaciones\r\n[PC01|JUAN]\r\nQvTarvelo=0\r\nOtro=a,b\r\n\r\n[PC02|ANA]\r\nQvTarvelo=1\r\n";
    QTest::newRow("replace value, keep CRLF and other sections")
        << crlf << "PC01|JUAN" << "QvTarvelo" << "1"
        << QByteArray("; estaciones\r\n[PC01|JUAN]\r\nQvTarvelo=1\r\nOtro=a,b\r\n\r\n[PC02|ANA]\r\nQvTarvelo=1\r\n");
    QTest::newRow("key in other letter case keeps its spelling")
        << crlf << "pc01|juan" << "QVTARVELO" << "1"
        << QByteArray("; estaciones\r\n[PC01|JUAN]\r\nQvTarvelo=1\r\nOtro=a,b\r\n\r\n[PC02|ANA]\r\nQvTarvelo=1\r\n");
    QTest::newRow("new key goes after the section's last line")
        << crlf << "PC01|JUAN" << "Nuevo" << "x"
        << QByteArray("; estaciones\r\n[PC01|JUAN]\r\nQvTarvelo=0\r\nOtro=a,b\r\nNuevo=x\r\n\r\n[PC02|ANA]\r\nQvTarvelo=1\r\n");
    QTest::newRow("new section appended with the file's line ends")
        << crlf << "PC03|LUIS" << "QvTarvelo" << "1"
        << QByteArray(crlf + "[PC03|LUIS]\r\nQvTarvelo=1\r\n");
    QTest::newRow("file without final line end")
        << QByteArray("[a]\nk=1") << "a" << "j" << "2" << QByteArray("[a]\nk=1\nj=2\n");
    QTest::newRow("empty file") << QByteArray() << "ip" << "Base" << "ORBEL" << QByteArray("[ip]\nBase=ORBEL\n");
    QTest::newRow("garbage line kept byte for byte")
        << QByteArray("[a]\n\xff\xfe garbage\nk=1\n") << "a" << "k" << "2"
        << QByteArray("[a]\n\xff\xfe garbage\nk=2\n");
    QTest::newRow("spanish letters in the locale's encoding")
        << QByteArray("[a]\n") << "PC-NIÑO|JOSÉ" << "k" << "1"
        << QByteArray("[a]\n[PC-NI\xc3\x91O|JOS\xc3\x89]\nk=1\n");
    // Written by the suite's Windows programs: matched, and written back, in Windows-1252.
    QTest::newRow("Windows-1252 section matched and kept")
        << QByteArray("[PC|NI\xD1O]\r\nQvTarvelo=0\r\n") << "PC|NIÑO" << "QvTarvelo" << "1"
        << QByteArray("[PC|NI\xD1O]\r\nQvTarvelo=1\r\n");
    QTest::newRow("Windows-1252 file gets its new section in Windows-1252")
        << QByteArray("[PC|NI\xD1O]\r\nQvTarvelo=0\r\n") << "PC|JOSÉ" << "QvTarvelo" << "1"
        << QByteArray("[PC|NI\xD1O]\r\nQvTarvelo=0\r\n[PC|JOS\xC9]\r\nQvTarvelo=1\r\n");
    QTest::newRow("UTF-16 file stays UTF-16")
        << utf16le("[PC|NI\xD1O]\r\nQvTarvelo=0\r\n") << "PC|NIÑO" << "QvTarvelo" << "1"
        << utf16le("[PC|NI\xD1O]\r\nQvTarvelo=1\r\n");
    QTest::newRow("UTF-16 file gets its new section in UTF-16")
        << utf16le("[A]\r\nk=0\r\n") << "PC|JOSÉ" << "QvTarvelo" << "1"
        << utf16le("[A]\r\nk=0\r\n[PC|JOS\xC9]\r\nQvTarvelo=1\r\n");
    QTest::newRow("UTF-16 big-endian file stays UTF-16 big-endian")
        << bytesOf("\xFE\xFF\0[\0P\0C\0|\0N\0I\0\xD1\0O\0]\0\r\0\n\0Q\0v\0T\0a\0r\0v\0e\0l\0o\0=\0" "0\0\r\0\n")
        << "PC|NIÑO" << "QvTarvelo" << "1"
        << bytesOf("\xFE\xFF\0[\0P\0C\0|\0N\0I\0\xD1\0O\0]\0\r\0\n\0Q\0v\0T\0a\0r\0v\0e\0l\0o\0=\0" "1\0\r\0\n");
    QTest::newRow("UTF-16 big-endian file gets its new section in UTF-16 big-endian")
        << bytesOf("\xFE\xFF\0[\0A\0]\0\r\0\n\0k\0=\0" "0\0\r\0\n") << "PC|JOSÉ" << "QvTarvelo" << "1"
        << bytesOf("\xFE\xFF\0[\0A\0]\0\r\0\n\0k\0=\0" "0\0\r\0\n"
                   "\0[\0P\0C\0|\0J\0O\0S\0\xC9\0]\0\r\0\n\0Q\0v\0T\0a\0r\0v\0e\0l\0o\0=\0" "1\0\r\0\n");
    QTest::newRow("UTF-8 byte order mark kept")
        << QByteArray("\xEF\xBB\xBF[a]\nk=0\n") << "a" << "k" << "ñ"
        << QByteArray("\xEF\xBB\xBF[a]\nk=\xC3\xB1\n");
}

void TestIniFile::writeRefused_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("reason");
    const QByteArray station("[PC01|JUAN]\r\nQvTarvelo=0\r\n");
    QTest::newRow("line feed in the value would forge a section")
        << station << "PC01|JUAN" << "QvTarvelo" << "1\n[ip]\nHost=http://otro/" << "El valor «1 [ip] Host=http://otro/» contiene un salto de línea";
    QTest::newRow("carriage return in the value")
        << station << "PC01|JUAN" << "QvTarvelo" << "1\rX=2" << "El valor «1 X=2» contiene un salto de línea";
    QTest::newRow("line feed in the key")
        << station << "PC01|JUAN" << "QvTarvelo\nX" << "1" << "La clave «QvTarvelo X» contiene un salto de línea";
    QTest::newRow("line break in the section")
        << station << "PC01|JUAN]\r\n[ip" << "Host" << "x" << "La sección «PC01|JUAN] [ip» contiene un salto de línea";
    QTest::newRow("letter outside Windows-1252")
        << QByteArray("[PC|NI\xD1O]\r\nk=0\r\n") << "PC|NIÑO" << "k" << "日本"
        << "el texto tiene caracteres que no caben en la codificación Windows-1252 del archivo";
    QTest::newRow("UTF-16 without its byte order mark")
        << QByteArray("[\0a\0]\0\n\0", 8) << "a" << "k" << "1" << "codificación desconocida";
}

void TestIniFile::writeRefused()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, reason);
    const QString path = m_dir.filePath(QStringLiteral("DE000re.INI"));
    writeBytes(path, before);
    try {
        IniFile::write(path, section, key, value);
        QFAIL("the write was not refused");
    } catch (const VbError &error) {
        QVERIFY2(error.description().startsWith(QStringLiteral("No se puede escribir ") + path + QStringLiteral(": ")),
                 qPrintable(error.description()));
        QVERIFY2(error.description().contains(reason), qPrintable(error.description()));
    }
    QCOMPARE(fileBytes(path), before);
}

void TestIniFile::writePreservesEverythingElse()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);

    const QString path = m_dir.filePath(QStringLiteral("DE000re.INI"));
    QFile::remove(path);
    if (!before.isEmpty()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(before);
    }
    IniFile::write(path, section, key, value);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), after);
    QCOMPARE(IniFile::read(path, section, key).value_or(QString()), value);
}

void TestIniFile::valuesWithBlanksRoundTrip_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("blanks around a number") << QStringLiteral(" 45 ");
    QTest::newRow("empty") << QString();
    QTest::newRow("quoted text") << QStringLiteral("\"hola\"");
    QTest::newRow("address with query") << QStringLiteral("http://h/admin/autorizar.asp?Sucursal=");
    QTest::newRow("commas and bars") << QStringLiteral("a,b|c");
}

void TestIniFile::valuesWithBlanksRoundTrip()
{
    QFETCH(QString, value);
    const QString path = m_dir.filePath(QStringLiteral("roundtrip.ini"));
    IniFile::write(path, QStringLiteral("ip"), QStringLiteral("Minutos"), value);
    QCOMPARE(IniFile::read(path, QStringLiteral("ip"), QStringLiteral("Minutos")).value_or(QStringLiteral("<none>")), value);
}

void TestIniFile::settingsStorePlacesFiles()
{
    qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toUtf8());
    qputenv("TARVELO_SUITE_DIR", m_dir.filePath(QStringLiteral("suite")).toUtf8());
    SettingsStore store;
    QCOMPARE(store.ReadSetting(QStringLiteral("tarvelo"), QStringLiteral("ip"), QStringLiteral("Base"), QStringLiteral("ORBEL")),
             QStringLiteral("ORBEL"));
    store.WriteSetting(QStringLiteral("tarvelo"), QStringLiteral("ip"), QStringLiteral("Base"), QStringLiteral("OTRA"));
    QVERIFY(QFile::exists(m_dir.filePath(QStringLiteral("config/tarvelo.ini"))));
    QCOMPARE(store.ReadSetting(QStringLiteral("tarvelo"), QStringLiteral("ip"), QStringLiteral("Base"), QStringLiteral("ORBEL")),
             QStringLiteral("OTRA"));
    // A suite folder that is not there (a missing share) is an error, never created here.
    QVERIFY_THROWS_EXCEPTION(VbError, store.WriteSetting(QStringLiteral("DE000re.ini"), QStringLiteral("PC|YO"),
                                                         QStringLiteral("QvTarvelo"), QStringLiteral("1")));
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("suite"))));
    QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("suite"))));
    store.WriteSetting(QStringLiteral("DE000re.ini"), QStringLiteral("PC|YO"), QStringLiteral("QvTarvelo"), QStringLiteral("1"));
    QVERIFY(QFile::exists(m_dir.filePath(QStringLiteral("suite/DE000re.ini"))));
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("TARVELO_SUITE_DIR");
}

void TestIniFile::userSettingsFolder_data()
{
    QTest::addColumn<QByteArray>("configHome"); // null: unset
    QTest::addColumn<QString>("expected");
    const QString home = m_dir.filePath(QStringLiteral("home"));
    QTest::newRow("XDG_CONFIG_HOME set") << QFile::encodeName(m_dir.filePath(QStringLiteral("xdg/config")))
                                         << m_dir.filePath(QStringLiteral("xdg/config/tarvelo.ini"));
    QTest::newRow("XDG_CONFIG_HOME unset: HOME's .config") << QByteArray() << home + QStringLiteral("/.config/tarvelo.ini");
    QTest::newRow("XDG_CONFIG_HOME empty: HOME's .config") << QByteArray("") << home + QStringLiteral("/.config/tarvelo.ini");
}

// Where the monitor's own settings file is, for each way the user's folders can be given.
void TestIniFile::userSettingsFolder()
{
    QFETCH(QByteArray, configHome);
    const ScopedEnvironment environment{{"HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("home")))},
                                        {"XDG_CONFIG_HOME", configHome}};
    QTEST(SettingsStore::fileFor(QStringLiteral("tarvelo")), "expected");
}

void TestIniFile::unreadableFileFailsLoudly()
{
    if (geteuid() == 0)
        QSKIP("root reads every file");
    const QString path = m_dir.filePath(QStringLiteral("locked.ini"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[a]\nk=1\n");
    f.close();
    f.setPermissions(QFileDevice::WriteOwner);
    QVERIFY_THROWS_EXCEPTION(std::exception, IniFile::write(path, QStringLiteral("a"), QStringLiteral("k"), QStringLiteral("2")));
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void TestIniFile::sharedFileStaysShared()
{
    const mode_t previousMask = ::umask(022);
    // A new file may be read by the suite's programs under other accounts.
    const QString fresh = m_dir.filePath(QStringLiteral("nuevo/DE000re.INI"));
    QVERIFY(QDir().mkpath(QFileInfo(fresh).absolutePath()));
    IniFile::write(fresh, QStringLiteral("PC01|JUAN"), QStringLiteral("QvTarvelo"), QStringLiteral("1"));
    QCOMPARE(modeOf(fresh), 0644);

    // The station file is a link into the suite's shared folder: the shared file gets the record.
    const QString shared = m_dir.filePath(QStringLiteral("compartida/DE000re.INI"));
    QVERIFY(QDir().mkpath(QFileInfo(shared).absolutePath()));
    writeBytes(shared, "; de todas las estaciones\r\n[PC02|ANA]\r\nQvTarvelo=1\r\n");
    QVERIFY(QFile::setPermissions(shared, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                              | QFileDevice::WriteGroup | QFileDevice::ReadOther));
    const QString link = m_dir.filePath(QStringLiteral("estacion/DE000re.INI"));
    QVERIFY(QDir().mkpath(QFileInfo(link).absolutePath()));
    QVERIFY(QFile::link(shared, link));
    IniFile::write(link, QStringLiteral("PC01|JUAN"), QStringLiteral("QvTarvelo"), QStringLiteral("1"));
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(fileBytes(shared), QByteArray("; de todas las estaciones\r\n[PC02|ANA]\r\nQvTarvelo=1\r\n"
                                           "[PC01|JUAN]\r\nQvTarvelo=1\r\n"));
    QCOMPARE(modeOf(shared), 0664);
    ::umask(previousMask);
}

void TestIniFile::readOnlyFileRefused()
{
    // Marked read-only, as an administrator freezes a station file: never renamed over, even by root.
    const QString path = m_dir.filePath(QStringLiteral("solo-lectura/DE000re.INI"));
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    writeBytes(path, "[PC01|JUAN]\r\nQvTarvelo=0\r\n");
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    try {
        IniFile::write(path, QStringLiteral("PC01|JUAN"), QStringLiteral("QvTarvelo"), QStringLiteral("1"));
        QFAIL("a read-only file was written");
    } catch (const VbError &error) {
        QCOMPARE(error.description(), QStringLiteral("El archivo %1 es de solo lectura: no se ha modificado").arg(path));
    }
    QCOMPARE(fileBytes(path), QByteArray("[PC01|JUAN]\r\nQvTarvelo=0\r\n"));
    QCOMPARE(modeOf(path), 0444);
}

void TestIniFile::concurrentWritersLoseNothing_data()
{
    QTest::addColumn<int>("writers");
    QTest::addColumn<int>("keysEach");
    QTest::newRow("4 stations writing 25 keys each") << 4 << 25;
    QTest::newRow("32 stations writing at once") << 32 << 2;
}

void TestIniFile::concurrentWritersLoseNothing()
{
    QFETCH(int, writers);
    QFETCH(int, keysEach);
    const QString path = m_dir.filePath(QStringLiteral("shared.INI"));
    writeBytes(path, "; compartido\r\n[GENERAL]\r\nVersion=7\r\n");
    QList<QProcess *> children;
    for (int w = 0; w < writers; ++w) {
        auto *p = new QProcess(this);
        p->start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--write-child"), path, QStringLiteral("PC%1|USR").arg(w), QString::number(keysEach)});
        children.append(p);
    }
    for (QProcess *p : children) {
        QVERIFY(p->waitForFinished(120000));
        QVERIFY2(p->exitCode() == 0, p->readAllStandardError().constData());
    }
    for (int w = 0; w < writers; ++w) {
        for (int k = 0; k < keysEach; ++k) {
            QCOMPARE(IniFile::read(path, QStringLiteral("PC%1|USR").arg(w), QStringLiteral("K%1").arg(k)).value_or(QString()),
                     QString::number(k));
        }
    }
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll().startsWith("; compartido\r\n[GENERAL]\r\nVersion=7\r\n"));
}

static int writeChild(const QStringList &args)
{
    const QString path = args.at(2);
    const QString section = args.at(3);
    const int count = args.at(4).toInt();
    try {
        for (int k = 0; k < count; ++k)
            IniFile::write(path, section, QStringLiteral("K%1").arg(k), QString::number(k));
    } catch (const VbError &error) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(error.description()));
        return 1;
    }
    return 0;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (app.arguments().size() == 5 && app.arguments().at(1) == QLatin1String("--write-child"))
        return writeChild(app.arguments());
    TestIniFile test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_inifile.moc"
