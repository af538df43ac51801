#pragma once

#include <cstddef>
#include <string>

#include "KxPlatform.h"

// Texts of socket endpoints for the debug log: 192.0.2.7:80 and [2001:db8::7]:80. Nothing parses
// them back; an address that cannot be read or formatted gives an empty text.

// address: an IPv4 or IPv6 socket address (other families give ""). pPort, when given, receives
// the port in host byte order, only when the text is not empty.
std::string FormatEndpoint(const sockaddr* address, unsigned short* pPort = nullptr);

// The numeric host text of raw address bytes (4 for AF_INET, 16 for AF_INET6) into out; needs a
// capacity of 22 (IPv4) or 65 (IPv6) characters. False on failure. IPv6 texts carry no zone.
bool FormatHostAddress(int family, const void* rawAddress, char* out, size_t capacity);

// "" when the socket's peer (local) address cannot be read.
std::string GetPeerAddressText(SOCKET s);
std::string GetLocalAddressText(SOCKET s);
