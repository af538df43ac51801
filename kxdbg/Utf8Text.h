// UTF-16 to UTF-8 for the bytes that go to disk.
#pragma once

#include <cstddef>
#include <string>

namespace KxDbg {

class Utf8Text {
public:
    // Appends the zero-terminated UTF-16 `text` to `out` as UTF-8. A surrogate without its partner
    // becomes U+FFFD, so the file stays valid UTF-8 whatever the caller hands over.
    static void AppendUtf16(std::string& out, const char16_t* text);
};

} // namespace KxDbg
