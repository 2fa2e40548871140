/*
 * Runs BranchStore work on a private thread and hands each result back on the thread that owns the
 * worker. run posts the job to a context object living on that thread and arms a deadline timer on
 * the caller's side. A shared Ticket lets the timer, the job and finish agree that only one of
 * result, error or timeout reaches the caller. m_stuck counts jobs past their deadline that have
 * not returned yet.
 */
#include "DatabaseWorker.h"

#include "VbError.h"

#include <QTimer>

DatabaseWorker::DatabaseWorker(const QString &connectionText, int deadlineMs, QObject *parent)
    : QObject(parent)
    , m_thread(new QThread)
    , m_context(new QObject)
    , m_store(std::make_shared<BranchStore>(connectionText))
    , m_deadlineMs(deadlineMs)
{
    // Every job is queued to m_context, so moving it here is what makes the jobs run on m_thread.
    m_context->moveToThread(m_thread);
    m_thread->start();
}

DatabaseWorker::~DatabaseWorker()
{
    if (m_stuck > 0) {
        // A statement still hangs in the database; the thread cannot be joined, and the
        // process is ending anyway.
        return;
    }
    // Moving m_store into the lambda means the reference held here is released on the worker
    // thread rather than the caller's.
    QMetaObject::invokeMethod(m_context, [store = std::move(m_store), context = m_context]() mutable {
        store.reset(); // the connection closes on the thread that opened it
        delete context;
    });
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

QString DatabaseWorker::openNow()
{
    QString error;
    // BlockingQueuedConnection makes the caller wait for the lambda, which keeps the reference
    // capture of `error` valid; called from the worker thread itself it would deadlock.
    QMetaObject::invokeMethod(
        m_context,
        [this, &error] {
            try {
                m_store->open();
            } catch (const VbError &failure) {
                error = failure.description();
            }
        },
        Qt::BlockingQueuedConnection);
    return error;
}

void DatabaseWorker::run(Job job, Failure failed)
{
    // While a timed-out job still occupies the thread, a new job would only queue behind it, so it
    // fails at once.
    if (m_stuck > 0) {
        failed(QStringLiteral("la base de datos no responde"));
        return;
    }
    auto ticket = std::make_shared<Ticket>();
    auto *deadline = new QTimer(this);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, this, [this, ticket, failed] {
        if (ticket->finished)
            return;
        // abandoned is atomic because the job reads it on the worker thread; a job still queued
        // when its deadline passes sees it and is skipped.
        ticket->abandoned = true;
        ticket->timedOut = true;
        ++m_stuck;
        qWarning("QvCentral: la base de datos no respondió en %d ms", m_deadlineMs);
        failed(QStringLiteral("la base de datos no respondió a tiempo"));
    });
    deadline->start(m_deadlineMs);
    QMetaObject::invokeMethod(m_context, [this, store = m_store, ticket, job = std::move(job), failed, deadline] {
        std::function<void()> deliver;
        QString error;
        if (ticket->abandoned) {
            error = QStringLiteral("abandonado");
        } else {
            try {
                deliver = job(*store, ticket->abandoned);
            } catch (const VbError &failure) {
                error = failure.description();
            } catch (const std::exception &failure) {
                error = QString::fromLocal8Bit(failure.what());
            }
        }
        // Posted back to `this`, so finish and the timer callback both run on the caller's thread
        // and the ticket's plain flags need no lock.
        QMetaObject::invokeMethod(this, [this, ticket, deliver, error, failed, deadline] {
            deadline->stop();
            deadline->deleteLater();
            finish(ticket, deliver, error, failed);
        });
    });
}

void DatabaseWorker::finish(const std::shared_ptr<Ticket> &ticket, const std::function<void()> &deliver,
                            const QString &error, const Failure &failed)
{
    ticket->finished = true;
    // A timed-out job's result or error is dropped, since failed was already called at the
    // deadline.
    if (ticket->timedOut) {
        --m_stuck; // its caller was answered at the deadline
        return;
    }
    if (error.isEmpty())
        deliver();
    else
        failed(error);
}
