// The monitor's rules without a window: request address, interval, connection-state file,
// refresh log time, activation paths, and the wait.
#include "Espera.h"
#include "MonitorLogic.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QStringEncoder>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <ctime>

using namespace MonitorLogic;

// Runs each slot below as a Qt Test case; every slot named with _data fills a table whose rows the
// slot of the same name runs once each, reading the columns back through QFETCH.
class TstMonitorLogic : public QObject
{
    Q_OBJECT

private slots:
    void defaultAddress();
    void requestAddress_data();
    void requestAddress();
    void interval_data();
    void interval();
    void commandLine_data();
    void commandLine();
    void tempVariableInAnyCase_data();
    void tempVariableInAnyCase();
    void connectionStateFile_data();
    void connectionStateFile();
    void connectionStateContents_data();
    void connectionStateContents();
    void replyLimitSetting_data();
    void replyLimitSetting();
    void refreshLogTime_data();
    void refreshLogTime();
    void zoneLeftOutOfTimeFormat_data();
    void zoneLeftOutOfTimeFormat();
    void activationPaths_data();
    void activationPaths();
    void stationSectionUpperCased_data();
    void stationSectionUpperCased();
    void waitKeepsHandlingEvents();
    void waitEndsWithItsContext();
    void waitBegunBeforeMidnightEndsOnTime();
};

// The example text must be "Ejemplo: " followed by the default address with its trailing
// "?Sucursal=" cut off, so the two helpers stay consistent with each other.
void TstMonitorLogic::defaultAddress()
{
    const QString address = defaultReportAddress();
    QVERIFY(address.startsWith(QLatin1String("http://")));
    QVERIFY(address.endsWith(QLatin1String("/admin/autorizar.asp?Sucursal=")));
    QCOMPARE(addressExample(), QStringLiteral("Ejemplo: ") + address.chopped(QStringLiteral("?Sucursal=").size()));
}

// Each row shows that the address and both names are trimmed, then joined as address + server +
// "-" + database, with no escaping and no change of case; an address without "=" still gets the
// pair appended directly.
void TstMonitorLogic::requestAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("expected");
    const QString page = QStringLiteral("http://h/admin/autorizar.asp?Sucursal=");
    QTest::newRow("defaults") << page << "REDODARA" << "ORBEL" << page + "REDODARA-ORBEL";
    QTest::newRow("blanks around every field") << "  " + page + " " << "  REDODARA " << " ORBEL  " << page + "REDODARA-ORBEL";
    QTest::newRow("address without equals sign") << "http://h/informe" << "SRV" << "DB" << "http://h/informeSRV-DB";
    QTest::newRow("blank inside the server name kept") << page << "RED ODARA" << "ORBEL" << page + "RED ODARA-ORBEL";
    QTest::newRow("case kept, nothing escaped") << page << "srv&x" << "Base%1" << page + "srv&x-Base%1";
}

void TstMonitorLogic::requestAddress()
{
    QFETCH(QString, address);
    QFETCH(QString, server);
    QFETCH(QString, database);
    QFETCH(QString, expected);
    QCOMPARE(reportRequestAddress(address, server, database), expected);
}

