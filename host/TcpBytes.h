// Bytes a TCP connection has carried, from the kernel's own counters (Linux TCP_INFO). Apart from
// the platform headers on purpose: the kernel's tcp_info and the C library's cannot meet in one
// file.
#pragma once

#include <cstdint>

// fd: a connected TCP socket. received: bytes that arrived from the peer; acked: bytes the peer
// acknowledged. False when the kernel does not say (then both are left unchanged).
bool TcpBytes(int fd, uint64_t& received, uint64_t& acked);

// fd: a socket that tried to connect. connected: the handshake completed (the kernel measured a
// round trip); answered: something came back from the peer (a reset, when not connected).
// False when the kernel does not say.
bool TcpConnectState(int fd, bool& connected, bool& answered);

// fd: a TCP socket. idle: milliseconds since data last went either way (received, or sent).
// False when the kernel does not say.
bool TcpIdle(int fd, uint64_t& idle);

// fd: a socket that tried to connect. retransmitted: the kernel sent its SYN again, having had no
// answer. False when the kernel does not say.
bool TcpRetransmitted(int fd, bool& retransmitted);
