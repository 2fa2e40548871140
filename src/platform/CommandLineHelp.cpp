/*
 * Builds the option part of a --help text from QCommandLineOption lists, each name written with
 * its dashes.
 */
#include "CommandLineHelp.h"

#include <QStringList>

QString dashedOptionName(const QString &name)
{
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

QString optionHelpLines(const QList<QCommandLineOption> &options, qsizetype column)
{
    const QString indent(column, QLatin1Char(' '));
    QString text;
    for (const QCommandLineOption &option : options) {
        QStringList names;
        for (const QString &name : option.names())
            names << dashedOptionName(name);
        // With column 24, "  -h, --help" (12 characters) is padded to 24; a head of 23 or more
        // characters moves the description to the next line, indented 24.
        QString head = QStringLiteral("  ") + names.join(QStringLiteral(", "));
        if (!option.valueName().isEmpty())
            head += QLatin1Char(' ') + option.valueName();
        // At least two blanks between the names and the description.
        text += head.size() + 2 <= column ? head.leftJustified(column) : head + QLatin1Char('\n') + indent;
        text += QString(option.description()).replace(QLatin1Char('\n'), QLatin1Char('\n') + indent) + QLatin1Char('\n');
    }
    return text;
}
