#pragma once

#include "AdminAccess.h"
#include "BranchStore.h"

#include <QHostAddress>
#include <QHttpServer>
#include <QObject>

// The report server: the monitors' check-in page, the dashboard, the JSON view and the
// metrics, over one BranchStore. Every request is answered on the thread that owns it.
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
    qint64 m_acceptedCheckins = 0;
    qint64 m_failedCheckins = 0;
};
