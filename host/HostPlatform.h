// What the host does differently on the two systems: how the system tells it to stop (signals,
// console control events), where a redirected connection was going, and how a listening socket
// is prepared. One header, one source per system.
#pragma once

#include <string>

#include "HostEventQueue.h"
#include "KxPlatform.h"

class HostPlatform {
public:
    // Whether --transparent can work here (Linux netfilter redirection).
    static bool TransparentSupported();
    // Routes the system's stop, disconnect and reload notices to queue until RemoveHandlers. The
    // handlers only record the notice; the queue is fed from an ordinary thread. queue must stay
    // valid until RemoveHandlers returns.
    static bool InstallHandlers(HostEventQueue* queue, std::string& error);
    static void RemoveHandlers();
    // The destination the client originally connected to before it was redirected to s (IPv4 and
    // IPv6). False with a reason when there is none.
    static bool OriginalDestination(SOCKET s, sockaddr_storage& address, int& length, std::string& error);
    // Reads standard input without the C runtime's stream locks (a reader blocked in them would
    // stall the runtime's exit). Bytes read, 0 at the end of input, -1 on failure.
    static int ReadStandardInput(char* buffer, int size);
    // Lets a restarted host bind its port again at once, without letting two hosts share a port.
    static void PrepareListener(SOCKET s);
};
