#pragma once

#include "AdminAccess.h"
#include "BranchStore.h"

#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerResponder>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <vector>

// The report server: the monitors' check-in page, the dashboard, the JSON view and the
// metrics, over one BranchStore, all on one thread.
//
// Check-ins are committed in groups: those that arrive together wait for the event loop to
// come round once and are then written in one transaction, so one disk sync serves them all.
// Each is answered only after its group is committed. Any other request first settles the
// waiting group, so replies on one connection keep the order of its requests.
class CentralServer : public QObject
{
    Q_OBJECT
public:
    CentralServer(BranchStore &store, AdminAccess admin, bool autoApprove, QObject *parent = nullptr);

    // The port listened on (the one asked for, or the one chosen for port 0); 0 on failure.
    quint16 listen(const QHostAddress &address, quint16 port);

private:
    void handle(const QHttpServerRequest &request, QHttpServerResponder &responder);
    void checkin(const QHttpServerRequest &request, QHttpServerResponder &responder);
    void commitWaitingCheckins();
    void dashboard(const QHttpServerRequest &request, QHttpServerResponder &responder);
    void branchesApi(QHttpServerResponder &responder);
    void metrics(QHttpServerResponder &responder);
    void changeState(const QHttpServerRequest &request, QHttpServerResponder &responder, const QString &state);
    void signIn(const QHttpServerRequest &request, QHttpServerResponder &responder);
    void signOut(QHttpServerResponder &responder);

    BranchStore &m_store;
    AdminAccess m_admin;
    bool m_autoApprove;
    QHttpServer m_http;

    struct WaitingCheckin
    {
        Checkin checkin;
        QHttpServerResponder responder;
        QPointer<QTcpSocket> socket; // gone when the peer hung up while it waited
    };
    std::vector<WaitingCheckin> m_waiting;
    QTimer m_commitTimer;
    qint64 m_acceptedCheckins = 0;
    qint64 m_failedCheckins = 0;
};
