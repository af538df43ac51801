// Which way the data of a socket side goes, as the connection's inspectionMode says: outbound (from
// the messenger client: the side that is inspected), inbound, or unknown (a mode that names no
// client side). The numbers are those the log shows.
#pragma once

#include <cstdint>

#include "HostRecords.h"
#include "KxSide.h"

enum class YmsgFlow : int { Outbound = 0, Inbound = 1, Unknown = 99 };

// The flow of the data that arrives on `side` under `inspectionMode`: mode 0 makes the client side
// outbound, mode 1 the server side.
constexpr YmsgFlow YmsgFlowOf(uint32_t inspectionMode, KxSide side) {
    if (inspectionMode == kInspectClientOutbound)
        return side == KxSide::Client ? YmsgFlow::Outbound : YmsgFlow::Inbound;
    if (inspectionMode == kInspectServerOutbound)
        return side == KxSide::Server ? YmsgFlow::Outbound : YmsgFlow::Inbound;
    return YmsgFlow::Unknown;
}
