#pragma once

#include <QByteArray>
#include <QLocale>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTime>

// The monitor's rules as pure functions: the window only wires them to its controls.
namespace MonitorLogic {

// "http://" + the report server's host + "/admin/autorizar.asp?Sucursal=".
QString defaultReportAddress();
// The tooltip of the address field: "Ejemplo: " + the default address without its query.
QString addressExample();

// Trimmed address + trimmed server + "-" + trimmed database, nothing escaped.
QString reportRequestAddress(const QString &address, const QString &server, const QString &database);

struct IntervalPeriod
{
    qint32 seconds = 0;
    qint32 periodMs = 0; // 0 stops the periodic refresh
};
constexpr qint32 MaxTimerPeriodMs = 65535;
constexpr qint32 DefaultIntervalSeconds = 150;
// The interval field's text read by the locale's number rules (blanks around it ignored,
// a half rounded to the even neighbour). A text that is not a number, or a negative one,
// gives the default 150 s; a period above 65535 ms, or beyond 32 bits, is 65535 ms.
IntervalPeriod intervalFromText(const QString &text, const QLocale &locale);

// The program's command line: the arguments after the program's name, joined by single blanks.
QString commandLineText(const QStringList &arguments);
// A command line whose first character is "2" records every reply.
bool recordsReplies(const QString &commandLine);

// The value of the environment variable "temp" in any letter case ("temp" itself first).
QString tempVariable(const QProcessEnvironment &environment);
// The connection-state file: folder of "temp" (trimmed), else the program's folder, then
// "QV_" + the command line without its first character, trimmed, + ".tmp".
QString connectionStatePath(const QString &tempValue, const QString &programFolder, const QString &commandLine);
// The reply text in the locale's encoding, every line ended by CR LF, the last one included;
// the blank lines at its end left out.
QByteArray connectionStateContents(const QString &reply);

// The refresh log keeps the newest entries only.
constexpr int MaxLogEntries = 1000;

// The largest reply the browser takes, from the setting in kilobytes: 2 MB when it is not a
// whole number above 0.
constexpr qint64 DefaultReplyLimitBytes = 2 * 1024 * 1024;
qint64 replyLimitFromText(const QString &kilobytes);

// A time format without its time-zone field and the brackets and blanks around it.
QString withoutTimeZone(const QString &timeFormat);
// The time of day as the refresh log shows it: the locale's long time format without a zone.
QString timeOfDayText(const QTime &time, const QLocale &locale);

// The monitor's executable in the program's folder, with the platform's executable suffix.
QString monitorExecutablePath(const QString &programFolder);
// The path, in double quotes when it holds a blank, then the program's command line after a
// blank, when it has one: the monitor started with the session runs as this one does.
QString startupCommand(const QString &executablePath, const QString &commandLine);
// The station's two identity texts (host and user) upper-cased and joined by "|".
QString stationSection(const QString &part1, const QString &part2);

} // namespace MonitorLogic
