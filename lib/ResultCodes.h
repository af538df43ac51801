#pragma once

// The result codes, one set per layer. Success is 0, a failure a small negative number; the
// numbers are part of the contract (the host sees the framework's, the logs show all of them), so
// a value never changes (the numbers are pinned below). Where one number has two meanings, each
// meaning has its own name. A function returns its layer's type, and a result is never dropped
// unread ([[nodiscard]]): a caller that has no use for one says so with a cast to void. Types only,
// and the functions over them; the names are in ResultCodes.cpp.

// CBufferedSocket's results, and nobody else's. Callers above the socket translate them into
// their own layer's set in one place each.
enum [[nodiscard]] KxSocketResult : int{
    KX_SOCKET_OK = 0,
    // Receive or send on a socket that is closed, or the peer closed its side (a receive of 0).
    // The caller forwards what it holds and ends that side's stream; not a failure to report.
    KX_SOCKET_CLOSED = -1,
    // A socket call failed: its name and error number are recorded (GetResultText). The caller
    // closes the session.
    KX_SOCKET_ERROR = -3,
    // No memory for the receive or send buffer. The caller gives the socket up.
    KX_SOCKET_NO_MEMORY = -4,
    // A buffer was allocated a second time (a programming error: each is allocated once). The
    // buffer in place stays.
    KX_SOCKET_ALREADY_ALLOCATED = -6,
};

// The inspection records' results: the packet record's copies and the parser's decoding. They
// decide whether a unit is scanned, never whether the session goes on, except for no memory,
// which the worker passes up as the session's KX_ERR_NO_MEMORY.
enum [[nodiscard]] KxRecordResult : int{
    KX_RECORD_OK = 0,
    // Nothing to work on: no packet stored, a header cut short, no content, an empty message.
    // The unit is not scanned and flows on as it came.
    KX_RECORD_NOTHING = -1,
    // A set-once field asked to take different bytes, or a null source (a programming error).
    // Nothing changed; the caller goes on with what is stored.
    KX_RECORD_REFUSED = -3,
    // No memory for a copy. Same number as KX_ERR_NO_MEMORY, which it becomes.
    KX_RECORD_NO_MEMORY = -7,
};

// The results of sessions, workers and the protocol handler, which KxphInit and KxphMain hand to
// the host (through reportError too, where IsConnectionLevel is false).
enum [[nodiscard]] KxResult : int{
    KX_OK = 0,
    // KxphInit or KxphMain refused the call (not initialised, a null argument), or the handler
    // made no session for the connection. The host closes the connection.
    KX_ERR_NO_SESSION = -1,
    // CBufferedSession::OnReceive: a receive or forward of the plain relay failed. The dispatch
    // loop sees the closed socket and ends the session. Same number as KX_ERR_NO_SESSION.
    KX_ERR_RELAY_FAILED = -1,
    // A worker's unit could not be decoded (no stored packet, a header cut short): logged, and the
    // unit flows on uninspected. Same number as KX_ERR_NO_SESSION.
    KX_ERR_NO_PACKET = -1,
    // The host's queryConfig wants a larger buffer; the needed size was written (the host's
    // result, kQueryConfigBufferTooSmall). The module asks again with that size.
    KX_ERR_BUFFER_TOO_SMALL = -2,
    // A worker used without its session (a programming error). Nothing is relayed by that call.
    KX_ERR_NULL_SESSION = -3,
    // No memory for a session, a worker, a copy or the configuration. The session ends (a message
    // that could not be scanned must not go on); reported to the host.
    KX_ERR_NO_MEMORY = -7,
    // The connection failed: the server could not be reached, a socket failed, or the session was
    // closed before it ran. The session ends; not reported to the host (the network's doing).
    KX_ERR_CONNECTION = -11,
};

// The numbers, pinned once.
static_assert(KX_SOCKET_OK == 0 && KX_SOCKET_CLOSED == -1 && KX_SOCKET_ERROR == -3 && KX_SOCKET_NO_MEMORY == -4 &&
                  KX_SOCKET_ALREADY_ALLOCATED == -6,
              "the socket's numbers");
static_assert(KX_RECORD_OK == 0 && KX_RECORD_NOTHING == -1 && KX_RECORD_REFUSED == -3 && KX_RECORD_NO_MEMORY == -7,
              "the records' numbers");
static_assert(KX_OK == 0 && KX_ERR_NO_SESSION == -1 && KX_ERR_RELAY_FAILED == -1 && KX_ERR_NO_PACKET == -1 &&
                  KX_ERR_BUFFER_TOO_SMALL == -2 && KX_ERR_NULL_SESSION == -3 && KX_ERR_NO_MEMORY == -7 &&
                  KX_ERR_CONNECTION == -11,
              "the sessions' numbers");
static_assert(static_cast<int>(KX_RECORD_NO_MEMORY) == static_cast<int>(KX_ERR_NO_MEMORY),
              "a record's no memory reaches the host as the session's");

// A short name for a log line ("Closed", "ConnectionFailed"); "Unknown" for a number outside the set.
const char* KxResultName(KxSocketResult result);
const char* KxResultName(KxRecordResult result);
const char* KxResultName(KxResult result);

// True for the failures that are the connection's, not the module's: the host is not told.
// KX_ERR_CONNECTION, and -15, which the contract treats alike (nothing in the module makes it).
bool IsConnectionLevel(KxResult result);
