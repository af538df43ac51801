// An argument quoted for a Windows command line, by the rules the C runtime reads it back with.
#include <gtest/gtest.h>

#include "KxCommandLine.h"

namespace {

struct QuoteCase {
    const char* arg;
    const char* quoted;
};

TEST(KxCommandLine, QuotesOnlyWhatTheRuntimeWouldSplitOrUnquote) {
    const QuoteCase cases[] = {
        {"plain", "plain"},
        {"C:\\dir\\file.exe", "C:\\dir\\file.exe"}, // backslashes alone stay as they are
        {"", "\"\""},                               // an empty argument still counts
        {"two words", "\"two words\""},
        {"tab\there", "\"tab\there\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\dir with space\\", "\"C:\\dir with space\\\\\""}, // a closing quote follows: doubled
        {"a\\\"b", "\"a\\\\\\\"b\""},                           // backslash then quote: 2n+1
    };
    for (const QuoteCase& c : cases)
        EXPECT_EQ(c.quoted, KxCommandLine::Quoted(c.arg)) << c.arg;
}

} // namespace
