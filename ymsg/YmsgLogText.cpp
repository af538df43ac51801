#include "YmsgLogText.h"

#include <cstdint>

namespace {

const char kHexDigits[] = "0123456789abcdef";

bool IsControl(uint8_t c) { return c < 0x20 || c == 0x7F; }

} // namespace

std::string CYmsgLogText::Escape(const CYmsgByteView& bytes) {
    std::string out;
    out.reserve(bytes.Size());
    for (size_t i = 0; i < bytes.Size(); ++i) {
        const uint8_t c = bytes.Data()[i];
        if (!IsControl(c)) {
            out += static_cast<char>(c);
            continue;
        }
        out += "\\x";
        out += kHexDigits[c >> 4];
        out += kHexDigits[c & 0x0F];
    }
    return out;
}

std::string CYmsgLogText::Escape(const std::string& text) {
    return Escape(CYmsgByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}
