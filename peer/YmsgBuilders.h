// Packets the way real clients send them. Every builder returns a packet that the caller may
// still change (status, extra keys) before encoding.
#pragma once

#include <cstdint>
#include <string>

#include "YmsgPacket.h"

namespace ymsgpeer {

// Service types the peer builds.
enum : uint16_t {
    kServiceMessage = 6,
    kServiceP2PNotify = 75, // typing notifications and other peer notices
    kServiceVerify = 76,
    kServiceP2POffer = 79,
    kServiceAuthResponse = 84,
    kServiceAuth = 87,
};

// Status clients put on the packets they send.
constexpr uint32_t kClientMessageStatus = 0x5a55aa55;
constexpr uint32_t kClientNotifyStatus = 0x16;

// Type 6: 1 from, 5 to, 14 text, 97 "1" (text is UTF-8), 63 ";0", 64 "0", 1002 "1".
YmsgPacket MakeMessage(const std::string& from, const std::string& to, const std::string& text);

// Type 75: 49 "TYPING", 1 from, 14 " ", 13 "1" (started) or "0" (stopped), 5 to.
YmsgPacket MakeTyping(const std::string& from, const std::string& to, bool on);

// Type 79: 4 from, 5 to, 49 "PEERTOPEER", 13 "1", 12 the base64 text of a client address.
YmsgPacket MakeP2POffer(const std::string& from, const std::string& to);

// The bytes of a peer-to-peer packet with a second packet behind it: an outer packet of
// service 75 (a typing notice) or 79 (an offer), between the inner packet's key-1 and key-5
// parties, immediately followed by the complete inner packet. Both go out in one write; the
// outer length covers only the outer content.
std::string MakeP2PWrapped(uint16_t outerService, const YmsgPacket& inner);

// Login traffic, for masking tests: type 76 (no content), type 87 with key 1, and type 84
// carrying `secret` in every credential-bearing key (6, 59, 96, 277, 278, 307).
YmsgPacket MakeVerify();
YmsgPacket MakeAuth(const std::string& user);
YmsgPacket MakeAuthResponse(const std::string& user, const std::string& secret);

// The answer a server sends when a buddy writes back: type 6 from `from` to `to` (keys 4, 5,
// 14, 97), server status 1.
YmsgPacket MakeServerMessage(const std::string& from, const std::string& to, const std::string& text);

// What an echoing server answers to a client's type-6 packet: the same text coming back from
// the buddy (key 5 of the original) to the sender (key 1).
YmsgPacket MakeEcho(const YmsgPacket& clientMessage);

} // namespace ymsgpeer
