// One-line text of a packet for the peer's output, with credential values masked.
#pragma once

#include <string>

#include "YmsgPacket.h"

namespace ymsgpeer {

// Keys whose values are passwords, challenge answers, cookies or tokens: 6, 59, 96, 277, 278, 307.
bool IsCredentialKey(const std::string& key);

// "service=S len=L K=V K=V ...": L is the length field, pairs in wire order, credential values
// shown as ***, control bytes and backslashes as \xNN, content bytes after the last complete
// pair as "tail=N". Never contains a line break.
std::string DescribePacket(const YmsgPacket& packet);

} // namespace ymsgpeer
