// KxCommon::Exception::Base: root of the common library's exceptions. They are thrown as pointers
// made with new; the catcher deletes them through this virtual destructor.
#pragma once

namespace KxCommon {
namespace Exception {

class Base {
public:
    virtual ~Base();

protected:
    Base() = default;
};

} // namespace Exception
} // namespace KxCommon
