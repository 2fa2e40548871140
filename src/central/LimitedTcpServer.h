#pragma once

#include <QTcpServer>

// A TCP server whose connections may not send more than maxPendingBytes before they get a
// reply. The HTTP module reads a whole request into memory before anyone sees it; this cuts
// an oversized one short with a 400 instead, while it arrives. What the peer still sends is
// read and dropped for a few seconds, so that it gets to read the 400, then it is closed.
class LimitedTcpServer : public QTcpServer
{
    Q_OBJECT
public:
    explicit LimitedTcpServer(qint64 maxPendingBytes, QObject *parent = nullptr);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    qint64 m_maxPendingBytes;
};
