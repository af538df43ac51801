#include "KxWakeup.h"

#include <sys/eventfd.h>

#include <cstdint>

KxWakeup::KxWakeup() : m_handle(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (m_handle < 0)
        m_handle = INVALID_SOCKET;
}

KxWakeup::~KxWakeup() {
    if (m_handle != INVALID_SOCKET)
        ::close(m_handle);
}

void KxWakeup::Signal() {
    if (m_handle == INVALID_SOCKET)
        return;
    uint64_t one = 1;
    // A full counter (never reached here) would only mean it is already readable.
    ssize_t ignored = ::write(m_handle, &one, sizeof one);
    (void)ignored;
}

void KxWakeup::Reset() {
    if (m_handle == INVALID_SOCKET)
        return;
    uint64_t count = 0;
    // Non-blocking: nothing to read means it was not signalled.
    ssize_t ignored = ::read(m_handle, &count, sizeof count);
    (void)ignored;
}
