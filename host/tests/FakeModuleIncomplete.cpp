// A module that lacks two of the four exports: the host must refuse to load it.
#include "HostRecords.h"

extern "C" {
int KXPH_CDECL KxphInit(HostCallbackTable*, const HandlerInfo*) { return 0; }
int KXPH_CDECL KxphMain(SOCKET, const sockaddr*, int, const ConnectionInfo*) { return -1; }
}