// Rows pair the text typed for the interval with the parsed seconds and the timer period in
// milliseconds, which is seconds × 1000 capped at 65535 (66 s would be 66000 ms, so it becomes
// 65535).
void TstMonitorLogic::interval_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<int>("periodMs");
    QTest::newRow("30 seconds") << "C" << "30" << 30 << 30000;
    QTest::newRow("65 seconds") << "C" << "65" << 65 << 65000;
    QTest::newRow("66 seconds caps") << "C" << "66" << 66 << 65535;
    QTest::newRow("default 150 caps") << "C" << "150" << 150 << 65535;
    QTest::newRow("zero stops") << "C" << "0" << 0 << 0;
    QTest::newRow("blanks around") << "C" << "  45  " << 45 << 45000;
    // Decimals follow the given locale and round half to even: 2,5 becomes 2 and 3,5 becomes 4,
    // while 2.51 is over a half and becomes 3.
    QTest::newRow("comma decimal, half to even down") << "es_ES" << "2,5" << 2 << 2000;
    QTest::newRow("comma decimal, half to even up") << "es_ES" << "3,5" << 4 << 4000;
    QTest::newRow("full stop decimal, half to even") << "C" << "2.5" << 2 << 2000;
    QTest::newRow("full stop decimal, over a half") << "C" << "2.51" << 3 << 3000;
    // Text that is not a number, empty or negative falls back to 150 seconds, which itself caps to
    // 65535 ms.
    QTest::newRow("not a number gives the default") << "C" << "abc" << 150 << 65535;
    QTest::newRow("empty gives the default") << "C" << "" << 150 << 65535;
    QTest::newRow("negative gives the default") << "C" << "-5" << 150 << 65535;
    QTest::newRow("milliseconds beyond 32 bits cap") << "C" << "3000000" << 3000000 << 65535;
    // Seconds too large for an int clamp to 2147483647 before the millisecond cap applies.
    QTest::newRow("seconds beyond 32 bits cap") << "C" << "99999999999" << 2147483647 << 65535;
}

void TstMonitorLogic::interval()
{
    QFETCH(QString, locale);
    QFETCH(QString, text);
    QFETCH(int, seconds);
    QFETCH(int, periodMs);
    const IntervalPeriod period = intervalFromText(text, QLocale(locale));
    QCOMPARE(period.seconds, seconds);
    QCOMPARE(period.periodMs, periodMs);
}

// The command line is the arguments after the program name joined by blanks, and replies are
// recorded only when it begins with "2", so "20" records too but "1 0042" does not.
void TstMonitorLogic::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<bool>("records");
    QTest::newRow("no arguments") << QStringList{"QvTarvelo"} << "" << false;
    QTest::newRow("2 and a station") << QStringList{"QvTarvelo", "2", "0042"} << "2 0042" << true;
    QTest::newRow("2 alone") << QStringList{"QvTarvelo", "2"} << "2" << true;
    QTest::newRow("20 records too") << QStringList{"QvTarvelo", "20"} << "20" << true;
    QTest::newRow("1 does not record") << QStringList{"QvTarvelo", "1", "0042"} << "1 0042" << false;
}

void TstMonitorLogic::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, commandLine);
    QFETCH(bool, records);
    QCOMPARE(commandLineText(arguments), commandLine);
    QCOMPARE(recordsReplies(commandLine), records);
}

void TstMonitorLogic::tempVariableInAnyCase_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("lower case") << "temp";
    QTest::newRow("upper case") << "TEMP";
    QTest::newRow("mixed case") << "Temp";
}

// TMPDIR is set first to show that it is ignored: only a variable spelled TEMP in any case counts,
// and with none present the result is an empty string.
void TstMonitorLogic::tempVariableInAnyCase()
{
    QFETCH(QString, name);
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("TMPDIR"), QStringLiteral("/otra"));
    QCOMPARE(tempVariable(environment), QString());
    environment.insert(name, QStringLiteral("/var/tmp/suite"));
    QCOMPARE(tempVariable(environment), QStringLiteral("/var/tmp/suite"));
}

// The station code is whatever follows the leading "2", trimmed; "2x" gives "QV_x.tmp". A temp
// folder that is empty or only blanks falls back to the program folder, and a trailing separator
// is not doubled.
void TstMonitorLogic::connectionStateFile_data()
{
    QTest::addColumn<QString>("temp");
    QTest::addColumn<QString>("programFolder");
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<QString>("expected");
    QTest::newRow("2 alone") << "/tmp/t" << "/opt/p" << "2" << "/tmp/t/QV_.tmp";
    QTest::newRow("blank after the 2 trimmed") << "/tmp/t" << "/opt/p" << "2 0042" << "/tmp/t/QV_0042.tmp";
    QTest::newRow("temp with blanks and end separator") << "  /tmp/t/ " << "/opt/p" << "2 0042 " << "/tmp/t/QV_0042.tmp";
    QTest::newRow("temp unset: program folder") << "" << "/opt/p" << "2 0042" << "/opt/p/QV_0042.tmp";
    QTest::newRow("temp blank: program folder") << "   " << "/opt/p" << "2 0042" << "/opt/p/QV_0042.tmp";
    QTest::newRow("root program folder") << "" << "/" << "2x" << "/QV_x.tmp";
}

