/*
 * Pure helpers the monitor window calls for its rules: they build the report address, read the
 * refresh interval, name and fill the connection-state file, format the log's time and compose the
 * start-with-the-session command. They keep no state between calls, so they can be called in any
 * order.
 */
#include "MonitorLogic.h"

#include "Numbers.h"

#include <QDir>
#include <QStringEncoder>

#include <cmath>
#include <limits>

#ifndef TARVELO_REPORT_HOST
// Used when the build gives no report host; both the default address and the tooltip example are
// built from it.
#define TARVELO_REPORT_HOST "localhost:8080"
#endif

namespace MonitorLogic {

namespace {
// The report page without its query.
QString reportPage()
{
    return QStringLiteral("http://" TARVELO_REPORT_HOST "/admin/autorizar.asp");
}

// A folder with the platform's separator at its end, added only when missing.
QString withSeparator(const QString &folder)
{
    // An empty folder gives "/", so the file would then sit at the root.
    return folder.endsWith(QLatin1Char('/')) || folder.endsWith(QDir::separator()) ? folder
                                                                                   : folder + QLatin1Char('/');
}
} // namespace

QString defaultReportAddress()
{
    return reportPage() + QStringLiteral("?Sucursal=");
}

QString addressExample()
{
    return QStringLiteral("Ejemplo: ") + reportPage();
}

QString reportRequestAddress(const QString &address, const QString &server, const QString &database)
{
    // For example, the default address, server " S1 " and database "DB" give "…?Sucursal=S1-DB".
    return address.trimmed() + server.trimmed() + QLatin1Char('-') + database.trimmed();
}

IntervalPeriod intervalFromText(const QString &text, const QLocale &locale)
{
    bool ok = false;
    // With a Spanish locale "2,5" reads as 2.5 and rounds to 2, giving a 2000 ms period; "100"
    // keeps 100 s, but its 100000 ms period is capped at 65535.
    const double value = locale.toDouble(text.trimmed(), &ok);
    if (!ok || std::isnan(value) || value < 0)
        return {DefaultIntervalSeconds, MaxTimerPeriodMs};
    const double seconds = roundHalfEven(value);
    // Checked before the cast, since converting a double above the qint32 range (infinity
    // included) is undefined.
    if (seconds > double(std::numeric_limits<qint32>::max()))
        return {std::numeric_limits<qint32>::max(), MaxTimerPeriodMs};
    // Multiplied in 64 bits because up to 2147483647 s times 1000 overflows 32 bits.
    const qint64 periodMs = qint64(seconds) * 1000;
    return {qint32(seconds), qint32(std::min<qint64>(periodMs, MaxTimerPeriodMs))};
}

QString commandLineText(const QStringList &arguments)
{
    // ["prog", "2", "x"] gives "2 x".
    return arguments.mid(1).join(QLatin1Char(' '));
}

bool recordsReplies(const QString &commandLine)
{
    return commandLine.startsWith(QLatin1Char('2'));
}

QString tempVariable(const QProcessEnvironment &environment)
{
    if (environment.contains(QStringLiteral("temp")))
        return environment.value(QStringLiteral("temp"));
    // Sorted so that, when several case variants such as "TEMP" and "Temp" exist, the same one
    // wins on every run.
    QStringList names = environment.keys();
    names.sort();
    for (const QString &name : names) {
        if (name.compare(QLatin1String("temp"), Qt::CaseInsensitive) == 0)
            return environment.value(name);
    }
    return {};
}

QString connectionStatePath(const QString &tempValue, const QString &programFolder, const QString &commandLine)
{
    QString folder = tempValue.trimmed();
    if (folder.isEmpty())
        folder = programFolder.trimmed();
    // A command line "2 x" with temp "/tmp" gives "/tmp/QV_x.tmp".
    return withSeparator(folder) + QStringLiteral("QV_") + commandLine.mid(1).trimmed() + QStringLiteral(".tmp");
}

QByteArray connectionStateContents(const QString &reply)
{
    // The suite's readers split on CR LF; the page's text comes with bare LF.
    QString text = reply;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // A reader takes the last line for the reply's end: no blank lines after it.
    QStringList lines = text.split(QLatin1Char('\n'));
    // Keeps at least one line, so an empty or all-blank reply is written as a single CR LF.
    while (lines.size() > 1 && lines.last().trimmed().isEmpty())
        lines.removeLast();
    text = lines.join(QLatin1Char('\n'));
    // "a\r\nb\n\n" ends here as "a\r\nb", and the CR LF appended below ends the last line too.
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    QStringEncoder encoder(QStringConverter::System);
    QByteArray bytes = encoder.encode(text);
    bytes.append("\r\n");
    return bytes;
}

qint64 replyLimitFromText(const QString &kilobytes)
{
    bool ok = false;
    const qint64 value = kilobytes.trimmed().toLongLong(&ok);
    // The upper bound keeps the multiplication by 1024 from overflowing.
    if (!ok || value <= 0 || value > std::numeric_limits<qint64>::max() / 1024)
        return DefaultReplyLimitBytes;
    return value * 1024;
}

QString withoutTimeZone(const QString &timeFormat)
{
    QString format;
    for (qsizetype i = 0; i < timeFormat.size(); ++i) {
        const QChar c = timeFormat.at(i);
        if (c == QLatin1Char('\'')) {
            // Quoted text is literal: a "t" in it is no field.
            const qsizetype close = timeFormat.indexOf(QLatin1Char('\''), i + 1);
            // An unclosed quote takes the rest of the format literally.
            const qsizetype end = close < 0 ? timeFormat.size() - 1 : close;
            format += timeFormat.mid(i, end - i + 1);
            i = end;
            continue;
        }
        if (c != QLatin1Char('t')) {
            format += c;
            continue;
        }
        // A run such as "tttt" is one field and is dropped whole.
        while (i + 1 < timeFormat.size() && timeFormat.at(i + 1) == QLatin1Char('t'))
            ++i;
        // The brackets that held the zone ("H:mm:ss (t)") go with it.
        format = format.trimmed();
        // "H:mm:ss (t)" has become "H:mm:ss (" by this point, and loses the "(" here; the ")"
        // after the field is skipped below.
        if (format.endsWith(QLatin1Char('(')) || format.endsWith(QLatin1Char('[')))
            format.chop(1);
        qsizetype next = i + 1;
        while (next < timeFormat.size() && timeFormat.at(next).isSpace())
            ++next;
        if (next < timeFormat.size() && (timeFormat.at(next) == QLatin1Char(')') || timeFormat.at(next) == QLatin1Char(']')))
            i = next;
    }
    return format.trimmed();
}

QString timeOfDayText(const QTime &time, const QLocale &locale)
{
    return locale.toString(time, withoutTimeZone(locale.timeFormat(QLocale::LongFormat)));
}

QString monitorExecutablePath(const QString &programFolder)
{
#ifdef Q_OS_WIN
    const QString name = QStringLiteral("QvTarvelo.exe");
#else
    const QString name = QStringLiteral("QvTarvelo");
#endif
    return withSeparator(programFolder) + name;
}

QString startupCommand(const QString &executablePath, const QString &commandLine)
{
    // Quoted so a path holding a blank stays one program name.
    const QString program = executablePath.contains(QLatin1Char(' ')) ? QLatin1Char('"') + executablePath + QLatin1Char('"')
                                                                       : executablePath;
    return commandLine.isEmpty() ? program : program + QLatin1Char(' ') + commandLine;
}

QString stationSection(const QString &part1, const QString &part2)
{
    return part1.toUpper() + QLatin1Char('|') + part2.toUpper();
}

} // namespace MonitorLogic
