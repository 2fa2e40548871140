#pragma once

#include "HttpServer.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <optional>

struct CentralOptions
{
    QHostAddress address = QHostAddress::LocalHost;
    quint16 port = 8080;
    QString connectionText;   // empty: the default SQLite file
    QString adminTokenFile;   // empty: read-only
    QStringList publicNames;  // empty: defaultPublicNames() of the address
    bool autoApprove = false;
    bool publicView = false;      // the dashboard, the JSON view and the metrics open to anyone
    QString metricsTokenFile;     // a token of its own for /metrics
    int newIdsPerMinute = 60;     // new branch IDs one address may create a minute
    qint64 forgetPendingMs = 30LL * 24 * 3600 * 1000; // never-approved IDs silent this long are removed
    QString tlsCertFile;          // with tlsKeyFile: HTTPS
    QString tlsKeyFile;
    QList<QHostAddress> trustedProxies; // their X-Forwarded-For / X-Forwarded-Proto are believed
    HttpServerLimits limits;
    int databaseTimeoutMs = 8000; // a statement's answer, after which the request gets 503
    bool showHelp = false;
    QString error;            // set when the command line is wrong
};

// Reads QvCentral's command line (arguments include the program's name): the options, or in
// `error` what is wrong with it. Nothing else is read: the same arguments give the same answer.
CentralOptions parseCentralOptions(const QStringList &arguments);

// "30d", "12h", "15min", "90s" or plain seconds, in milliseconds; nothing when it is not one.
std::optional<qint64> parseDuration(const QString &text);

// The help of --help, made from the same table of options as the reading.
QString centralUsage();

// The names a server listening on `address` answers to unless told otherwise: the address
// itself (every address of the machine for an any-address), "localhost" and the host's name.
QStringList defaultPublicNames(const QHostAddress &address);

// The dashboard's addresses, as a browser on this machine (or, for an any-address, anywhere)
// opens them: IPv6 in brackets, an any-address as loopback and the host's name.
QStringList dashboardUrls(const QHostAddress &address, quint16 port, bool tls);

// "sqlite:" + the server's data folder ($XDG_DATA_HOME/QvCentral, by default
// ~/.local/share/QvCentral) + "/qvcentral.sqlite". Creates the folder.
QString defaultConnectionText();