void TstMonitorLogic::connectionStateFile()
{
    QFETCH(QString, temp);
    QFETCH(QString, programFolder);
    QFETCH(QString, commandLine);
    QFETCH(QString, expected);
    QCOMPARE(connectionStatePath(temp, programFolder, commandLine), expected);
}

// Every line ends in CR LF, existing CR LF is not doubled, interior blank lines and spaces are
// kept, and trailing lines that are empty or only whitespace are dropped.
void TstMonitorLogic::connectionStateContents_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("one line") << "Sucursal registrada" << QByteArray("Sucursal registrada\r\n");
    QTest::newRow("two lines, each ended by CR LF") << "uno\ndos" << QByteArray("uno\r\ndos\r\n");
    QTest::newRow("CR LF in the text not doubled") << "uno\r\ndos" << QByteArray("uno\r\ndos\r\n");
    QTest::newRow("blank line kept") << "SUCURSAL=A-B\n\nFIN" << QByteArray("SUCURSAL=A-B\r\n\r\nFIN\r\n");
    QTest::newRow("blanks kept") << "  a  " << QByteArray("  a  \r\n");
    QTest::newRow("line end at the end not doubled") << "uno\r\ndos\n" << QByteArray("uno\r\ndos\r\n");
    QTest::newRow("blank lines at the end left out") << "SUCURSAL=A-B\nFIN\n\n  \n\t\n" << QByteArray("SUCURSAL=A-B\r\nFIN\r\n");
}

// The setting is read as kilobytes, so 512 gives 512 × 1024 = 524288 bytes; empty, zero, negative,
// non-numeric or too-large values all give the 2097152-byte default.
void TstMonitorLogic::replyLimitSetting_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<qint64>("bytes");
    QTest::newRow("not set: 2 MB") << "" << qint64(2097152);
    QTest::newRow("kilobytes") << "512" << qint64(524288);
    QTest::newRow("blanks around") << " 4096 " << qint64(4194304);
    QTest::newRow("zero: 2 MB") << "0" << qint64(2097152);
    QTest::newRow("negative: 2 MB") << "-5" << qint64(2097152);
    QTest::newRow("not a number: 2 MB") << "mucho" << qint64(2097152);
    QTest::newRow("beyond 64 bits in bytes: 2 MB") << "99999999999999999" << qint64(2097152);
}

void TstMonitorLogic::replyLimitSetting()
{
    QFETCH(QString, setting);
    QFETCH(qint64, bytes);
    QCOMPARE(replyLimitFromText(setting), bytes);
}

void TstMonitorLogic::connectionStateContents()
{
    QFETCH(QString, reply);
    QFETCH(QByteArray, expected);
    QCOMPARE(MonitorLogic::connectionStateContents(reply), expected);
    // Text beyond ASCII goes out in the locale's encoding.
    QStringEncoder encoder(QStringConverter::System);
    QCOMPARE(MonitorLogic::connectionStateContents(QStringLiteral("Año")), QByteArray(encoder.encode(u"Año")) + "\r\n");
}

// Each locale's short time format is used with its zone removed, so en_US keeps its AM/PM marker
// while 24-hour locales keep their own hour padding.
void TstMonitorLogic::refreshLogTime_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("morning");
    QTest::addColumn<QString>("afternoon");
    // es_ES writes its zone in brackets: "H:mm:ss (t)".
    QTest::newRow("es_ES") << "es_ES" << "2:31:12" << "14:31:12";
    QTest::newRow("es_AR") << "es_AR" << "02:31:12" << "14:31:12";
    QTest::newRow("es_MX") << "es_MX" << "02:31:12" << "14:31:12";
    QTest::newRow("en_US") << "en_US" << "2:31:12 AM" << "2:31:12 PM";
    QTest::newRow("de_DE") << "de_DE" << "02:31:12" << "14:31:12";
    QTest::newRow("C") << "C" << "02:31:12" << "14:31:12";
}

