#pragma once

// What a socket pair reports to its owner: which side has bytes to read. The pair knows its owner
// through this alone, so the dependency runs one way (the owner holds the pair and implements
// this). No virtual destructor: the pair never owns or deletes its listener.
class IProxySocketsListener {
public:
    // Called on the pair's loop thread when the local (client) socket is readable; the loop
    // ignores the result.
    virtual int OnLocalReceive() = 0;
    // The same for the remote (server) socket.
    virtual int OnRemoteReceive() = 0;

protected:
    ~IProxySocketsListener() = default;
};
