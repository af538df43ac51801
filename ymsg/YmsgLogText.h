// CYmsgLogText: network text made safe for the debug log. A control byte in a logged value could
// end the line and start one of its own, with a forged time stamp and level: every byte below 0x20
// and 0x7F is written as \xNN instead.
#pragma once

#include <string>

#include "YmsgByteView.h"

class CYmsgLogText {
public:
    static std::string Escape(const CYmsgByteView& bytes);
    static std::string Escape(const std::string& text);
};
