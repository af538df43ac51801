// kxhost's verdict file read back strictly: every line must be one flat JSON object with exactly
// the keys the host writes, so a malformed or half-written line fails the test that reads it.
#pragma once

#include <string>
#include <vector>

class VerdictFile {
public:
    struct Line {
        std::string time;
        unsigned long conn = 0;
        std::string to;
        unsigned long length = 0;
        std::string verdict;
        bool ruleIsNull = true;
        std::string rule;
        std::string charset; // what the text was read in
        bool idCut = false;
    };

    // text: the whole file. Every line ends with a line feed. Fills lines; false with a reason
    // (naming the line) when any line is not such an object.
    static bool Parse(const std::string& text, std::vector<Line>& lines, std::string& error);
};
