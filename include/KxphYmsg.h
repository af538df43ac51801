#pragma once

#include "HostRecords.h"

// The module's exports: undecorated cdecl names, ordinals 1 to 4 in this (alphabetical) order.
// Each runs on the host thread that calls it.
extern "C" {
// Closes every running session; returns when each has been removed by its own thread. Always 0.
int KXPH_CDECL KxphDisconnectAllSessions(void);
// Shuts the debug log down, closes every session, releases the configuration.
int KXPH_CDECL KxphExit(void);
// Once, before any other export: configures the debug log from "KxProxy.ini" in the host
// executable's folder and initialises the handler with the host's table (kept until unload).
// KX_OK, KX_ERR_NO_SESSION for a null argument, or the configuration's failure (ResultCodes.h).
int KXPH_CDECL KxphInit(HostCallbackTable* table, const HandlerInfo* info);
// One redirected connection, for its whole life: KX_OK once a session was made, else
// KX_ERR_NO_SESSION (not initialised, a null argument, no session made) or the configuration
// reload's failure (the client socket is then left to the host).
int KXPH_CDECL KxphMain(SOCKET clientSocket, const sockaddr* serverAddress, int serverAddressLength,
                        const ConnectionInfo* conn);
}
