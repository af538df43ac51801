#pragma once

#include <string>

// Windows command lines: a process gets one string, which the C runtime splits back into
// arguments (blanks separate, quotes group, backslashes escape only before a quote).
class KxCommandLine {
public:
    // arg as one argument of a command line that the C runtime (and CommandLineToArgvW) reads
    // back unchanged: as it is when it holds no blank or quote and is not empty, else quoted, with
    // backslashes doubled only where a quote follows them.
    static std::string Quoted(const std::string& arg);
};
