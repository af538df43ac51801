// KxCommon::Synchronize::Base: the common library's lock interface.
#pragma once

namespace KxCommon {
namespace Synchronize {

class Base {
public:
    virtual ~Base();
    // Blocks without a time limit until the calling thread holds the lock.
    virtual void Lock() = 0;
    // Precondition: the calling thread holds the lock.
    virtual void Unlock() = 0;

protected:
    Base() = default;
    Base(const Base&) = delete;
    Base& operator=(const Base&) = delete;
};

} // namespace Synchronize
} // namespace KxCommon
