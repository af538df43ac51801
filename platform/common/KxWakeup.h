#pragma once

#include "KxSocket.h"

// A handle that a select can wait on beside sockets and that another thread can make readable:
// how one thread wakes another that is blocked in select without touching the sockets it waits on
// (closing a socket that another thread may still use would let Windows hand its number to a new
// socket). Once signalled it stays readable until Reset. Each side of the layer implements it.
class KxWakeup {
public:
    KxWakeup();
    ~KxWakeup();
    KxWakeup(const KxWakeup&) = delete;
    KxWakeup& operator=(const KxWakeup&) = delete;

    // INVALID_SOCKET when the handle could not be created (callers then rely on shutdown alone).
    SOCKET Handle() const { return m_handle; }
    // Thread-safe; idempotent.
    void Signal();
    // Makes the handle unreadable again: for a waiter that was woken by a close it does not end
    // (its session's other socket, closed by the waiter's own thread) and goes on waiting.
    void Reset();

private:
    SOCKET m_handle;
};
