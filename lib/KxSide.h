// The two sockets of a relayed connection, by the side they face. The value is the socket's index
// in its session; the relay's log calls the sides "ORIGINAL" and "REPLY".
#pragma once

enum class KxSide : int {
    Client = 0, // the connection initiator's socket, handed over by the host
    Server = 1, // the socket to the real server
};

constexpr int IndexOf(KxSide side) { return static_cast<int>(side); }
constexpr KxSide OtherSide(KxSide side) { return side == KxSide::Client ? KxSide::Server : KxSide::Client; }
