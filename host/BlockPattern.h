// A block pattern: a regular expression matched in time linear in the text (RE2), so no message
// can make the scanner spin. Only builds with RE2 have them (Supported()); elsewhere Compile fails
// with a reason that says so.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

class BlockPattern {
public:
    BlockPattern();
    ~BlockPattern();
    BlockPattern(const BlockPattern&) = delete;
    BlockPattern& operator=(const BlockPattern&) = delete;

    static bool Supported();
    // RE2 syntax, matched as written (case included; "(?i)" ignores it). False with a reason when
    // the pattern does not compile or patterns are not supported.
    bool Compile(const std::string& pattern, std::string& error);
    // Whether the pattern matches anywhere in text[0, length). Thread-safe once compiled.
    bool FoundIn(const char* text, size_t length) const;

private:
    struct Engine;
    std::unique_ptr<Engine> m_engine;
};
