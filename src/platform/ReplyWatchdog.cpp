/*
 * Arms a thread that waits up to the deadline for the destructor's signal. If no signal comes, it
 * shuts down the socket and records that it fired.
 */
#include "ReplyWatchdog.h"

#include <sys/socket.h>

ReplyWatchdog::ReplyWatchdog(int socket, std::chrono::milliseconds deadline)
{
    // With a negative socket no thread is started, fired stays false and the destructor joins
    // nothing.
    if (socket < 0)
        return;
    m_thread = std::thread([this, socket, deadline] {
        std::unique_lock lock(m_mutex);
        // The predicate returns true when m_done was set before the deadline, and it also covers
        // spurious wakeups.
        if (m_disarmed.wait_for(lock, deadline, [this] { return m_done; }))
            return;
        // Still under the lock: the statement cannot finish and its socket close meanwhile.
        ::shutdown(socket, SHUT_RDWR);
        m_fired = true;
    });
}

ReplyWatchdog::~ReplyWatchdog()
{
    {
        std::lock_guard lock(m_mutex);
        // Set under the lock so the waiting thread sees it. The join makes sure the thread has
        // ended before the members are destroyed.
        m_done = true;
    }
    m_disarmed.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

bool ReplyWatchdog::fired() const
{
    std::lock_guard lock(m_mutex);
    return m_fired;
}
