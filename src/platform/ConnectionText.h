#pragma once

#include <QSqlDatabase>
#include <QString>

// A connection text names a database: `sqlite:PATH` (relative to the working folder),
// `postgresql://user@host:port/db` (the password comes from libpq's usual places:
// PGPASSWORD, ~/.pgpass) or `odbc:ODBC-CONNECTION-STRING`.
struct ConnectionSpec
{
    QString driver; // "QSQLITE", "QPSQL", "QODBC"
    QString databaseName;
    QString host;
    int port = -1;
    QString user;
    QString password; // only when the text carries one; never shown
};

// Throws VbError for a text that names no known kind of database.
ConnectionSpec parseConnectionText(const QString &connectionText);

// The text with any password replaced by "***", fit for logs, messages and windows.
QString displayConnectionText(const QString &connectionText);

enum class DatabaseAccess { ReadWrite, ReadOnly };

// Opens (or reopens) the named Qt connection. Throws VbError with the driver's message.
// ReadOnly opens SQLite read-only and asks ODBC for its read-only access mode; PostgreSQL is
// made read-only by its own settings once open (DataServices).
QSqlDatabase openDatabase(const QString &connectionText, const QString &connectionName,
                          DatabaseAccess access = DatabaseAccess::ReadWrite);
