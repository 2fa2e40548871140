#pragma once

#include "BranchStore.h"

#include <QObject>
#include <QString>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>

// A BranchStore on a thread of its own, with its own connection, so that a database that does
// not answer (a stopped server, a cut network) never holds the event loop. Every job has a
// deadline: past it the caller hears of the failure at once, and while such a job is still
// stuck in the database, new jobs fail at once instead of queueing behind it.
class DatabaseWorker : public QObject
{
    Q_OBJECT
public:
    // Set when the caller has given up on the job; a job that writes checks it before its commit.
    using Abandoned = std::atomic<bool>;
    // Runs on the worker's thread; returns what to do with the result on the caller's thread.
    // Throws VbError on failure.
    using Job = std::function<std::function<void()>(BranchStore &store, const Abandoned &abandoned)>;
    using Failure = std::function<void(const QString &reason)>;

    DatabaseWorker(const QString &connectionText, int deadlineMs, QObject *parent = nullptr);
    ~DatabaseWorker() override;

    // Opens the store on the worker's thread and waits for it; the error text, empty when open.
    QString openNow();
    void run(Job job, Failure failed);
    bool isStuck() const { return m_stuck > 0; }

private:
    struct Ticket
    {
        Abandoned abandoned{false};
        bool timedOut = false;
        bool finished = false;
    };
    void finish(const std::shared_ptr<Ticket> &ticket, const std::function<void()> &deliver, const QString &error,
                const Failure &failed);

    QThread *m_thread;
    QObject *m_context; // lives on m_thread
    std::shared_ptr<BranchStore> m_store;
    int m_deadlineMs;
    int m_stuck = 0;
};
