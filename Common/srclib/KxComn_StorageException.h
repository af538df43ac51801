// KxCommon::Storage::Exception: what the settings storage throws (a Windows error code and the
// raising source file). Thrown as a pointer made with new; the catcher deletes it.
#pragma once

#include "KxComn_CodedException.h"

namespace KxCommon {
namespace Storage {

class Exception : public KxCommon::Exception::Coded {
public:
    using Coded::Coded;
};

} // namespace Storage
} // namespace KxCommon
