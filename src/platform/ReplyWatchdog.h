#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// Ends a wait on a database server that stopped answering: a server process that is frozen
// (stopped, swapped out, its host cut off behind a live router) still has its socket
// acknowledged by the kernel, so neither the server's statement_timeout nor TCP keep-alives
// end the client's read. Past the deadline the socket is shut down, and the blocked read
// returns with an error. Disarmed when it goes out of scope.
class ReplyWatchdog
{
public:
    ReplyWatchdog(int socket, std::chrono::milliseconds deadline);
    ~ReplyWatchdog();
    ReplyWatchdog(const ReplyWatchdog &) = delete;
    ReplyWatchdog &operator=(const ReplyWatchdog &) = delete;

    // Whether the deadline passed and the socket was shut down.
    bool fired() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_disarmed;
    bool m_done = false;
    bool m_fired = false;
    std::thread m_thread;
};
