#include "ResultCodes.h"

#include "HostRecords.h"

static_assert(static_cast<int>(KX_ERR_BUFFER_TOO_SMALL) == static_cast<int>(kQueryConfigBufferTooSmall),
              "the host's answer, under the module's name");

// No default in these switches: -Wswitch names a value that was added without a name here. A
// number outside the set falls out of the switch.

const char* KxResultName(KxSocketResult result) {
    switch (result) {
    case KX_SOCKET_OK: return "Ok";
    case KX_SOCKET_CLOSED: return "Closed";
    case KX_SOCKET_ERROR: return "SocketError";
    case KX_SOCKET_NO_MEMORY: return "NoMemory";
    case KX_SOCKET_ALREADY_ALLOCATED: return "AlreadyAllocated";
    }
    return "Unknown";
}

const char* KxResultName(KxRecordResult result) {
    switch (result) {
    case KX_RECORD_OK: return "Ok";
    case KX_RECORD_NOTHING: return "Nothing";
    case KX_RECORD_REFUSED: return "Refused";
    case KX_RECORD_NO_MEMORY: return "NoMemory";
    }
    return "Unknown";
}

const char* KxResultName(KxResult result) {
    switch (result) {
    case KX_OK: return "Ok";
    case KX_ERR_NO_SESSION: return "NoSession"; // also KX_ERR_RELAY_FAILED and KX_ERR_NO_PACKET, within a session
    case KX_ERR_BUFFER_TOO_SMALL: return "BufferTooSmall";
    case KX_ERR_NULL_SESSION: return "NullSession";
    case KX_ERR_NO_MEMORY: return "NoMemory";
    case KX_ERR_CONNECTION: return "ConnectionFailed";
    }
    return "Unknown";
}

// The contract's second connection-level number: a derived handler's session may return it.
static const int kOtherConnectionLevel = -15;

bool IsConnectionLevel(KxResult result) {
    return result == KX_ERR_CONNECTION || static_cast<int>(result) == kOtherConnectionLevel;
}
