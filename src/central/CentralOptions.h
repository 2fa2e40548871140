#pragma once

#include "HttpServer.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>

struct CentralOptions
{
    QHostAddress address = QHostAddress::LocalHost;
    quint16 port = 8080;
    QString connectionText;   // empty: the default SQLite file
    QString adminTokenFile;   // empty: read-only
    bool autoApprove = false;
    HttpServerLimits limits;
    int databaseTimeoutMs = 8000; // a statement's answer, after which the request gets 503
    bool showHelp = false;
    QString error;            // set when the command line is wrong
};

// Reads QvCentral's command line (arguments include the program's name).
CentralOptions parseCentralOptions(const QStringList &arguments);

QString centralUsage();

// "sqlite:" + the server's data folder ($XDG_DATA_HOME/QvCentral, by default
// ~/.local/share/QvCentral) + "/qvcentral.sqlite". Creates the folder.
QString defaultConnectionText();
