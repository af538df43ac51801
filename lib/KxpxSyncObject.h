#pragma once

// A lockable object of the proxy library. Implementations are recursive within one thread.
class KxpxSyncObject {
public:
    virtual ~KxpxSyncObject() {}
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
};
