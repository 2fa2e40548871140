/*
 * Turns a connection text into a Qt Sql connection. parseConnectionText picks the driver from the
 * prefix or URL scheme and fills a ConnectionSpec; openDatabase registers and opens a connection
 * from it with per-driver options. displayConnectionText masks passwords in every text that goes
 * into an error. Parsing comes first in openDatabase, so an unknown text throws before any
 * existing connection of that name is touched.
 */
#include "ConnectionText.h"

#include "VbError.h"

#include <QRegularExpression>
#include <QSqlError>
#include <QUrl>

namespace {

const QString SqlitePrefix = QStringLiteral("sqlite:");
const QString OdbcPrefix = QStringLiteral("odbc:");

bool isPostgresUrl(const QString &text)
{
    return text.startsWith(QStringLiteral("postgresql://"), Qt::CaseInsensitive)
           || text.startsWith(QStringLiteral("postgres://"), Qt::CaseInsensitive);
}

} // namespace

// The text is trimmed and its prefix matched in any case, so " SQLITE:datos.db" names datos.db;
// whatever follows sqlite: or odbc: is passed on unchanged.
ConnectionSpec parseConnectionText(const QString &connectionText)
{
    const QString text = connectionText.trimmed();
    ConnectionSpec spec;
    if (text.startsWith(SqlitePrefix, Qt::CaseInsensitive)) {
        spec.driver = QStringLiteral("QSQLITE");
        spec.databaseName = text.mid(SqlitePrefix.size());
    } else if (text.startsWith(OdbcPrefix, Qt::CaseInsensitive)) {
        spec.driver = QStringLiteral("QODBC");
        spec.databaseName = text.mid(OdbcPrefix.size());
    } else if (isPostgresUrl(text)) {
        const QUrl url(text, QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty())
            throw VbError::databaseError(
                QStringLiteral("Texto de conexión no válido: %1").arg(displayConnectionText(text)));
        spec.driver = QStringLiteral("QPSQL");
        spec.host = url.host();
        spec.port = url.port(5432);
        spec.user = url.userName();
        spec.password = url.password();
        spec.databaseName = url.path().mid(1);
    } else {
        throw VbError::databaseError(
            QStringLiteral("Texto de conexión no reconocido: %1").arg(displayConnectionText(text)));
    }
    // Checked for every kind, so "sqlite:" or a URL with no path is refused.
    if (spec.databaseName.isEmpty())
        throw VbError::databaseError(
            QStringLiteral("El texto de conexión no nombra una base de datos: %1").arg(displayConnectionText(text)));
    return spec;
}

QString displayConnectionText(const QString &connectionText)
{
    // Masked whatever the kind, so that a mistyped text does not show its password either.
    static const QRegularExpression urlPassword(QStringLiteral("^(\\s*[a-z][a-z0-9+.-]*://[^:@/]*):[^@/]*@"),
                                                QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression keywordPassword(QStringLiteral("((?:^|[;:])\\s*(?:pwd|password)\\s*=)[^;]*"),
                                                    QRegularExpression::CaseInsensitiveOption);
    QString text = connectionText;
    text.replace(urlPassword, QStringLiteral("\\1:***@"));
    text.replace(keywordPassword, QStringLiteral("\\1***"));
    return text;
}

QSqlDatabase openDatabase(const QString &connectionText, const QString &connectionName, DatabaseAccess access)
{
    const ConnectionSpec spec = parseConnectionText(connectionText);
    // An existing connection of this name is fetched without opening it, then closed and removed,
    // so a reopen starts from a fresh driver with the new settings.
    if (QSqlDatabase::contains(connectionName)) {
        QSqlDatabase::database(connectionName, false).close();
        QSqlDatabase::removeDatabase(connectionName);
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(spec.driver, connectionName);
    db.setDatabaseName(spec.databaseName);
    if (!spec.host.isEmpty())
        db.setHostName(spec.host);
    if (spec.port > 0)
        db.setPort(spec.port);
    if (!spec.user.isEmpty())
        db.setUserName(spec.user);
    if (!spec.password.isEmpty())
        db.setPassword(spec.password);
    if (spec.driver == QLatin1String("QPSQL"))
        // A host gone from the network, or one that stops answering midway, is noticed in
        // seconds rather than after the system's two hours of TCP keep-alive.
        db.setConnectOptions(QStringLiteral("connect_timeout=10;keepalives=1;keepalives_idle=10;"
                                            "keepalives_interval=5;keepalives_count=3;tcp_user_timeout=30000"));
    // SQLite's read-only open cannot be undone by any statement (PRAGMA query_only can), and
    // it never makes an empty database of a mistyped path.
    if (spec.driver == QLatin1String("QSQLITE") && access == DatabaseAccess::ReadOnly)
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
    // Each driver gets at most one setConnectOptions call, since these conditions name different
    // drivers; PostgreSQL's options are the same for both access modes.
    if (spec.driver == QLatin1String("QODBC") && access == DatabaseAccess::ReadOnly)
        db.setConnectOptions(QStringLiteral("SQL_ATTR_ACCESS_MODE=SQL_MODE_READ_ONLY"));
    if (!db.open()) {
        // The driver's message never carries the password; the connection text is masked.
        const QString message = db.lastError().text();
        throw VbError::databaseError(
            QStringLiteral("No se puede abrir la base de datos %1: %2")
                .arg(displayConnectionText(connectionText), message));
    }
    return db;
}
