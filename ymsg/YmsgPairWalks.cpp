#include "YmsgPairWalks.h"

const YmsgPairWalkRow CYmsgPairWalks::kRows[] = {
    // The module's: over the whole content, an empty key reads as 0 and the walk goes on, a last
    // value counts without its separator.
    {"module", false, false, 0, false, 0, true, false, false},
    // libpurple's: a zero byte ends the walk, an empty key or one of 63 bytes or more is refused and
    // two more bytes are stepped over, a value counts only with its separator, and a content that
    // starts with '9' (mail notices) has a 0x01 stepped over after each pair.
    {"libpurple", true, true, 63, true, 2, false, true, true},
};
const size_t CYmsgPairWalks::kRowCount = sizeof(kRows) / sizeof(kRows[0]);
