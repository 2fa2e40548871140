// The station's identity and the start-with-the-session entry as a desktop entry file.
#include "DesktopEntry.h"
#include "SystemServices.h"
#include "VbError.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A reader of Exec lines written from the Desktop Entry Specification, independent of the
// writer: string escapes first, then the quoting, then the field codes.
QString unescapeValue(const QString &value)
{
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == u'\\' && i + 1 < value.size()) {
            const QChar next = value[++i];
            if (next == u's') out += u' ';
            else if (next == u'n') out += u'\n';
            else if (next == u't') out += u'\t';
            else if (next == u'r') out += u'\r';
            else if (next == u'\\') out += u'\\';
            else { out += u'\\'; out += next; }
        } else {
            out += value[i];
        }
    }
    return out;
}

QStringList parseExec(const QString &execValue)
{
    const QString line = unescapeValue(execValue);
    QStringList arguments;
    QString current;
    bool inArgument = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (c == u'"') {
            inArgument = true;
            for (++i; i < line.size() && line[i] != u'"'; ++i) {
                if (line[i] == u'\\' && i + 1 < line.size() && QStringLiteral("\"`$\\").contains(line[i + 1]))
                    ++i;
                current += line[i];
            }
            if (i >= line.size())
                return {QStringLiteral("<comilla sin cerrar>")};
        } else if (c == u' ') {
            if (inArgument)
                arguments.append(current);
            current.clear();
            inArgument = false;
        } else {
            if (QStringLiteral("\t\n\"'\\><~|&;$*?#()`").contains(c))
                return {QStringLiteral("<carácter reservado sin comillas>")};
            current += c;
            inArgument = true;
        }
    }
    if (inArgument)
        arguments.append(current);
    for (QString &argument : arguments) {
        QString expanded;
        for (qsizetype i = 0; i < argument.size(); ++i) {
            if (argument[i] == u'%') {
                if (i + 1 < argument.size() && argument[i + 1] == u'%')
                    ++i;
                else
                    return {QStringLiteral("<código de campo>")};
            }
            expanded += argument[i];
        }
        argument = expanded;
    }
    return arguments;
}

QString execOf(const QByteArray &entry)
{
    for (const QByteArray &line : entry.split('\n')) {
        if (line.startsWith("Exec="))
            return QString::fromUtf8(line.mid(5));
    }
    return {};
}

} // namespace

class TstSystemServices : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void stationIdentity();
    void execRoundTrip_data();
    void execRoundTrip();
    void execKeepsCommandLine_data();
    void execKeepsCommandLine();
    void setThenClearEntry_data();
    void setThenClearEntry();
    void entryNameStaysInAutostartFolder_data();
    void entryNameStaysInAutostartFolder();
    void unwritableAutostartFolderFails();

private:
    std::unique_ptr<QTemporaryDir> m_config;
    QString autostart() const { return m_config->filePath(QStringLiteral("autostart")); }
};

void TstSystemServices::init()
{
    m_config = std::make_unique<QTemporaryDir>();
    QVERIFY(m_config->isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config->path()));
}

void TstSystemServices::stationIdentity()
{
    SystemServices &system = SystemServices::instance();
    QVERIFY(!system.StationIdPart1().isEmpty());
    QVERIFY(!system.StationIdPart2().isEmpty());
    bool isNumber = false;
    system.StartupEntryScope().toInt(&isNumber);
    QVERIFY(isNumber);
}

void TstSystemServices::execRoundTrip_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("plain path") << "/usr/local/bin/QvTarvelo";
    QTest::newRow("blank") << "/opt/mi suite/QvTarvelo";
    QTest::newRow("dollar") << "/opt/$HOME/QvTarvelo";
    QTest::newRow("percent") << "/opt/100%/QvTarvelo";
    QTest::newRow("percent and field code look-alike") << "/opt/%f %u/QvTarvelo";
    QTest::newRow("double quote") << "/opt/a\"b/QvTarvelo";
    QTest::newRow("backslash") << "/opt/a\\b/QvTarvelo";
    QTest::newRow("backslash before a quote") << "/opt/a\\\"b c/QvTarvelo";
    QTest::newRow("backtick, quote, semicolon") << "/opt/`x` 'y';z/QvTarvelo";
    QTest::newRow("tab and newline") << "/opt/a\tb\nc/QvTarvelo";
    QTest::newRow("letters beyond ASCII") << "/opt/ñandú/QvTarvelo";
    QTest::newRow("leading blank") << " /opt/QvTarvelo";
}

void TstSystemServices::execRoundTrip()
{
    QFETCH(QString, path);
    QCOMPARE(parseExec(DesktopEntry::execArgument(path)), QStringList{path});
    // The written file carries it the same way, whether the command came quoted or, without a
    // blank, bare.
    QStringList commands{QLatin1Char('"') + path + QLatin1Char('"')};
    if (!path.contains(QLatin1Char(' ')))
        commands.append(path);
    for (const QString &command : std::as_const(commands)) {
        SystemServices::instance().SetStartupEntry(1, {}, QStringLiteral("Tarvelo"), command, 1);
        QFile entry(autostart() + QStringLiteral("/Tarvelo.desktop"));
        QVERIFY(entry.open(QIODevice::ReadOnly));
        QCOMPARE(parseExec(execOf(entry.readAll())), QStringList{path});
    }
}

