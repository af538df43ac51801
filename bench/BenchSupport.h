// Loopback plumbing and YMSG packet building shared by the benchmarks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "HostRecords.h"
#include "KxPlatform.h"
#include "ProtocolHandler.h"

namespace KxBench {

// A YMSG packet: header (version 16) and the key/value pairs as content.
std::string YmsgPacket(uint16_t service, const std::vector<std::pair<int, std::string>>& pairs);
// A chat message of the usual shape: ids, target, text, and the client's trailing keys.
std::string TypicalMessage(const std::string& text);

// A connected loopback pair (a connects, b is accepted; the shared helper); aborts when the
// loopback is unusable.
void MakePair(SOCKET& a, SOCKET& b);
void SendAll(SOCKET s, const char* data, size_t size);
// Reads exactly size bytes (blocking); false when the peer closed first.
bool ReceiveExactly(SOCKET s, char* data, size_t size);
unsigned long Readable(SOCKET s);
// Sleeps in 1 ms steps until count bytes are readable on s.
void WaitReadable(SOCKET s, unsigned long count);

// A handler initialised with a host table whose scanner lets everything pass.
CProtocolHandler& PassingHandler();

} // namespace KxBench
