// Start-up shared by the host's test executables: Windows Sockets must be started before any
// socket call (a no-op on Linux).
#include "KxPlatform.h"

namespace {
struct SocketsStarted {
    SocketsStarted() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
} g_socketsStarted;
} // namespace