void TstMonitorLogic::refreshLogTime()
{
    QFETCH(QString, locale);
    QFETCH(QString, morning);
    QFETCH(QString, afternoon);
    QCOMPARE(timeOfDayText(QTime(2, 31, 12), QLocale(locale)), morning);
    QCOMPARE(timeOfDayText(QTime(14, 31, 12), QLocale(locale)), afternoon);
}

// Zone tokens of any length are removed together with the brackets and blanks around them,
// wherever they stand; a t inside single quotes is literal text and stays.
void TstMonitorLogic::zoneLeftOutOfTimeFormat_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("expected");
    QTest::newRow("zone in brackets") << "H:mm:ss (t)" << "H:mm:ss";
    QTest::newRow("zone in square brackets") << "HH:mm:ss [tttt]" << "HH:mm:ss";
    QTest::newRow("zone after AM/PM") << "h:mm:ss AP t" << "h:mm:ss AP";
    QTest::newRow("zone first") << "t HH:mm:ss" << "HH:mm:ss";
    QTest::newRow("quoted t is text") << "HH'h'mm 'et' ss t" << "HH'h'mm 'et' ss";
    QTest::newRow("no zone") << "HH:mm:ss" << "HH:mm:ss";
}

void TstMonitorLogic::zoneLeftOutOfTimeFormat()
{
    QFETCH(QString, format);
    QFETCH(QString, expected);
    QCOMPARE(withoutTimeZone(format), expected);
}

// A folder ending in a separator gives no double slash; the command quotes the path only when it
// contains a blank and appends any command line after one space.
void TstMonitorLogic::activationPaths_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("command");
    QTest::newRow("plain folder") << "/opt/suite" << "" << "/opt/suite/QvTarvelo" << "/opt/suite/QvTarvelo";
    QTest::newRow("folder ending in separator") << "/opt/suite/" << "" << "/opt/suite/QvTarvelo" << "/opt/suite/QvTarvelo";
    QTest::newRow("root folder") << "/" << "" << "/QvTarvelo" << "/QvTarvelo";
    QTest::newRow("folder with a blank") << "/opt/mi suite" << "" << "/opt/mi suite/QvTarvelo"
                                         << "\"/opt/mi suite/QvTarvelo\"";
    QTest::newRow("command line kept") << "/usr/bin" << "2 0042" << "/usr/bin/QvTarvelo" << "/usr/bin/QvTarvelo 2 0042";
    QTest::newRow("command line after the quoted path") << "/opt/mi suite" << "2 0042" << "/opt/mi suite/QvTarvelo"
                                                        << "\"/opt/mi suite/QvTarvelo\" 2 0042";
}

void TstMonitorLogic::activationPaths()
{
    QFETCH(QString, folder);
    QFETCH(QString, commandLine);
    QFETCH(QString, path);
    QFETCH(QString, command);
    QCOMPARE(monitorExecutablePath(folder), path);
    QCOMPARE(startupCommand(path, commandLine), command);
}

// Both parts are upper-cased, including letters beyond ASCII, and joined with "|"; a bar inside a
// part is passed through unchanged.
void TstMonitorLogic::stationSectionUpperCased_data()
{
    QTest::addColumn<QString>("part1");
    QTest::addColumn<QString>("part2");
    QTest::addColumn<QString>("section");
    QTest::newRow("lower case") << "pc01" << "juan" << "PC01|JUAN";
    QTest::newRow("beyond ASCII") << "caja-año" << "íñigo" << "CAJA-AÑO|ÍÑIGO";
    QTest::newRow("bar inside a name not escaped") << "a|b" << "c" << "A|B|C";
}

void TstMonitorLogic::stationSectionUpperCased()
{
    QFETCH(QString, part1);
    QFETCH(QString, part2);
    QFETCH(QString, section);
    QCOMPARE(stationSection(part1, part2), section);
}

