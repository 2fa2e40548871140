#pragma once

#include <QCommandLineOption>
#include <QList>
#include <QString>

// How an option is written on a command line: "-h" for h, "--help" for help.
QString dashedOptionName(const QString &name);

// The option lines of a program's --help, made from the options its command line is read
// with: "  -h, --name VALUE" and the description from `column` on (from the next line when the
// names leave no room). A description's line breaks are kept, its further lines under the first.
QString optionHelpLines(const QList<QCommandLineOption> &options, qsizetype column);
