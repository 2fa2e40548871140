/*
 * Creates a test's own PostgreSQL database and drops it again, all through one admin connection
 * that the process shares by name. The constructor checks both environment variables, makes a
 * random name from the prefix and creates the database, optionally from a template. It then builds
 * the superuser and lookup connection texts by swapping the URL path. The destructor drops the
 * database only when a name was recorded and the admin connection is still registered.
 */
#include "ScratchPgDatabase.h"

#include "ConnectionText.h"
#include "VbError.h"

#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>

namespace {

const QString AdminConnection = QStringLiteral("tarvelo-test-admin");

// One connection of the process to the server's own database, to create and drop from.
QSqlDatabase adminConnection(const QString &serverText)
{
    // An admin connection is reused only while it is open; otherwise a new one is opened under the
    // same name.
    if (QSqlDatabase::contains(AdminConnection)) {
        QSqlDatabase admin = QSqlDatabase::database(AdminConnection, false);
        if (admin.isOpen())
            return admin;
    }
    QSqlDatabase admin = openDatabase(serverText, AdminConnection);
    // Keeps notice-level server messages quiet for everything run through this connection.
    QSqlQuery(admin).exec(QStringLiteral("SET client_min_messages = warning"));
    return admin;
}

// The same server and user, another database.
QString withDatabase(const QString &serverText, const QString &name)
{
    QUrl url(serverText);
    // Only the path changes, so user, host and port stay those of the given text.
    url.setPath(QLatin1Char('/') + name);
    return url.toString();
}

} // namespace

ScratchPgDatabase::ScratchPgDatabase(const QString &prefix, const QString &templateName)
{
    const QString serverText = qEnvironmentVariable("TARVELO_TEST_PG");
    // Text made only of whitespace counts as unset. Leaving m_name empty here makes the destructor
    // drop nothing.
    if (serverText.trimmed().isEmpty() || qEnvironmentVariable("TARVELO_TEST_PG_LOOKUP").trimmed().isEmpty()) {
        m_error = QStringLiteral("TARVELO_TEST_PG or TARVELO_TEST_PG_LOOKUP is not set: start a server with "
                                 "'source scripts/pg.sh && pg_start' or run scripts/test.sh");
        return;
    }
    // The name is the prefix, an underscore and a 64-bit random number in hex, so prefix
    // "tarvelo_t" with 255 gives "tarvelo_t_ff".
    const QString name = QStringLiteral("%1_%2").arg(prefix).arg(QRandomGenerator::global()->generate64(), 0, 16);
    try {
        QSqlQuery create(adminConnection(serverText));
        const QString statement = templateName.isEmpty()
                                      ? QStringLiteral("CREATE DATABASE %1").arg(name)
                                      : QStringLiteral("CREATE DATABASE %1 TEMPLATE %2").arg(name, templateName);
        if (!create.exec(statement)) {
            m_error = create.lastError().text();
            return;
        }
    } catch (const VbError &error) {
        // Failing to open the admin connection arrives here as a VbError rather than a SQL error.
        m_error = error.description();
        return;
    }
    // The name is set only once creation has succeeded.
    m_name = name;
    m_connectionText = withDatabase(serverText, name);
    m_lookupConnectionText = withDatabase(qEnvironmentVariable("TARVELO_TEST_PG_LOOKUP"), name);
}

ScratchPgDatabase::~ScratchPgDatabase()
{
    if (m_name.isEmpty() || !QSqlDatabase::contains(AdminConnection))
        return;
    QSqlQuery(QSqlDatabase::database(AdminConnection)).exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_name));
}