// A 100 ms timer must fire during the 500 ms wait, showing that the wait keeps the event loop
// running rather than blocking it.
void TstMonitorLogic::waitKeepsHandlingEvents()
{
    bool handled = false;
    qint64 waited = -1;
    QTimer::singleShot(100, this, [&] { handled = true; });
    QElapsedTimer clock;
    clock.start();
    Espera(0.5f, this, [&] { waited = clock.elapsed(); });
    // Espera returns before its callback runs, so the callback can only have fired after control
    // returns to the event loop; QTRY_VERIFY then spins the loop until it fires.
    QCOMPARE(waited, -1);
    QTRY_VERIFY(waited >= 0);
    QVERIFY(handled);
    QVERIFY(waited >= 500);
}

// Deleting the context object before the 0.1 s elapses must cancel the callback; the 300 ms wait
// leaves ample time for it to fire if it were still pending.
void TstMonitorLogic::waitEndsWithItsContext()
{
    bool ran = false;
    auto context = std::make_unique<QObject>();
    Espera(0.1f, context.get(), [&] { ran = true; });
    context.reset();
    QTest::qWait(300);
    QVERIFY(!ran);
}

void TstMonitorLogic::waitBegunBeforeMidnightEndsOnTime()
{
    // A zone in which this moment is 23:59:59.2 local time: the wait crosses midnight.
    const qint64 day = 24 * 3600 * 1000;
    // This is the number of milliseconds since the last UTC midnight.
    const qint64 utcMs = QDateTime::currentMSecsSinceEpoch() % day;
    // The offset, in seconds, puts local time 800 ms short of midnight, with up to 999 ms more
    // lost to truncation. At 01:00 UTC (3600000 ms) it gives (86399200 − 3600000 + 86400000) %
    // 86400000 / 1000 = 82799 s, so local time reads 01:00 + 22:59:59 = 23:59:59.
    const qint64 offset = ((day - 800) - utcMs + day) % day / 1000;
    // In a POSIX TZ string a minus sign means east of UTC, so local time is UTC plus this offset,
    // written as zero-padded hh:mm:ss.
    const QByteArray zone = QStringLiteral("XXX-%1:%2:%3")
                                .arg(offset / 3600, 2, 10, QLatin1Char('0'))
                                .arg(offset / 60 % 60, 2, 10, QLatin1Char('0'))
                                .arg(offset % 60, 2, 10, QLatin1Char('0'))
                                .toLatin1();
    const QByteArray previous = qgetenv("TZ");
    qputenv("TZ", zone);
    // tzset makes the C library, and with it QTime::currentTime, read the changed TZ right away.
    tzset();
    const QTime before = QTime::currentTime();
    QElapsedTimer clock;
    clock.start();
    qint64 waited = -1;
    QTime after;
    // This 2-second wait starts just before local midnight, so the clock reads 00:00 when it ends.
    Espera(2, this, [&] {
        waited = clock.elapsed();
        after = QTime::currentTime();
    });
    // A wait that measured its end by wall-clock time of day could run on far past midnight; the
    // 20 s limit catches that without hanging the test.
    const bool ended = QTest::qWaitFor([&] { return waited >= 0; }, 20000);
    // The previous zone is restored before any check, so a failing QVERIFY cannot leave the
    // changed TZ in place for later tests.
    if (previous.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", previous);
    tzset();
    // This confirms that the zone really put the start within the last minute before midnight;
    // otherwise the test would prove nothing.
    QVERIFY2(before.hour() == 23 && before.minute() == 59, qPrintable(before.toString()));
    QVERIFY2(ended, "the wait must not run on past midnight");
    QVERIFY2(after.hour() == 0, qPrintable(after.toString()));
    QVERIFY(waited >= 2000);
}

// Uses a QCoreApplication with no GUI, matching this suite's test of the monitor's logic without a
// window.
QTEST_GUILESS_MAIN(TstMonitorLogic)
#include "tst_monitorlogic.moc"
