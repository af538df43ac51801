#pragma once

// Result codes of the proxy framework and the YMSG classes: 0 is success, failures are small
// negative numbers.
enum KxResult : int {
    KX_OK = 0,
    KX_ERR_CLOSED = -1,          // a socket is closed or its peer closed; no session; empty message
    KX_ERR_BUFFER_TOO_SMALL = -2, // from the host's queryConfig: the needed size was written
    KX_ERR_SOCKET = -3,          // a socket call failed (recorded); a null session; a set-once field
    KX_ERR_SOCKET_MEMORY = -4,   // no memory for a socket buffer
    KX_ERR_ALREADY_ALLOCATED = -6,
    KX_ERR_NO_MEMORY = -7,
    KX_ERR_CONNECTION = -11,     // connection-level failure: not reported to the host
    KX_ERR_CONNECTION_OTHER = -15, // treated like -11; produced by nothing in the module
};
