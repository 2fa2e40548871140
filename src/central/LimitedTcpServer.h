#pragma once

#include <QTcpServer>

// A TCP server with two limits on its connections.
// - A connection may not send more than maxPendingBytes before it gets a reply. The HTTP
//   module reads a whole request into memory before anyone sees it; this cuts an oversized one
//   short with a 400 instead, while it arrives. What the peer still sends is read and dropped
//   for a few seconds, so that it gets to read the 400, then it is closed.
// - A connection that stays silent both ways for idleMs is closed. Every monitor's browser
//   would otherwise keep one open between its reloads, and a network of branches would use up
//   the process's descriptors; the browser simply opens a new one at its next reload.
class LimitedTcpServer : public QTcpServer
{
    Q_OBJECT
public:
    LimitedTcpServer(qint64 maxPendingBytes, int idleMs, QObject *parent = nullptr);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    qint64 m_maxPendingBytes;
    int m_idleMs;
};