void TstSystemServices::execKeepsCommandLine_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("exec");
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("program and its command line") << "/usr/bin/QvTarvelo 2 0042" << "/usr/bin/QvTarvelo 2 0042"
                                                 << QStringList{"/usr/bin/QvTarvelo", "2", "0042"};
    QTest::newRow("quoted program with a blank") << "\"/opt/mi suite/QvTarvelo\" 2 0042"
                                                 << "\"/opt/mi suite/QvTarvelo\" 2 0042"
                                                 << QStringList{"/opt/mi suite/QvTarvelo", "2", "0042"};
    QTest::newRow("quote inside the quoted program") << "\"/opt/a\"b c/QvTarvelo\" 2"
                                                     << "\"/opt/a\\\\\"b c/QvTarvelo\" 2"
                                                     << QStringList{"/opt/a\"b c/QvTarvelo", "2"};
    QTest::newRow("two blanks: an empty argument") << "/usr/bin/QvTarvelo 2  0042" << "/usr/bin/QvTarvelo 2 \"\" 0042"
                                                   << QStringList{"/usr/bin/QvTarvelo", "2", "", "0042"};
    QTest::newRow("reserved characters in an argument") << "/usr/bin/QvTarvelo 2 $HOME%u"
                                                        << "/usr/bin/QvTarvelo 2 \"\\\\$HOME%%u\""
                                                        << QStringList{"/usr/bin/QvTarvelo", "2", "$HOME%u"};
}

void TstSystemServices::execKeepsCommandLine()
{
    QFETCH(QString, command);
    QFETCH(QString, exec);
    QFETCH(QStringList, arguments);
    SystemServices::instance().SetStartupEntry(1, {}, QStringLiteral("Tarvelo"), command, 1);
    QFile entry(autostart() + QStringLiteral("/Tarvelo.desktop"));
    QVERIFY(entry.open(QIODevice::ReadOnly));
    const QString written = execOf(entry.readAll());
    QCOMPARE(written, exec);
    QCOMPARE(parseExec(written), arguments);
}

void TstSystemServices::setThenClearEntry_data()
{
    QTest::addColumn<bool>("folderExists");
    QTest::newRow("autostart folder missing") << false;
    QTest::newRow("autostart folder present") << true;
}

void TstSystemServices::setThenClearEntry()
{
    QFETCH(bool, folderExists);
    if (folderExists)
        QVERIFY(QDir().mkpath(autostart()));
    SystemServices &system = SystemServices::instance();
    const qint32 scope = system.StartupEntryScope().toInt();
    system.SetStartupEntry(scope, {}, QStringLiteral("Tarvelo"), QStringLiteral("/opt/suite/QvTarvelo"),
                           system.StartupEntryValueKind());
    QFile entry(autostart() + QStringLiteral("/Tarvelo.desktop"));
    QVERIFY(entry.open(QIODevice::ReadOnly));
    QCOMPARE(entry.readAll(),
             QByteArray("[Desktop Entry]\nType=Application\nName=Tarvelo\nExec=/opt/suite/QvTarvelo\n"));
    entry.close();
    system.SetStartupEntry(scope, {}, QStringLiteral("Tarvelo"), {}, system.StartupEntryValueKind());
    QCOMPARE(QDir(autostart()).entryList(QDir::Files | QDir::Hidden), QStringList());
    // Clearing an entry that is not there is no failure.
    system.SetStartupEntry(scope, {}, QStringLiteral("Tarvelo"), {}, system.StartupEntryValueKind());
}

void TstSystemServices::entryNameStaysInAutostartFolder_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("empty") << "";
    QTest::newRow("parent folder") << "..";
    QTest::newRow("slash") << "../../escape";
}

void TstSystemServices::entryNameStaysInAutostartFolder()
{
    QFETCH(QString, name);
    QVERIFY_THROWS_EXCEPTION(VbError, SystemServices::instance().SetStartupEntry(1, {}, name, QStringLiteral("/x"), 1));
    QCOMPARE(QDir(m_config->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

void TstSystemServices::unwritableAutostartFolderFails()
{
    // A file where the folder belongs: the entry cannot be written, and nothing is left.
    QFile blocker(autostart());
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QVERIFY_THROWS_EXCEPTION(VbError, SystemServices::instance().SetStartupEntry(1, {}, QStringLiteral("Tarvelo"),
                                                                                 QStringLiteral("/x"), 1));
    QCOMPARE(QDir(m_config->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QStringLiteral("autostart")});
}

QTEST_GUILESS_MAIN(TstSystemServices)
#include "tst_systemservices.moc"
